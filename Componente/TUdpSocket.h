// UDP socket of the enciphered datagram link, bound to a local port.
#ifndef KIV_TUDPSOCKET_H
#define KIV_TUDPSOCKET_H

#include <cstdint>
#include <string>

namespace kiv {

class TUdpSocket {
public:
    // Binds any local address at localPort; a port that is taken leaves the socket invalid.
    explicit TUdpSocket(int localPort);
    ~TUdpSocket();
    TUdpSocket(const TUdpSocket&) = delete;
    TUdpSocket& operator=(const TUdpSocket&) = delete;

    bool IsValid() const { return Valid; }
    // 0 a datagram is waiting, -1 time limit, -2 error or invalid.
    int WaitReadable(int timeoutMs);
    // One datagram (cut to size): 0 with its length and the sender's dotted
    // address, else an errno value (EAGAIN when none is waiting) or -2 when invalid.
    int ReceiveFrom(uint8_t* buffer, int size, int& received, std::string& sender);
    // One datagram to host:port: 0, -1 when host is empty, else an errno value
    // (EHOSTUNREACH when host does not resolve). resolved, when given, receives
    // the address that host resolved to ("" when it did not).
    int SendTo(const std::string& host, int port, const uint8_t* bytes, int count,
               std::string* resolved = nullptr);

    int LocalPort() const { return Port; }
    int LastError() const { return Error; }

    // Dotted IPv4 text of name, as TTcpSocket::Resolve.
    static std::string Resolve(const std::string& name);

private:
    int Handle = -1;
    int Port;
    int Error = 0;
    bool Valid = false;
};

}  // namespace kiv

#endif
