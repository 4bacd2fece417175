// A scratch folder and whole-file helpers for the settings file tests.
#ifndef KIV_SETTINGS_TEST_UTIL_H
#define KIV_SETTINGS_TEST_UTIL_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kivtest {

class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kiv-settings-XXXXXX").string();
        Path = mkdtemp(pattern.data());
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
    std::string operator/(const std::string& name) const { return Path + "/" + name; }
    // Names in the folder, to see that no temporary file was left behind.
    size_t Count() const
    {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(Path), {}));
    }
    std::string Path;
};

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline unsigned FileMode(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
}

}  // namespace kivtest

#endif
