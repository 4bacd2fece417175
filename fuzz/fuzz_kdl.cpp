// History files (".kdl") as the viewer opens them: the header, the note and
// every record, which the event log then decodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "HistoryFile.h"
#include "HistoryRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kiv::TKdlFile file;
    std::string error;
    if (!kiv::ParseKdl(std::span(data, size), file, error))
        return 0;
    kiv::THistoryReader reader(file.Records);
    kiv::THistoryHeader header;
    std::span<const uint8_t> body;
    size_t n = 0;
    while (reader.Next(header, body)) {
        (void)kiv::DecodeHistoryRecord(header, body);
        ++n;
    }
    // The kept records are whole, and as many as the file said.
    if (reader.Broken() || n != file.RecordCount)
        std::abort();
    // Written again, the header reads back the same.
    kiv::TKdlFile again;
    if (!kiv::ParseKdl(kiv::BuildKdlFile(file.Header, file.Records), again, error) || again.Records != file.Records ||
        again.Header.Note != file.Header.Note)
        std::abort();
    return 0;
}
