// The shared object's face: exactly the kci functions, loaded as a caller would.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "kci_fixture.h"

using namespace kivtest;

namespace {

// The exact export list, 23 names; the first test compares whole sets, so adding or removing an
// exported function must change this set too.
const std::set<std::string> KciNames = {
    "kciCreateNewConnection", "kciDeleteConnection", "kciSetProtocol",       "kciWaitToConnect",
    "kciIsConnected",         "kciIsValid",          "kciIsBusy",            "kciConnectedRequest",
    "kciDatagramRequest",     "kciRequest",          "kciSuspendConnection", "kciResumeConnection",
    "kciSetNotifyError",      "kciSetNotifyRx",      "kciGetNotifyError",    "kciSetUnsyncNotifyError",
    "kciSetUnsyncNotifyRx",   "kciGetNotifyRx",      "kciCheckSynchronize",  "kciSetTxTimeout",
    "kciGetTxTimeout",        "kciSetLog",           "kciLog"};

// Names of the symbols an ELF64 shared object defines in its dynamic table.
std::set<std::string> DefinedDynamicSymbols(const std::string& path)
{
    // The whole file is read into memory and its section headers are walked to find the dynamic
    // symbol tables.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    if (file.size() < sizeof(Elf64_Ehdr))
        return names;
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(file.data());
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(file.data() + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNSYM)
            continue;
        // sh_link of a symbol table names the section holding its string table.
        const Elf64_Shdr& strtab = sections[sections[i].sh_link];
        const auto* syms = reinterpret_cast<const Elf64_Sym*>(file.data() + sections[i].sh_offset);
        const size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
        // Entry 0 of an ELF symbol table is the reserved null symbol, so the scan starts at 1.
        for (size_t k = 1; k < count; ++k) {
            const int bind = ELF64_ST_BIND(syms[k].st_info);
            // Undefined entries are imports from other libraries and local bindings are not
            // visible to callers; only defined global or weak symbols count.
            if (syms[k].st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK))
                continue;
            if (ELF64_ST_TYPE(syms[k].st_info) == STT_NOTYPE && syms[k].st_value == 0)
                continue;  // version definition entries
            // st_name is an offset into the linked string table, where each name ends with a zero
            // byte.
            names.insert(file.data() + strtab.sh_offset + syms[k].st_name);
        }
    }
    return names;
}

template <typename Fn>
Fn Symbol(void* lib, const char* name)
{
    // A name that does not resolve yields a null pointer; KciLoaded's SetUp has already asserted
    // that every kci name resolves.
    return reinterpret_cast<Fn>(dlsym(lib, name));
}

std::string ErrorOf(const std::function<void()>& call)
{
    // Returns what() of a std::exception thrown by call, or "no exception" when call returns, so
    // tests can compare the library's message text directly.
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

}  // namespace

TEST(KciExports, ExactlyTheKciFunctionsAreExported)
{
    // Set equality ignores order, and any extra defined symbol, such as a helper leaking out,
    // fails as surely as a missing kci function.
    EXPECT_EQ(DefinedDynamicSymbols(KCI_SO_PATH), KciNames);
}

