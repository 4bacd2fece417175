/*
 * Reads the board catalogue into Boards, keyed by type code. The catalogue holds a 16-byte magic,
 * a little-endian 32-bit record count and fixed-size records. Load takes a reader callback, so a
 * file and an in-memory image share one parser; LoadFromFile and LoadFromBytes only supply that
 * reader. Every lookup goes through Find. For an unknown code, counts and flags give 0 or false,
 * TypeName gives "0", and GetInfo and LoadPicture give -1.
 */
#include "TBoardsInfoFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "BmpImage.h"
#include "LittleEndian.h"

namespace kiv {

// read(dst, n) -> bytes read, fewer only at the end of the data.
template <class Read>
bool TBoardsInfoFile::Load(Read&& read)
{
    char magic[16];
    if (read(magic, sizeof magic) != sizeof magic)
        return false;
    size_t recordSize;
    // The magic is compared over its 16 characters, without the terminator. Version 1.0 records
    // are 2116 bytes: the 1.1 layout without the two 6-byte reserved tails.
    if (std::memcmp(magic, BoardFileMagic11, sizeof magic) == 0) {
        Version = BoardFileVersion11;
        recordSize = BoardRecordSize11;
    } else if (std::memcmp(magic, BoardFileMagic10, sizeof magic) == 0) {
        Version = BoardFileVersion10;
        recordSize = BoardRecordSize10;
    } else {
        return false;  // MsgBoardFileFormat
    }
    uint8_t count[4];
    if (read(count, sizeof count) != sizeof count)
        return false;
    const uint32_t n = GetLe32(count);
    // The loop ends at the end of the data, whatever N claims.
    for (uint32_t i = 0; i < n; ++i) {
        SBoardInfoFileData record;
        // Filling with 0xFF first leaves the missing tails of a shorter version 1.0 record at 0xFF
        // rather than at stray values.
        std::memset(&record, 0xFF, sizeof record);
        // A short read ends the loop but Load still returns true, keeping the records read so far.
        // A count of 0 adds nothing.
        if (read(&record, recordSize) != recordSize)
            break;
        const int32_t code = record.TypeCode;  // by value: the record is packed
        // A later record with the same code replaces an earlier one. Records already in Boards
        // from an earlier load stay unless a new record overwrites them.
        Boards.insert_or_assign(code, record);
    }
    return true;
}

bool TBoardsInfoFile::LoadFromFile(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bool failed = false;
    bool ok = Load([&](void* dst, size_t size) {
        size_t got = std::fread(dst, 1, size, f);
        // A short fread at the end of the file is normal. Only ferror marks an I/O error, which
        // makes the result false, though the records read before it stay in Boards.
        if (got != size && std::ferror(f))
            failed = true;
        return got;
    });
    std::fclose(f);
    return ok && !failed;
}

bool TBoardsInfoFile::LoadFromBytes(std::span<const uint8_t> bytes)
{
    size_t at = 0;
    return Load([&](void* dst, size_t size) {
        // at never passes bytes.size(), so the subtraction cannot wrap. An empty span makes the
        // first read return 0, and the load fails.
        size_t got = std::min(size, bytes.size() - at);
        std::memcpy(dst, bytes.data() + at, got);
        at += got;
        return got;
    });
}

const SBoardInfoFileData* TBoardsInfoFile::Find(int code) const
{
    auto it = Boards.find(code);
    return it == Boards.end() ? nullptr : &it->second;
}

bool TBoardsInfoFile::Contains(int code) const { return Find(code) != nullptr; }

int TBoardsInfoFile::GetInfo(int code, SBoardInfoFileData& out) const
{
    const auto* record = Find(code);
    if (!record)
        return -1;
    out = *record;
    return 0;
}

std::string TBoardsInfoFile::TypeName(int code) const
{
    const auto* record = Find(code);
    if (!record)
        return "0";
    // The name is the stored bytes up to the first zero, or all 40 bytes when there is none, with
    // no code page conversion here.
    const void* zero = std::memchr(record->Name, 0, sizeof record->Name);
    return std::string(record->Name, zero ? static_cast<const char*>(zero) - record->Name : sizeof record->Name);
}

int TBoardsInfoFile::LineCount(int code) const
{
    const auto* record = Find(code);
    return record ? record->LineCount : 0;
}

int TBoardsInfoFile::InputCount(int code) const
{
    const auto* record = Find(code);
    return record ? record->InputCount : 0;
}

int TBoardsInfoFile::BoardRelayCount(int code) const
{
    const auto* record = Find(code);
    return record ? record->BoardRelayCount : 0;
}

int TBoardsInfoFile::ExpansionCount(int code) const
{
    const auto* record = Find(code);
    return record ? record->ExpansionCount : 0;
}

bool TBoardsInfoFile::HasServiceProgram(int code) const
{
    const auto* record = Find(code);
    return record && (record->CapFlags & SBoardInfoFileData::HasServiceProgramFlag);
}

bool TBoardsInfoFile::IsUserSelectable(int code) const
{
    const auto* record = Find(code);
    return record && (record->CapFlags & SBoardInfoFileData::UserSelectableFlag);
}

bool TBoardsInfoFile::IsAtmSource(int code) const
{
    const auto* record = Find(code);
    return record && (record->CapFlags & SBoardInfoFileData::AtmSourceFlag);
}

int TBoardsInfoFile::LoadPicture(int code, std::vector<uint8_t>& bitmap) const
{
    const auto* record = Find(code);
    if (!record)
        return -1;
    std::span<const uint8_t> picture(record->Picture, sizeof record->Picture);
    TBmpInfo info;
    if (!ReadBmpInfo(picture, info))
        return -1;
    // Only the first info.Extent bytes of the 2048-byte picture area are copied, as ReadBmpInfo
    // reports that extent.
    bitmap.assign(picture.begin(), picture.begin() + info.Extent);
    return 0;
}

bool TBoardsInfoFile::BoardQualifies(int code, int mask) const
{
    // The map unit has no catalogue entry, so it qualifies only when neither relays nor lines are
    // asked for.
    if (code == MapUnitBoardCode)
        return !(mask & NeedsRelays) && !(mask & NeedsLines);
    if ((mask & NeedsInputs) && InputCount(code) == 0)
        return false;
    // Relays count whether they are on the board or come through expansions. Mask NeedsInputs |
    // NeedsRelays (3) accepts a board with 8 inputs, no board relays and 2 expansions. With mask
    // 0, any code qualifies, even one not in Boards.
    if ((mask & NeedsRelays) && BoardRelayCount(code) == 0 && ExpansionCount(code) == 0)
        return false;
    if ((mask & NeedsLines) && LineCount(code) == 0)
        return false;
    return true;
}

}  // namespace kiv
