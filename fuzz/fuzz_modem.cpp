// The modem's answers, read from arbitrary bytes: the lines of the AT
// dialogue and what they answer, and the received-text watch that ends a
// connected call on a failure answer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "TModem.h"

namespace {

using kiv::TModem;

void Require(bool ok)
{
    if (!ok)
        std::abort();
}

const std::vector<const char*> ConnectAnswers = {"CONNECTED", "CONNECT"};
const std::vector<const char*> OkAnswer = {"OK"};

void CheckMatch(const std::string& line, const std::vector<const char*>& answers)
{
    const int match = TModem::MatchAnswer(line, answers);
    Require(match >= -1 && match <= static_cast<int>(answers.size()));
    Require((match == -1) == TModem::HoldsFailureAnswer(line));
    if (match >= 0 && match < static_cast<int>(answers.size()))
        Require(line.find(answers[static_cast<size_t>(match)]) != std::string::npos);
    for (int i = 0; i < match; ++i)
        Require(line.find(answers[static_cast<size_t>(i)]) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The dialogue reads lines of at most 299 characters; shorter limits too.
    const size_t max = data[0] & 0x80 ? TModem::LineMax : 1 + data[0] % 16;
    const uint8_t* bytes = data + 1;
    const size_t count = size - 1;

    std::string line, all;
    for (size_t i = 0; i < count; ++i) {
        const int c = bytes[i];
        const bool complete = TModem::AddLineChar(line, c, max);
        Require(line.size() <= max);
        Require(complete == (line.size() == max || c == '\r'));
        if (!complete)
            continue;
        for (char ch : line)
            Require(!(ch >= 'a' && ch <= 'z'));
        CheckMatch(line, ConnectAnswers);
        CheckMatch(line, OkAnswer);
        const std::string shown = TModem::Printable(line);
        for (char ch : shown)
            Require(static_cast<unsigned char>(ch) > 31);
        all += line;
        line.clear();
    }
    all += line;
    // Nothing is lost or changed but the letter case.
    Require(all.size() == count);
    for (size_t i = 0; i < count; ++i) {
        const int c = bytes[i];
        Require(all[i] == static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
    }

    // The watch: what it holds at each carriage return is the last 49
    // characters below 0x80 since the last byte of 0x80 or more, returns left out.
    std::string text;
    std::vector<char> kept;  // since the last high byte, returns left out
    for (size_t i = 0; i < count; ++i) {
        const int c = bytes[i];
        const bool ends = TModem::WatchByte(text, c);
        Require(text.size() <= TModem::WatchMax);
        if (c >= 0x80)
            kept.clear();
        else if (c != '\r')
            kept.push_back(static_cast<char>(c));
        if (c != '\r') {
            Require(!ends);
            continue;
        }
        const size_t n = std::min(kept.size(), TModem::WatchMax);
        Require(text == std::string(kept.end() - static_cast<std::ptrdiff_t>(n), kept.end()));
        Require(ends == TModem::HoldsFailureAnswer(text));
        if (ends)
            break;  // the call ends here
    }
    return 0;
}
