// How the history download takes one answer to the history record request,
// without the link: the end of the history, a record, a record that does not
// fit its answer, or an answer that repeats a record already taken (a late or
// doubled answer, where the link could not tell it from the next one).
#ifndef KIV_HISTORYACCEPT_H
#define KIV_HISTORYACCEPT_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace kiv {

enum class THistoryVerdict : uint8_t {
    Record,     // a record: the first Size bytes of the answer
    End,        // the end of the history: an answer shorter than a header, or a body length of 0
    Malformed,  // the body runs past the answer
    Repeat,     // the same bytes as a record already taken: discarded
    TooLong,    // the record would pass the limit of what is taken in
};

struct THistoryAnswer {
    THistoryVerdict Verdict = THistoryVerdict::End;
    size_t Size = 0;  // Record: header and body; bytes after them in the answer are not part of it
};

// The rule for one answer alone: End, Malformed or Record.
THistoryAnswer JudgeHistoryAnswer(std::span<const uint8_t> answer);

// Takes the answers of one download in turn and appends the records to the
// target, back to back, so that the target always parses as whole records.
class THistoryCollector {
public:
    // limit: the most bytes of records (repeats left out included) taken in.
    THistoryCollector(std::vector<uint8_t>& target, uint64_t limit);

    THistoryAnswer Accept(std::span<const uint8_t> answer);

    size_t Records() const { return RecordCount; }
    size_t Repeats() const { return RepeatCount; }
    // Bytes of the records taken (what the controller's reported size counts).
    uint64_t RecordBytes() const { return Bytes; }
    bool Ended() const { return IsEnded; }

private:
    bool SeenBefore(std::span<const uint8_t> record, uint64_t hash) const;

    std::vector<uint8_t>& Target;
    size_t Start;  // where this download's records begin in the target
    uint64_t Limit;
    size_t RecordCount = 0;
    size_t RepeatCount = 0;
    uint64_t Bytes = 0;
    uint64_t RepeatBytes = 0;
    bool IsEnded = false;
    // Hash of each record taken -> its offset in the target.
    std::unordered_multimap<uint64_t, size_t> Seen;
};

}  // namespace kiv

#endif