class KciLoaded : public KciTest {
protected:
    void SetUp() override
    {
        // RTLD_NOW resolves every undefined symbol at load, so a missing dependency fails here
        // rather than at a later call; RTLD_LOCAL keeps the library's symbols out of the global
        // namespace.
        Lib = dlopen(KCI_SO_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(Lib, nullptr) << dlerror();
        for (const auto& name : KciNames)
            ASSERT_NE(dlsym(Lib, name.c_str()), nullptr) << name;
        // The base fixture is set up only after the library has loaded and all names resolve.
        KciTest::SetUp();
    }
    void TearDown() override
    {
        // Tearing down the base fixture before dlclose keeps the library mapped while its cleanup
        // runs.
        KciTest::TearDown();
        if (Lib)
            dlclose(Lib);
    }
    void* Lib = nullptr;
};

TEST_F(KciLoaded, ObsoleteFunctionsRaiseTheirMessage)
{
    for (const char* name : {"kciDatagramRequest", "kciRequest", "kciGetNotifyError", "kciSetUnsyncNotifyError",
                             "kciSetUnsyncNotifyRx", "kciGetNotifyRx", "kciCheckSynchronize"}) {
        // Each obsolete function is called through a no-argument pointer and must raise a
        // std::exception whose text is "Obsolete function".
        auto fn = Symbol<void (*)()>(Lib, name);
        EXPECT_EQ(ErrorOf(fn), "Obsolete function") << name;
    }
}

TEST_F(KciLoaded, UnknownKindRaisesBadDeviceAndLeavesNoConnection)
{
    const std::string path = std::string(::testing::TempDir()) + "kci_baddev.txt";
    auto setLog = Symbol<void (*)(const char*, int32_t)>(Lib, "kciSetLog");
    auto create = Symbol<int32_t (*)(const SLinkParams*)>(Lib, "kciCreateNewConnection");
    auto isValid = Symbol<int32_t (*)()>(Lib, "kciIsValid");
    // Logging at level 5 captures the creation attempt, and logging is stopped before the file is
    // read so its lines are complete.
    setLog(path.c_str(), 5);
    // Kind 6 is not a known link kind, so creation must raise "Bad device" and leave no valid
    // connection.
    SLinkParams p = NetParams(6, "127.0.0.1", 3000);
    EXPECT_EQ(ErrorOf([&] { create(&p); }), "Bad device");
    EXPECT_EQ(isValid(), 0);
    setLog(nullptr, 0);
    auto lines = ReadCrlfLines(path);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("Create New Connection: Type: 6"), std::string::npos) << lines[0];
    std::remove(path.c_str());
}

TEST_F(KciLoaded, WithoutConnectionEverythingAnswersZero)
{
    const std::string path = std::string(::testing::TempDir()) + "kci_noconn.txt";
    // Every call here runs without a connection; each must return 0 and still write one log entry,
    // in call order.
    kciSetLog(path.c_str(), 5);
    SLinkMsg req{}, ans{};
    EXPECT_EQ(kciConnectedRequest(&req, &ans), 0);
    EXPECT_EQ(kciGetTxTimeout(), 0);
    kciSetTxTimeout(250);
    EXPECT_EQ(kciGetTxTimeout(), 0) << "the value is not kept for later connections";
    EXPECT_EQ(kciIsValid(), 0);
    EXPECT_EQ(kciIsConnected(), 0);
    EXPECT_EQ(kciIsBusy(), 0);
    EXPECT_EQ(kciWaitToConnect(5000), 0);
    kciSuspendConnection();
    kciResumeConnection();
    kciSetNotifyRx(0, 0);
    kciSetNotifyError(0, 0);
    kciDeleteConnection();  // writes the log even without a connection
    auto lines = ReadCrlfLines(path);
    std::vector<std::string> texts;
    for (const auto& l : lines)
        texts.push_back(l.substr(l.find("]\t") + 2));
    // Deleting the connection also stops the log, so "Stop LOG" is the last entry.
    EXPECT_EQ(texts, (std::vector<std::string>{"Connected Request: 0", "GetTxTimeout", "SetTxTimeout: 250",
                                               "GetTxTimeout", "Is Valid: 0", "Is Connected: 0",
                                               "WaitToConnect: 5000, ret: 0", "Suspend", "Resume", "SetNotifyRx",
                                               "SetNotifyError", "Delete Connection", "Stop LOG"}));
    std::remove(path.c_str());
}

TEST_F(KciLoaded, LevelThresholdAndDoubleStop)
{
    const std::string path = std::string(::testing::TempDir()) + "kci_levels.txt";
    // With the threshold at 5, levels 1 and 5 are written and 10, 15 and 20 are dropped; stopping
    // adds a level-5 "Stop LOG".
    kciSetLog(path.c_str(), 5);
    for (int level : {1, 5, 10, 15, 20})
        kciLog(level, ("level " + std::to_string(level)).c_str());
    kciSetLog(nullptr, 0);
    auto first = ReadCrlfLines(path);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_NE(first[0].find("[1]\tlevel 1"), std::string::npos);
    EXPECT_NE(first[1].find("[5]\tlevel 5"), std::string::npos);
    EXPECT_NE(first[2].find("[5]\tStop LOG"), std::string::npos);
    std::remove(path.c_str());
    // The file was removed, so a second stop that wrote anything would create it again.
    kciSetLog(nullptr, 0);
    EXPECT_FALSE(std::ifstream(path).good()) << "a second stop writes nothing";
}
