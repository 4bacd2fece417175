/*
 * Creates and removes two network namespaces joined by a veth link, driving the ip tool through
 * RunQuiet. The constructor builds names from the tag and the process id and clears any leftovers
 * of those names. It then runs each setup step in turn and records in Made whether all of them
 * succeeded; the destructor deletes both namespaces.
 */
#include "netns_pair.h"

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace kivtest {

// The strings are held by the by-value vector, so the char pointers in argv stay valid until the
// child is spawned; posix_spawnp searches PATH for argv[0].
bool RunQuiet(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // Both output streams of the child go to /dev/null; a spawn that fails returns false without
    // waiting.
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // True only on a normal exit with status 0; a signal or a nonzero status gives false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool NetnsPair::Available() { return geteuid() == 0 && RunQuiet({"ip", "-V"}); }

NetnsPair::NetnsPair(const std::string& tag)
{
    const std::string id = std::to_string(getpid());
    ClientNs = "kiv" + tag + "c" + id;
    FarNs = "kiv" + tag + "f" + id;
    const std::string a = "k" + tag + "a" + id, b = "k" + tag + "b" + id;  // at most 15 characters
    // Namespaces of the same names left by an earlier process with this id are removed first;
    // failures here are ignored.
    RunQuiet({"ip", "netns", "del", ClientNs});
    RunQuiet({"ip", "netns", "del", FarNs});
    if (!RunQuiet({"ip", "netns", "add", ClientNs}) || !RunQuiet({"ip", "netns", "add", FarNs}))
        return;
    // The chain stops at the first failing step and leaves Made false; namespaces already added
    // are still deleted by the destructor.
    Made = RunQuiet({"ip", "link", "add", a, "netns", ClientNs, "type", "veth", "peer", "name", b, "netns", FarNs}) &&
           RunQuiet({"ip", "-n", ClientNs, "addr", "add", std::string(NetnsClientAddr) + "/29", "dev", a}) &&
           RunQuiet({"ip", "-n", FarNs, "addr", "add", std::string(NetnsFarAddr) + "/29", "dev", b}) &&
           RunQuiet({"ip", "-n", FarNs, "addr", "add", std::string(NetnsFarAddr2) + "/29", "dev", b}) &&
           RunQuiet({"ip", "-n", ClientNs, "link", "set", a, "up"}) &&
           RunQuiet({"ip", "-n", FarNs, "link", "set", b, "up"});
}

NetnsPair::~NetnsPair()
{
    RunQuiet({"ip", "netns", "del", ClientNs});
    RunQuiet({"ip", "netns", "del", FarNs});
}

}  // namespace kivtest
