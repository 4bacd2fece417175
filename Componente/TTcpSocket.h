// TCP client socket of the stream link kinds. Connects at construction and
// again on the next wait or receive after the connection was lost.
#ifndef KIV_TTCPSOCKET_H
#define KIV_TTCPSOCKET_H

#include <cstdint>
#include <mutex>
#include <string>

namespace kiv {

class TTcpSocket {
public:
    // A connect that gets no answer gives up after this long, so an exchange
    // never hangs on an unreachable host.
    static constexpr int DefaultConnectLimitMs = 5000;

    TTcpSocket(std::string host, int port, int connectLimitMs = DefaultConnectLimitMs);
    ~TTcpSocket();
    TTcpSocket(const TTcpSocket&) = delete;
    TTcpSocket& operator=(const TTcpSocket&) = delete;

    // 0, -1 when the host does not resolve, else an errno value.
    int Connect();
    void Close();
    // 0 data (or an error) can be read, -1 time limit, -2 error or not connected.
    int WaitReadable(int timeoutMs);
    // 0 with the byte count (0 when nothing is waiting), else an errno value.
    int Receive(uint8_t* buffer, int size, int& received);
    // 0, -1 when not connected or host is not the connected address, else an errno value.
    int Send(const std::string& host, const uint8_t* bytes, int count);

    bool IsConnected() const { return Connected; }
    const std::string& Address() const { return AddressText; }

    // Dotted IPv4 text of name; a dotted name comes back as it is, a failed lookup as "".
    static std::string Resolve(const std::string& name);
    // Host lookups made so far by Resolve (dotted names make none).
    static unsigned LookupCount();
    // Errors after which the connection is gone and must be made again.
    static bool ClosesOnError(int error);

private:
    void ApplyErrorRule(int error);

    bool Connected = false;
    int Handle = -1;
    uint16_t Port;
    int ConnectLimitMs;
    std::mutex SendLock;
    std::string Host;
    std::string AddressText;
};

}  // namespace kiv

#endif
