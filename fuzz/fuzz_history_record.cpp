// History records as the download receives them and as "Events.Dat" holds
// them: the walk over records back to back and the decoder of each one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "HistoryRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    // One answer: a header and whatever follows, the body possibly short.
    if (size >= kiv::HistoryHeaderSize) {
        const auto header = kiv::DecodeHistoryHeader(bytes.first<kiv::HistoryHeaderSize>());
        (void)kiv::DecodeHistoryRecord(header, bytes.subspan(kiv::HistoryHeaderSize));
        const auto again = kiv::EncodeHistoryHeader(header);
        if (!std::equal(again.begin(), again.end(), bytes.begin()))
            std::abort();
    }
    // Records back to back.
    kiv::THistoryReader reader(bytes);
    kiv::THistoryHeader header;
    std::span<const uint8_t> body;
    size_t used = 0;
    while (reader.Next(header, body)) {
        if (body.size() != header.BodyLength || body.data() < data || body.data() + body.size() > data + size)
            std::abort();
        (void)kiv::DecodeHistoryRecord(header, body);
        used += kiv::HistoryHeaderSize + body.size();
    }
    if (used != reader.Position() || (!reader.Broken() && used != size))
        std::abort();
    return 0;
}
