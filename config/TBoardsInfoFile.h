// The board catalogue: what each board type code means, read from KivBoards.brd.
#ifndef KIV_TBOARDSINFOFILE_H
#define KIV_TBOARDSINFOFILE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace kiv {

#pragma pack(push, 1)
struct SBoardInfoFileData {
    char Name[40];
    int32_t TypeCode;
    int32_t LineCount;
    int32_t InputCount;
    uint16_t BoardRelayCount;
    uint16_t ExpansionCount;
    uint8_t CapFlags;
    uint8_t Reserved57[11];
    uint8_t Picture[2048];
    uint8_t Reserved2116[6];
    uint8_t Reserved2122[6];

    static constexpr uint8_t HasServiceProgramFlag = 0x02;
    static constexpr uint8_t UserSelectableFlag = 0x04;
    static constexpr uint8_t AtmSourceFlag = 0x08;
};
#pragma pack(pop)

static_assert(sizeof(SBoardInfoFileData) == 2128);
static_assert(offsetof(SBoardInfoFileData, Name) == 0);
static_assert(offsetof(SBoardInfoFileData, TypeCode) == 40);
static_assert(offsetof(SBoardInfoFileData, LineCount) == 44);
static_assert(offsetof(SBoardInfoFileData, InputCount) == 48);
static_assert(offsetof(SBoardInfoFileData, BoardRelayCount) == 52);
static_assert(offsetof(SBoardInfoFileData, ExpansionCount) == 54);
static_assert(offsetof(SBoardInfoFileData, CapFlags) == 56);
static_assert(offsetof(SBoardInfoFileData, Reserved57) == 57);
static_assert(offsetof(SBoardInfoFileData, Picture) == 68);
static_assert(offsetof(SBoardInfoFileData, Reserved2116) == 2116);
static_assert(offsetof(SBoardInfoFileData, Reserved2122) == 2122);

constexpr size_t BoardRecordSize10 = 2116;
constexpr size_t BoardRecordSize11 = sizeof(SBoardInfoFileData);
constexpr size_t BoardFileHeaderSize = 20;
constexpr size_t BoardPictureSize = sizeof(SBoardInfoFileData::Picture);
inline constexpr char BoardFileMagic10[] = "BoardInfoFile1.0";
inline constexpr char BoardFileMagic11[] = "BoardInfoFile1.1";
constexpr uint32_t BoardFileVersion10 = 0x01000000;
constexpr uint32_t BoardFileVersion11 = 0x01000001;
inline constexpr const char* MsgBoardFileFormat = "Formato file BOARDINFO";
inline constexpr const char* BoardFileName = "KivBoards.brd";

// Fixed codes: the controller's own type, and the map unit (no catalogue entry).
constexpr int ControllerBoardType = 3;
constexpr int MapUnitBoardCode = 254;

// BoardQualifies mask bits.
constexpr int NeedsInputs = 1;
constexpr int NeedsRelays = 2;
constexpr int NeedsLines = 4;

class TBoardsInfoFile {
public:
    std::map<int32_t, SBoardInfoFileData> Boards;
    uint32_t Version = 0;

    // Adds the file's records to Boards. False when the file cannot be opened
    // or its magic is unknown (Boards then untouched). A file that ends early
    // keeps its complete records and still counts as read.
    bool LoadFromFile(const std::string& path);
    // The same over a file image.
    bool LoadFromBytes(std::span<const uint8_t> bytes);

    bool Contains(int code) const;
    int GetInfo(int code, SBoardInfoFileData& out) const;
    std::string TypeName(int code) const;
    int LineCount(int code) const;
    int InputCount(int code) const;
    int BoardRelayCount(int code) const;
    int ExpansionCount(int code) const;
    bool HasServiceProgram(int code) const;
    bool IsUserSelectable(int code) const;
    bool IsAtmSource(int code) const;
    // The bitmap file bytes of the type's picture (up to the end of its
    // pixels): 0; -1 (bitmap untouched) for an absent code or an unreadable picture.
    int LoadPicture(int code, std::vector<uint8_t>& bitmap) const;
    bool BoardQualifies(int code, int mask) const;

private:
    const SBoardInfoFileData* Find(int code) const;
    template <class Read>
    bool Load(Read&& read);
};

}  // namespace kiv

#endif
