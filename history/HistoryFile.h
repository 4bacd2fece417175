// History files (".kdl", "Kiv Data Logger"): a 176-byte header with the
// controller's serial number, the download time and a note, then the
// downloaded history records back to back. "Events.Dat" holds the same
// records without a header.
#ifndef KIV_HISTORYFILE_H
#define KIV_HISTORYFILE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "DateTime.h"
#include "NetData.h"

namespace kiv {

constexpr uint32_t KdlMagic = 0x1A42021A;
constexpr uint8_t KdlVersion = 3;
constexpr size_t KdlHeaderSize = 176;
constexpr size_t KdlNoteSize = 60;
constexpr const char* EventsDatName = "Events.Dat";

inline constexpr const char* MsgKdlBadFormat = "Formato del file errato";
// Shown when a file ends inside a record: the records before it are shown.
inline constexpr const char* MsgKdlTruncated = "Il file termina a meta' di un evento: mostrati gli eventi precedenti";

struct TKdlHeader {
    uint8_t Version = KdlVersion;
    TSerialNumber Serial{};
    TDateTime DownloadTime = 0;  // local
    std::string Note;            // UTF-8; stored as its first 60 code page characters
};

std::array<uint8_t, KdlHeaderSize> EncodeKdlHeader(const TKdlHeader& header);
// The whole file: the header, then the records as they are.
std::vector<uint8_t> BuildKdlFile(const TKdlHeader& header, std::span<const uint8_t> records);

struct TKdlFile {
    TKdlHeader Header;
    std::vector<uint8_t> Records;  // whole records only
    size_t RecordCount = 0;
    bool Truncated = false;        // the data ended inside a record; it is left out
};

// False with MsgKdlBadFormat for a file shorter than its header, a wrong
// magic or a note length past the note field. The version byte is not
// checked. A last record that runs past the end is left out and marks
// Truncated.
bool ParseKdl(std::span<const uint8_t> bytes, TKdlFile& file, std::string& error);
// ParseKdl of a file on disk; error tells why it could not be read.
bool ReadKdlFile(const std::string& path, TKdlFile& file, std::string& error);
// Replaces path with the header and records.
bool WriteKdlFile(const std::string& path, const TKdlHeader& header, std::span<const uint8_t> records,
                  std::string& error);
// Replaces path (normally "Events.Dat" in the current folder) with the records.
bool WriteEventsDat(const std::string& path, std::span<const uint8_t> records, std::string& error);

// A whole file into memory; false with the reason.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
bool WriteWholeFile(const std::string& path, std::span<const uint8_t> a, std::span<const uint8_t> b,
                    std::string& error);

}  // namespace kiv

#endif
