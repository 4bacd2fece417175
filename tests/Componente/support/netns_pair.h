// Two network namespaces of a test's own, joined by a veth pair: the client
// at 169.254.77.1/29, the far end at .2 and .3. Both ends of a UDP link need
// the controller's port, which one host cannot give twice.
#ifndef KIV_TEST_NETNS_PAIR_H
#define KIV_TEST_NETNS_PAIR_H

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kivtest {

constexpr const char* NetnsClientAddr = "169.254.77.1";
constexpr const char* NetnsFarAddr = "169.254.77.2";
constexpr const char* NetnsFarAddr2 = "169.254.77.3";

// Runs a program with an argument vector, its output thrown away; true on exit 0.
bool RunQuiet(std::vector<std::string> args);

class NetnsPair {
public:
    // tag tells the namespaces of different suites apart (a few letters).
    explicit NetnsPair(const std::string& tag);
    ~NetnsPair();
    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;

    // Root and iproute2 are needed. Tests skip without root; as root (CI)
    // the namespaces must be made, so their absence fails the test.
    static bool AsRoot() { return geteuid() == 0; }
    static bool Available();
    bool Ok() const { return Made; }
    const std::string& Client() const { return ClientNs; }
    const std::string& Far() const { return FarNs; }

private:
    std::string ClientNs, FarNs;
    bool Made = false;
};

// Runs fn on a thread that has joined the namespace; sockets made there stay there.
template <typename Fn>
void InNamespace(const std::string& ns, Fn fn)
{
    std::thread t([&] {
        int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(setns(fd, CLONE_NEWNET), 0);
        close(fd);
        fn();
    });
    t.join();
}

}  // namespace kivtest

#endif
