/*
 * Turns a compiled gettext catalogue image into a map from message id to translation, checking
 * every size and offset against the image before reading there. LoadFile reads the whole file in
 * chunks under the same size cap and passes the bytes to Parse. Find then looks a text up by
 * string_view without building a std::string, through the map's transparent hash and equality.
 * Parse empties the map first and empties it again on a bad string entry, so a rejected image
 * leaves no messages behind.
 */
#include "TMoCatalogue.h"

#include <cstdint>
#include <fstream>

namespace kiv {

namespace {

constexpr uint32_t MoMagic = 0x950412deu;
// Seven 32-bit words; Parse reads the first five, at offsets 0 to 16.
constexpr std::size_t MoHeaderSize = 28;
// Larger files are not catalogues of this program; refuse rather than map them.
constexpr std::size_t MoMaxSize = 64u * 1024u * 1024u;

uint32_t ReadU32(std::string_view b, std::size_t at, bool bigEndian)
{
    // Callers ensure that at+3 lies inside b. The unsigned char cast stops a byte such as 0xFF
    // from sign-extending into the upper bits.
    const auto byte = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])); };
    if (bigEndian)
        return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    // Little-endian: the bytes 0x01 0x00 0x00 0x00 give 1.
    return byte(3) << 24 | byte(2) << 16 | byte(1) << 8 | byte(0);
}

bool Fail(std::string *error, const char *why)
{
    if (error)
        *error = why;
    return false;
}

}  // namespace

bool TMoCatalogue::Parse(std::string_view b, std::string *error)
{
    Messages.clear();
    if (b.size() < MoHeaderSize)
        return Fail(error, "file too short for a catalogue header");
    if (b.size() > MoMaxSize)
        return Fail(error, "file too large for a catalogue");
    bool big = false;
    // The magic is tried little-endian, then big-endian; whichever matches fixes the byte order
    // for every later read.
    if (ReadU32(b, 0, false) != MoMagic) {
        if (ReadU32(b, 0, true) != MoMagic)
            return Fail(error, "not a gettext catalogue (bad magic number)");
        big = true;
    }
    const uint32_t revision = ReadU32(b, 4, big);
    // Only the major revision in the upper 16 bits is checked: 0 and 1 pass whatever the minor
    // number.
    if ((revision >> 16) > 1)
        return Fail(error, "unknown catalogue revision");
    // Widened to 64 bits so that count * 8 and the sums below cannot wrap. For example, count
    // 0xFFFFFFFF gives about 34 GB, which fails the size test instead of wrapping to a small
    // number.
    const uint64_t count = ReadU32(b, 8, big);
    const uint64_t originals = ReadU32(b, 12, big);
    const uint64_t translations = ReadU32(b, 16, big);
    // Each table holds count entries of 8 bytes (length, offset), so both must end inside the
    // image; this also keeps every ReadU32 in entry inside b.
    if (originals + count * 8 > b.size() || translations + count * 8 > b.size())
        return Fail(error, "string tables run past the end of the file");

    // Reads the string described by the table entry at 'at'; a string must
    // lie inside the file (its terminating zero is not required).
    const auto entry = [&](uint64_t at, std::string_view &out) {
        const uint64_t length = ReadU32(b, static_cast<std::size_t>(at), big);
        const uint64_t offset = ReadU32(b, static_cast<std::size_t>(at + 4), big);
        // Both values come from 32-bit fields held in 64 bits, so the sum cannot overflow.
        if (offset + length > b.size())
            return false;
        out = b.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
        return true;
    };

    for (uint64_t i = 0; i < count; ++i) {
        std::string_view id, text;
        if (!entry(originals + i * 8, id) || !entry(translations + i * 8, text)) {
            Messages.clear();
            return Fail(error, "a string lies outside the file");
        }
        // Plural entries: "singular\0plural" and "form0\0form1...".
        id = id.substr(0, id.find('\0'));
        text = text.substr(0, text.find('\0'));
        if (id.empty() || text.empty())
            continue;  // the header entry, or an entry without a translation
        // For a duplicate id, try_emplace keeps the first entry and ignores the later ones.
        Messages.try_emplace(std::string(id), text);
    }
    return true;
}

bool TMoCatalogue::LoadFile(const std::string &path, std::string *error)
{
    Messages.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Fail(error, "cannot open the catalogue file");
    std::string bytes;
    char chunk[65536];
    // Also takes the last partial chunk: read fails at end of file, but gcount still reports the
    // bytes it got.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
        // Checked while reading, so an oversized file is abandoned at most one chunk past the cap
        // instead of being read whole.
        if (bytes.size() > MoMaxSize)
            return Fail(error, "file too large for a catalogue");
    }
    // Reaching the end sets eof and fail, which are expected here; only bad marks a read error.
    if (in.bad())
        return Fail(error, "cannot read the catalogue file");
    return Parse(bytes, error);
}

const std::string *TMoCatalogue::Find(std::string_view msgid) const
{
    const auto it = Messages.find(msgid);
    // The pointer points into the map and no longer holds once the map is cleared.
    return it == Messages.end() ? nullptr : &it->second;
}

}  // namespace kiv
