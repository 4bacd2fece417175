// The history download's acceptance of its answers: any sequence of answers
// leaves whole records back to back, none twice, that a history file built
// from them parses back whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "HistoryAccept.h"
#include "HistoryFile.h"
#include "HistoryRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes choose the limit; then answers, each a length byte
    // (at most the 231 bytes an answer holds) and its bytes.
    const uint64_t limit = (uint64_t(data[0]) << 8 | data[1]) * 4;
    std::vector<uint8_t> target;
    kiv::THistoryCollector collector(target, limit);
    size_t at = 2;
    size_t taken = 0;
    while (at < size && !collector.Ended()) {
        const size_t want = data[at] % 232;
        ++at;
        const size_t len = std::min(want, size - at);
        const std::span<const uint8_t> answer(data + at, len);
        at += len;
        const kiv::THistoryAnswer a = collector.Accept(answer);
        if (a.Verdict == kiv::THistoryVerdict::Record) {
            ++taken;
            // The record is the head of its answer, its length from its header.
            if (a.Size < kiv::HistoryHeaderSize + 1 || a.Size > len || a.Size != kiv::HistoryHeaderSize + answer[6])
                std::abort();
        }
        if (a.Verdict == kiv::THistoryVerdict::End && len >= kiv::HistoryHeaderSize && answer[6] != 0)
            std::abort();
    }
    if (collector.Records() != taken || collector.RecordBytes() != target.size() || target.size() > limit)
        std::abort();
    // The file written from them parses back whole.
    kiv::TKdlFile file;
    std::string error;
    if (!kiv::ParseKdl(kiv::BuildKdlFile(kiv::TKdlHeader{}, target), file, error) || file.Truncated ||
        file.RecordCount != taken || file.Records != target)
        std::abort();
    // No record twice.
    kiv::THistoryReader reader(target);
    kiv::THistoryHeader header;
    std::span<const uint8_t> body;
    std::set<std::vector<uint8_t>> seen;
    size_t start = 0;
    while (reader.Next(header, body)) {
        if (!seen.insert(std::vector<uint8_t>(target.begin() + long(start), target.begin() + long(reader.Position())))
                 .second)
            std::abort();
        start = reader.Position();
    }
    if (reader.Broken() || seen.size() != taken)
        std::abort();
    return 0;
}
