// The readable source of the board catalogue (data/boards/) and how it turns
// into a KivBoards.brd image.
#ifndef KIV_BOARDSOURCE_H
#define KIV_BOARDSOURCE_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "TBoardsInfoFile.h"

namespace kiv {

struct TBoardSourceEntry {
    int Code = -1;
    std::string Name;
    int Lines = 0;
    int Inputs = 0;
    int Relays = 0;
    int Expansions = 0;
    uint8_t Flags = 0;     // CapFlags bits
    std::string Picture;   // file name, relative to the source's folder
    int SourceLine = 0;    // line of the entry's [board] header
};

struct TPixelMap {
    int Width = 0;
    int Height = 0;
    std::vector<uint32_t> Palette;  // 0xRRGGBB
    std::vector<uint8_t> Indices;   // top row first
};

// Limits the catalogue's readers rely on.
constexpr int MaxCatalogueCodes = 100;  // the main window pictures codes 0..99
constexpr int MaxServiceCode = 39;      // the service program table has 40 rows
constexpr int MaxBoardLines = 255;      // Line is one byte
constexpr int MaxBoardInputs = 16;      // InputMask has 16 bits
constexpr int MaxBoardRelays = 16;      // ReleIndex has 4 bits
constexpr int MaxBoardExpansions = 16;  // the relay dialog offers 0..16
constexpr int MaxPictureSide = 64;

// Errors come back as "name:line: text".
bool ParseBoardSource(std::string_view text, const std::string& fileName, std::vector<TBoardSourceEntry>& entries,
                      std::vector<std::string>& errors);
// Whole-catalogue rules: codes 0..n-1 without gaps or repeats, the controller
// type among them, service programs only below the service table's end.
bool CheckCatalogue(const std::vector<TBoardSourceEntry>& entries, const std::string& fileName,
                    std::vector<std::string>& errors);

bool ParsePixelMap(std::string_view text, const std::string& fileName, TPixelMap& map, std::vector<std::string>& errors);
// A bitmap file of the map; empty when it does not fit the record's picture field.
std::vector<uint8_t> PixelMapToBmp(const TPixelMap& map);

bool MakeBoardRecord(const TBoardSourceEntry& entry, std::span<const uint8_t> picture, SBoardInfoFileData& record,
                     std::string& error);

// The catalogue file image in format version 1.0 or 1.1 (BoardFileVersion10/11).
std::vector<uint8_t> WriteBoardsFile(const std::vector<SBoardInfoFileData>& records, uint32_t version);

// Reads the source file and its pictures and builds the file image.
bool BuildBoardsFile(const std::string& sourcePath, uint32_t version, std::vector<uint8_t>& image,
                     std::vector<std::string>& errors);

}  // namespace kiv

#endif
