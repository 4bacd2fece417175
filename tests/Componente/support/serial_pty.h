// Serial-line stand-ins for the tests: a pseudo-terminal pair whose slave the
// library opens as a COM port, a scoped port mapping that names it, a frame
// answerer and a controller that answers frames on the master side.
#ifndef KIV_TEST_SERIAL_PTY_H
#define KIV_TEST_SERIAL_PTY_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TKivComCodec.h"
#include "kci.h"

namespace kivtest {

// A pseudo-terminal pair. The test side keeps the master and one descriptor
// of the slave (in raw mode, never read): with it the master sees no hang-up
// while the library has the port closed, and the line's settings can be read
// back through it.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int Master() const { return MasterFd; }
    int HeldSlave() const { return SlaveFd; }
    const std::string& SlavePath() const { return Path; }

    // Writes all bytes to the master (waits at most 1 s for room).
    bool Send(const void* bytes, size_t count);
    bool Send(const std::string& bytes) { return Send(bytes.data(), bytes.size()); }
    // What the library wrote, collected until count bytes came or the time ran out.
    std::string Receive(size_t count, int timeoutMs);
    // The far end vanishes: both test descriptors close, the library's port hangs up.
    void Vanish();

private:
    std::atomic<int> MasterFd{-1};
    std::atomic<int> SlaveFd{-1};
    std::string Path;
    std::mutex SendLock;
};

// A ports.conf in a temporary XDG_CONFIG_HOME for the life of the object;
// the earlier environment and no files are left behind.
class PortMapScope {
public:
    PortMapScope();
    ~PortMapScope();
    PortMapScope(const PortMapScope&) = delete;
    PortMapScope& operator=(const PortMapScope&) = delete;

    void Map(int comPort, const std::string& path);
    void Unmap(int comPort);
    // A port number no mapping names, for "port missing" cases.
    int UnusedPort() const;
    const std::string& File() const { return FilePath; }

private:
    void Write();

    std::string Dir;
    std::string FilePath;
    bool HadXdg = false;
    std::string OldXdg;
    std::map<int, std::string> Entries;
    std::mutex Guard;
};

// Decodes request frames as they come and frames the answer to each: same
// code, sequence bits and data, the request's frame mode.
class FrameAnswerer {
public:
    // Answer frames for the requests completed by these bytes.
    std::vector<uint8_t> Feed(const uint8_t* bytes, size_t count);
    std::vector<SLinkMsg> Requests() const { return Received; }
    void Reset() { Decoder.Reset(); }

private:
    kiv::TKivComCodec Decoder;
    kiv::TKivComCodec Encoder;
    std::vector<SLinkMsg> Received;
};

// A controller on a serial line: answers every request frame on the master.
class SerialPeer {
public:
    explicit SerialPeer(PtyPair& pty);
    ~SerialPeer();
    SerialPeer(const SerialPeer&) = delete;
    SerialPeer& operator=(const SerialPeer&) = delete;

    size_t RequestCount();
    bool WaitRequests(size_t count, int timeoutMs);
    std::vector<SLinkMsg> Requests();
    void SetSilent(bool silent) { Silent = silent; }

private:
    void Run();

    PtyPair& Pty;
    int WakePipe[2] = {-1, -1};
    std::atomic<bool> Silent{false};
    std::mutex Guard;
    std::condition_variable Changed;
    FrameAnswerer Answerer;
    std::thread Worker;
};

// Serial parameters for a link of the given kind on COMn, 8 data bits, no parity.
SLinkParams SerialParams(uint8_t kind, int comPort, int baudRate = 9600);

}  // namespace kivtest

#endif
