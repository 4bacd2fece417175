// A controller stand-in for link tests: answers requests over TCP or UDP in
// plain or enciphered frames, and misbehaves on request.
#ifndef KIV_TEST_PEER_ANSWER_H
#define KIV_TEST_PEER_ANSWER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LinkSettings.h"
#include "TKivCodec.h"
#include "kci.h"

namespace kivtest {

enum class PeerAction {
    Answer,            // same code, sequence bits echoed, data echoed
    Silent,            // no answer
    OldSeqThenAnswer,  // an answer with the previous sequence bits, then the right one
    AckOtherCode,      // another code with the acknowledgement bit
    OtherCode,         // another code without it
    ShortFrame,        // a short frame (no protocol byte)
    UnknownThenAnswer, // a short frame with another code first, then the answer
    Split,             // the answer in two writes
    Reset,             // reset the TCP connection instead of answering
};

struct PeerRequest {
    SLinkMsg Msg{};
    std::vector<uint8_t> Raw;
};

class AnswerPeer {
public:
    enum Transport { Tcp, Udp };
    // port 0: any free port (TCP only). key: needed when enciphered.
    AnswerPeer(Transport transport, bool enciphered, uint16_t port = 0, const std::string& address = "127.0.0.1",
               const kiv::TCriptKey* key = nullptr);
    ~AnswerPeer();
    AnswerPeer(const AnswerPeer&) = delete;
    AnswerPeer& operator=(const AnswerPeer&) = delete;

    uint16_t Port() const { return BoundPort; }
    // Actions taken one per request; Answer once the script is used up.
    void Script(std::vector<PeerAction> actions);
    // What Answer sends: by default the request itself, sequence bits echoed.
    void SetResponder(std::function<SLinkMsg(const SLinkMsg& request)> responder);
    std::vector<PeerRequest> Requests();
    size_t RequestCount();
    bool WaitRequests(size_t count, int timeoutMs);
    int Connections() const { return Accepted; }
    // Stop listening (and close the current connection).
    void Stop();

private:
    void Run();
    void Serve(int fd, bool stream);
    void Handle(int fd, bool stream, const SLinkMsg& request, const void* to, unsigned toLen);
    std::vector<uint8_t> Frame(const SLinkMsg& msg);
    std::unique_ptr<kiv::TKivCodec> MakeCodec(bool stream);

    Transport Kind;
    bool Enciphered;
    kiv::TCriptKey Key{};
    int ListenFd = -1;
    int WakePipe[2] = {-1, -1};
    uint16_t BoundPort = 0;
    std::atomic<int> Accepted{0};
    std::mutex Guard;
    std::condition_variable Changed;
    std::deque<PeerAction> Actions;
    std::vector<PeerRequest> Received;
    std::unique_ptr<kiv::TKivCodec> Encoder;
    std::function<SLinkMsg(const SLinkMsg&)> Responder;
    std::thread Worker;
};

}  // namespace kivtest

#endif
