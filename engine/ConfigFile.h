// Configuration files: one TNetConfig on disk behind a 4-byte magic.
#ifndef KIV_CONFIGFILE_H
#define KIV_CONFIGFILE_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "NetData.h"

namespace kiv {

constexpr uint32_t ConfigMagicCurrent = 0x1A42031A;
constexpr uint32_t ConfigMagicPrevious = 0x1A42021A;  // 20-byte device entries
constexpr uint32_t ConfigMagicFirst = 0x1A42011A;     // 170 relay entries

constexpr size_t ConfigBodyCurrent = 36777;
constexpr size_t ConfigBodyPrevious = 36577;
constexpr size_t ConfigBodyFirst = 25855;
constexpr size_t ConfigFileSize = 4 + ConfigBodyCurrent;

inline constexpr const char* MsgBadFileFormat = "Formato del file errato";

enum class TConfigLayout { Unknown, First, Previous, Current };

// The file image of the current layout; the password is left out.
std::vector<uint8_t> SaveConfigBytes(const TNetConfig& cfg);

// Reads a file image of any known layout into cfg, keeping cfg's password.
// False (cfg unchanged) for an unknown magic, a body shorter than its layout
// or a device count above 200. layout, when given, tells what was recognised.
bool LoadConfigBytes(std::span<const uint8_t> bytes, TNetConfig& cfg, TConfigLayout* layout = nullptr);

// Writes the file (replacing an existing one only once the new one is
// complete); false when creating or writing failed, and, with nothing
// written, for a configuration that loading would refuse.
bool SaveConfigFile(const TNetConfig& cfg, const std::string& fileName);

// False when the file cannot be read or is not a configuration; cfg then unchanged.
bool LoadConfigFile(TNetConfig& cfg, const std::string& fileName);

}  // namespace kiv

#endif
