// Shared set-up for tests that drive the real kci interface.
#ifndef KIV_TEST_KCI_FIXTURE_H
#define KIV_TEST_KCI_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LinkSettings.h"
#include "kci.h"

namespace kivtest {

inline SLinkParams NetParams(uint8_t kind, const std::string& host, uint16_t port)
{
    SLinkParams p{};
    p.LinkKind = kind;
    std::memcpy(p.HostName, host.data(), std::min(host.size(), sizeof p.HostName));
    p.HostPort = port;
    return p;
}

inline SLinkMsg Request(uint8_t cmd, uint8_t flags, std::vector<uint8_t> data = {}, uint8_t prot = 0x80)
{
    SLinkMsg m{};
    m.Cmd = cmd;
    m.Flags = flags;
    m.Prot = prot;
    m.Len = static_cast<uint8_t>(data.size());
    if (!data.empty())
        std::memcpy(m.Data, data.data(), data.size());
    return m;
}

// Lines of a CRLF text file, without their ends; fails on a bare LF line end.
inline std::vector<std::string> ReadCrlfLines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    std::vector<std::string> lines;
    size_t start = 0, end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    EXPECT_EQ(start, text.size()) << "file does not end with CRLF";
    return lines;
}

inline std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The cipher key the built library reads from its settings file.
inline kiv::TCriptKey LibraryKey()
{
    auto key = kiv::LoadCriptKey(Folder(KCI_SO_PATH));
    EXPECT_TRUE(key.has_value()) << "no KivCoInt13.ini beside the library";
    return key.value_or(kiv::TCriptKey{});
}

// Every test leaves the library as it was loaded: no connection, no log, mode 0 forced.
class KciTest : public ::testing::Test {
protected:
    void SetUp() override { kciSetProtocol(0); }
    void TearDown() override
    {
        kciDeleteConnection();
        kciSetProtocol(0);
    }
};

}  // namespace kivtest

#endif
