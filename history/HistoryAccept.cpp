#include "HistoryAccept.h"

#include <algorithm>
#include <cstring>

#include "CtrlProtocol.h"

namespace kiv {

namespace {

uint64_t Fnv1a(std::span<const uint8_t> bytes)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

}  // namespace

THistoryAnswer JudgeHistoryAnswer(std::span<const uint8_t> answer)
{
    // A header of zeros: the controller has nothing more.
    if (answer.size() < HistoryHeaderSize)
        return {THistoryVerdict::End, 0};
    const size_t body = answer[HistoryHeaderSize - 1];
    if (body == 0)
        return {THistoryVerdict::End, 0};
    if (HistoryHeaderSize + body > answer.size())
        return {THistoryVerdict::Malformed, 0};
    return {THistoryVerdict::Record, HistoryHeaderSize + body};
}

THistoryCollector::THistoryCollector(std::vector<uint8_t>& target, uint64_t limit)
    : Target(target), Start(target.size()), Limit(limit)
{
}

bool THistoryCollector::SeenBefore(std::span<const uint8_t> record, uint64_t hash) const
{
    const auto [from, to] = Seen.equal_range(hash);
    for (auto it = from; it != to; ++it) {
        const size_t at = it->second;
        if (Target.size() - at >= record.size() && std::memcmp(Target.data() + at, record.data(), record.size()) == 0)
            return true;
    }
    return false;
}

THistoryAnswer THistoryCollector::Accept(std::span<const uint8_t> answer)
{
    THistoryAnswer a = JudgeHistoryAnswer(answer);
    if (a.Verdict == THistoryVerdict::End) {
        IsEnded = true;
        return a;
    }
    if (a.Verdict != THistoryVerdict::Record)
        return a;
    const std::span<const uint8_t> record = answer.first(a.Size);
    // Every record carries its time to the millisecond: the same bytes again
    // are an answer that came twice, not a record of its own.
    // Repeats count toward the limit too: a controller that sends the same
    // record for ever ends the download all the same.
    if (Bytes + RepeatBytes + a.Size > Limit)
        return {THistoryVerdict::TooLong, a.Size};
    const uint64_t hash = Fnv1a(record);
    if (SeenBefore(record, hash)) {
        ++RepeatCount;
        RepeatBytes += a.Size;
        return {THistoryVerdict::Repeat, a.Size};
    }
    Seen.emplace(hash, Target.size());
    Target.insert(Target.end(), record.begin(), record.end());
    Bytes += a.Size;
    ++RecordCount;
    return a;
}

}  // namespace kiv
