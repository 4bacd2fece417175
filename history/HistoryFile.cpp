/*
 * Encodes and parses history (.kdl) files and reads and writes whole files. EncodeKdlHeader lays
 * out the fixed header, which BuildKdlFile and WriteKdlFile put before the unchanged records.
 * ParseKdl does the reverse and walks the records with THistoryReader so that only whole ones are
 * kept. File access goes through ReadWholeFile and WriteWholeFile, which report a failure as the
 * path and the system error text.
 */
#include "HistoryFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "FieldText.h"
#include "HistoryRecord.h"
#include "LittleEndian.h"

namespace kiv {

std::array<uint8_t, KdlHeaderSize> EncodeKdlHeader(const TKdlHeader& h)
{
    // Zero-initialised, so every byte not written below, including unused note space, is zero.
    std::array<uint8_t, KdlHeaderSize> b{};
    PutLe32(b.data(), KdlMagic);
    b[4] = h.Version;
    std::memcpy(b.data() + 5, &h.Serial, sizeof h.Serial);  // Low, Mid, High at 5, 9, 11
    const double t = h.DownloadTime;
    std::memcpy(b.data() + 16, &t, 8);
    // The note is converted to the code page and then cut to 60 bytes; its length goes in byte 24
    // and its bytes from byte 25.
    std::string note = Utf8ToCodePage(h.Note);
    if (note.size() > KdlNoteSize)
        note.resize(KdlNoteSize);
    b[24] = static_cast<uint8_t>(note.size());
    std::memcpy(b.data() + 25, note.data(), note.size());
    return b;
}

std::vector<uint8_t> BuildKdlFile(const TKdlHeader& header, std::span<const uint8_t> records)
{
    const auto head = EncodeKdlHeader(header);
    std::vector<uint8_t> file(KdlHeaderSize + records.size());
    std::memcpy(file.data(), head.data(), KdlHeaderSize);
    // memcpy needs a valid pointer even for zero bytes, and an empty span's data() may be null.
    if (!records.empty())
        std::memcpy(file.data() + KdlHeaderSize, records.data(), records.size());
    return file;
}

bool ParseKdl(std::span<const uint8_t> bytes, TKdlFile& file, std::string& error)
{
    // A note length above 60 would read past the note field, so it fails the format check.
    if (bytes.size() < KdlHeaderSize || GetLe32(bytes.data()) != KdlMagic || bytes[24] > KdlNoteSize) {
        error = MsgKdlBadFormat;
        return false;
    }
    // The file is parsed into a local and moved into the caller's file in one step at the end.
    TKdlFile f;
    f.Header.Version = bytes[4];
    std::memcpy(&f.Header.Serial, bytes.data() + 5, sizeof f.Header.Serial);
    double t = 0;
    std::memcpy(&t, bytes.data() + 16, 8);
    f.Header.DownloadTime = t;
    f.Header.Note = CodePageToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data() + 25), bytes[24]));

    const auto records = bytes.subspan(KdlHeaderSize);
    THistoryReader reader(records);
    THistoryHeader h;
    std::span<const uint8_t> body;
    while (reader.Next(h, body))
        ++f.RecordCount;
    f.Truncated = reader.Broken();
    // Position() after the last successful Next is the end of the last whole record, so a trailing
    // partial record is dropped.
    f.Records.assign(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(reader.Position()));
    file = std::move(f);
    return true;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error)
{
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    bytes.clear();
    uint8_t buf[65536];
    size_t n;
    // Reads in 64 KiB chunks until fread returns 0; ferror then tells a read failure apart from
    // the end of the file.
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    if (std::ferror(f.get())) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool WriteWholeFile(const std::string& path, std::span<const uint8_t> a, std::span<const uint8_t> b,
                    std::string& error)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr;
    if (ok) {
        ok = (a.empty() || std::fwrite(a.data(), 1, a.size(), f) == a.size()) &&
             (b.empty() || std::fwrite(b.data(), 1, b.size(), f) == b.size());
        // fclose runs even after a failed write, and its result counts because buffered data is
        // flushed at close.
        ok = std::fclose(f) == 0 && ok;
    }
    if (!ok)
        error = path + ": " + std::strerror(errno);
    return ok;
}

bool ReadKdlFile(const std::string& path, TKdlFile& file, std::string& error)
{
    std::vector<uint8_t> bytes;
    return ReadWholeFile(path, bytes, error) && ParseKdl(bytes, file, error);
}

bool WriteKdlFile(const std::string& path, const TKdlHeader& header, std::span<const uint8_t> records,
                  std::string& error)
{
    const auto head = EncodeKdlHeader(header);
    return WriteWholeFile(path, head, records, error);
}

bool WriteEventsDat(const std::string& path, std::span<const uint8_t> records, std::string& error)
{
    // Events.Dat is the records alone, so the second part is empty.
    return WriteWholeFile(path, records, {}, error);
}

}  // namespace kiv
