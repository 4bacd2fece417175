// Program-wide diagnostic line sink. Off unless a build gives it a file name
// and switches it on; every line is on disk when Write returns.
#ifndef KIV_TDEBLOG_H
#define KIV_TDEBLOG_H

#include <mutex>
#include <string>
#include <string_view>

namespace kiv {

class TDebLog {
public:
    static TDebLog& Instance();
    void Write(std::string_view text);

    // Switched on only by builds and tests that want the lines.
    void Configure(const std::string& fileName, bool enabled);

private:
    TDebLog() = default;
    ~TDebLog();
    std::mutex Guard;
    std::string FileName;
    bool Enabled = false;
};

}  // namespace kiv

#endif
