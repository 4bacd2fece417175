// The simulator's endpoints and the loop that serves them: plain TCP,
// enciphered TCP, enciphered UDP and the control channel, all on one thread
// with poll(). Serial and modem endpoints plug in as further TSimEndpoint
// kinds over a byte stream (TSimStreamLink works on any file descriptor).
#ifndef KIVSIM_SIMSERVER_H
#define KIVSIM_SIMSERVER_H

#include <poll.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LinkSettings.h"
#include "SimController.h"
#include "TKivCodec.h"

namespace kivsim {

class TSimServer;

// Where answers go: a TCP connection, a pty, or one UDP sender.
class TSimLink : public std::enable_shared_from_this<TSimLink> {
public:
    virtual ~TSimLink() = default;
    virtual void Send(const uint8_t* bytes, size_t count) = 0;
    // Abort the transport (TCP: a reset); others ignore it.
    virtual void Reset() {}
    virtual bool Alive() const = 0;
    virtual kiv::TKivCodec& Encoder() = 0;
    virtual std::string Name() const = 0;
    // Codec kind for faults that change a frame byte.
    virtual bool Enciphered() const = 0;
};

// A byte-stream conversation over a file descriptor: a TCP connection now,
// a serial line or modem pty later. Decodes requests with its own codec and
// answers through the server. Always owned by a std::shared_ptr (delayed
// answers hold it).
class TSimStreamLink : public TSimLink {
public:
    TSimStreamLink(int fd, bool socket, std::unique_ptr<kiv::TKivCodec> decoder,
                   std::unique_ptr<kiv::TKivCodec> encoder, bool enciphered, std::string name);
    ~TSimStreamLink() override;

    void Send(const uint8_t* bytes, size_t count) override;
    void Reset() override;
    bool Alive() const override { return Fd >= 0; }
    kiv::TKivCodec& Encoder() override { return *Coder; }
    std::string Name() const override { return LinkName; }
    bool Enciphered() const override { return Cipher; }

    int Descriptor() const { return Fd; }
    bool WantsWrite() const { return !Pending.empty(); }
    // Reads what is there and serves every complete request; false when the
    // stream has ended.
    bool ReadAndServe(TSimServer& server, TSimSession& session);
    void Flush();
    void Close();

private:
    int Fd;
    bool IsSocket;
    std::unique_ptr<kiv::TKivCodec> Decoder;
    std::unique_ptr<kiv::TKivCodec> Coder;
    bool Cipher;
    std::string LinkName;
    std::vector<uint8_t> Pending;
};

// Something the loop watches. Watch adds its descriptors; Ready gets them
// back, in the same order, with their events.
class TSimEndpoint {
public:
    virtual ~TSimEndpoint() = default;
    virtual std::string Describe() const = 0;
    virtual void Watch(std::vector<pollfd>& fds) = 0;
    virtual void Ready(const pollfd* fds, size_t count, TSimServer& server) = 0;
};

class TSimServer {
public:
    // key: the cipher key of the enciphered kinds (needed only for them).
    TSimServer(TSimController& controller, std::optional<kiv::TCriptKey> key);
    ~TSimServer();
    TSimServer(const TSimServer&) = delete;
    TSimServer& operator=(const TSimServer&) = delete;

    // Each opens a listening endpoint and returns its port (port 0: any free
    // one); std::runtime_error with a readable reason on failure. They may be
    // called while the loop runs: it takes the new endpoint at its next pass.
    uint16_t ListenTcp(uint16_t port, bool enciphered, const std::string& address = "127.0.0.1");
    uint16_t ListenUdp(uint16_t port, const std::string& address = "127.0.0.1");
    void ListenControl(const std::string& path);
    void AddEndpoint(std::unique_ptr<TSimEndpoint> endpoint);
    std::vector<std::string> Endpoints() const;

    // Serves until the controller is told to quit or Stop is called.
    void Run();
    void Start();  // Run on a thread of its own
    void Stop();   // from any thread; waits for the thread started by Start

    // Used by the endpoints.
    TSimController& Controller() { return Ctrl; }
    const std::optional<kiv::TCriptKey>& Key() const { return CriptKey; }
    // One decoded request: ask the controller, put in the fault, send.
    void Serve(const std::shared_ptr<TSimLink>& link, TSimSession& session, const SLinkMsg& request);
    void After(int ms, std::function<void()> action);

private:
    TSimController& Ctrl;
    std::optional<kiv::TCriptKey> CriptKey;
    mutable std::mutex ItemsLock;  // Items change only under it, on the loop's thread or before it runs
    std::vector<std::unique_ptr<TSimEndpoint>> Items;
    std::vector<std::unique_ptr<TSimEndpoint>> Incoming;
    void Wake();
    std::multimap<TTime, std::function<void()>> Timers;
    int WakeFd = -1;
    std::atomic<bool> Stopping{false};
    std::thread Worker;
};

// Sends one control line to a simulator's control socket and returns its
// reply; false with a reason when the socket cannot be reached.
bool ControlRequest(const std::string& socketPath, const std::string& line, std::string& reply, std::string& error);

}  // namespace kivsim

#endif
