// Loopback peers for the socket and device tests: a TCP listener that can
// echo, reset and close, and a plain UDP socket bound where the test says.
#ifndef KIV_TEST_NET_LISTENER_H
#define KIV_TEST_NET_LISTENER_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace kivtest {

// A port that was free a moment ago on 127.0.0.1.
uint16_t FreeTcpPort();
uint16_t FreeUdpPort();

// Listens on 127.0.0.1 and serves one connection at a time (the newest).
class NetListener {
public:
    explicit NetListener(uint16_t port = 0, bool echo = false);
    ~NetListener();
    NetListener(const NetListener&) = delete;
    NetListener& operator=(const NetListener&) = delete;

    uint16_t Port() const { return ListenPort; }
    int Accepted();
    bool WaitAccepted(int count, int timeoutMs);
    // Everything received on all connections so far.
    std::string Received();
    bool WaitReceived(size_t bytes, int timeoutMs);
    // Times a connection was closed by the other side.
    int PeerCloses();
    bool WaitPeerCloses(int count, int timeoutMs);

    bool Send(const std::string& bytes);  // on the newest connection
    void Reset();                         // abort it: SO_LINGER 0, the other side sees a reset
    void CloseClient();                   // close it in order: the other side sees end of stream
    void StopListening();                 // new connects are refused; the port is free again

private:
    void Run();
    void Wake();
    void DropClientLocked(bool reset);

    std::mutex Guard;
    std::condition_variable Changed;
    std::thread Worker;
    int ListenFd = -1;
    int ClientFd = -1;
    int WakeFds[2] = {-1, -1};
    uint16_t ListenPort = 0;
    bool Echo;
    bool Stopping = false;
    int AcceptCount = 0;
    int CloseCount = 0;
    std::string Data;
};

// A UDP socket bound to address:port (port 0: any).
class NetUdpPeer {
public:
    explicit NetUdpPeer(const char* address, uint16_t port = 0);
    ~NetUdpPeer();
    NetUdpPeer(const NetUdpPeer&) = delete;
    NetUdpPeer& operator=(const NetUdpPeer&) = delete;

    bool IsValid() const { return Fd >= 0; }
    uint16_t Port() const { return BoundPort; }
    bool SendTo(const char* address, uint16_t port, const std::string& bytes);
    // One datagram, or "" when none came in time; from gets the sender's address.
    std::string Receive(int timeoutMs, std::string* from = nullptr);

private:
    int Fd = -1;
    uint16_t BoundPort = 0;
};

}  // namespace kivtest

#endif
