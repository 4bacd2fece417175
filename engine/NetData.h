// Records of the network data model: packed byte-exact, little-endian, as they
// travel to and from the controller and configuration files.
#ifndef KIV_NETDATA_H
#define KIV_NETDATA_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kiv {

static_assert(std::endian::native == std::endian::little, "records are stored in host order and must be little-endian");

class TBoardsInfoFile;

constexpr int MaxDevices = 200;
constexpr int MaxRelays = 256;
constexpr int OldRelayCount = 170;
constexpr int SignalsPerRelay = 16;
constexpr int NetConfigHeaderSize = 64;

// Owner (`Board`) and source (`Source`) codes that are not device indices.
constexpr uint8_t UnitMap = 253;
constexpr uint8_t UnitController = 254;
constexpr uint8_t UnitFree = 255;
// `Extra` of a device that takes no part in weather routing.
constexpr uint8_t AtmNone = 200;

#pragma pack(push, 1)

struct TSerialNumber {
    uint32_t Low;
    uint16_t Mid;
    uint8_t High;

    bool IsZero() const { return Low == 0 && Mid == 0 && High == 0; }
    friend bool operator==(const TSerialNumber& a, const TSerialNumber& b)
    {
        return a.Low == b.Low && a.Mid == b.Mid && a.High == b.High;
    }
};

struct TDeviceEntry {
    uint8_t BoardType;
    TSerialNumber SerialNumber;
    char Name[11];
    uint8_t Extra;
    uint8_t Options;

    static constexpr uint8_t OptDisabled = 0x01;
    bool Disabled() const { return (Options & OptDisabled) != 0; }
};

struct TSignalSlot {
    uint8_t Source;
    uint8_t Line;
    uint8_t SigFlags;
    uint16_t InputMask;
    uint16_t StateMask;

    bool IsFree() const { return Source == UnitFree; }
    uint8_t Kind() const { return SigFlags & 0x07; }
    bool IsIoSignal() const { return (SigFlags & 0x08) != 0; }
    uint8_t Level() const { return SigFlags >> 4; }
};

struct TRelayEntry {
    uint8_t Board;
    uint16_t RelayBits;  // ReleIndex 0-3, ReleBoard 4-9, Polarity 10, Timed 11
    uint8_t Time;
    TSignalSlot Signals[SignalsPerRelay];
    char Name[11];

    static constexpr uint16_t IndexMask = 0x000F;
    static constexpr uint16_t BoardMask = 0x03F0;
    static constexpr uint16_t PolarityBit = 0x0400;
    static constexpr uint16_t TimedBit = 0x0800;
    static constexpr uint16_t UsedBits = 0x0FFF;

    bool IsFree() const { return Board == UnitFree; }
    uint8_t ReleIndex() const { return RelayBits & IndexMask; }
    uint8_t ReleBoard() const { return (RelayBits & BoardMask) >> 4; }
    bool Polarity() const { return (RelayBits & PolarityBit) != 0; }
    bool Timed() const { return (RelayBits & TimedBit) != 0; }
    // The relay's address on its unit: ReleIndex and ReleBoard together.
    uint16_t Address() const { return RelayBits & (IndexMask | BoardMask); }
};

struct TNetConfig {
    char Phone[15];
    uint8_t Pulse;
    uint32_t Flags;
    uint16_t NumOfDevices;
    char Password[11];
    uint8_t Reserved33;
    char Name[11];
    uint8_t Reserved45;
    uint8_t Rings;
    uint8_t Reserved47[17];
    TDeviceEntry Devices[MaxDevices];
    TRelayEntry Relays[MaxRelays];
    uint8_t Reserved36776;

    static constexpr uint32_t ModemCanCall = 0x01;
    static constexpr uint32_t ModemCanAnswer = 0x02;
};

struct TSignalEvent {
    TSerialNumber SerialNumber;
    uint8_t Line;
    uint8_t EvFlags;
    uint8_t Data[6];

    uint8_t Kind() const { return EvFlags & 0x07; }
    bool DataEvent() const { return (EvFlags & 0x08) != 0; }
    uint8_t Level() const { return EvFlags >> 4; }
    // An all-zero serial number or Kind 0 is no event.
    bool IsEvent() const { return !SerialNumber.IsZero() && Kind() != 0; }
    bool IsTextFragment() const { return DataEvent() && Kind() == 1 && Line == 255; }
    // The characters of a text fragment (at most 6); empty for other events.
    std::string FragmentText() const;
};

struct TCtrlStatus {
    uint8_t Tag;
    uint32_t IoState;
    uint8_t Reserved5[4];
    uint16_t Phase;
    uint8_t EventFlag;
    uint8_t Reserved12;
    TSignalEvent LastEvent;
    uint8_t Reserved28[6];
    uint8_t MemoryPercent;
    uint32_t MemoryBytes;
    uint8_t ChangeFlag;
    uint8_t Reserved40[8];
    TSerialNumber CtrlSerial;

    static constexpr uint8_t FormatTag = 3;
    // input 1..8: bit clear = active
    bool InputActive(int input) const { return input >= 1 && input <= 8 && !(IoState & (1u << (input - 1))); }
    // relay 1..5: set = energised
    bool RelayOn(int relay) const { return relay >= 1 && relay <= 5 && (IoState & (1u << (15 + relay))); }
    // open-collector output 1..4: set = on
    bool OutputOn(int output) const { return output >= 1 && output <= 4 && (IoState & (1u << (23 + output))); }
};

struct TUnitStatus {
    TSerialNumber SerialNumber;
    uint8_t Present;
    uint8_t Reserved8[4];
    uint32_t AlarmBits;
    uint32_t TamperBits;
    uint32_t FaultBits;
    uint32_t GoodCount;
    uint32_t ErrorCount;
    uint8_t Reserved32[12];
};

struct TChangesMsg {
    uint8_t Reserved0;
    uint16_t Unit;
    uint16_t MsgKind;
    uint8_t AtmFlags;
    uint8_t Reserved6;
    uint8_t LevelValue;
    uint8_t CodeValue;
    uint8_t Reserved9[16];

    static constexpr uint16_t KindSecurityLevel = 1;
    static constexpr uint16_t KindWeather = 2;
    static constexpr uint8_t AtmRain = 0x01;
    static constexpr uint8_t AtmWind = 0x02;
    bool IsMessage() const { return MsgKind != 0; }
};

#pragma pack(pop)

// Sizes and offsets are an interface with the controller and with files.
static_assert(sizeof(TSerialNumber) == 7);
static_assert(offsetof(TSerialNumber, Low) == 0 && offsetof(TSerialNumber, Mid) == 4 && offsetof(TSerialNumber, High) == 6);

static_assert(sizeof(TDeviceEntry) == 21);
static_assert(offsetof(TDeviceEntry, BoardType) == 0);
static_assert(offsetof(TDeviceEntry, SerialNumber) == 1);
static_assert(offsetof(TDeviceEntry, Name) == 8);
static_assert(offsetof(TDeviceEntry, Extra) == 19);
static_assert(offsetof(TDeviceEntry, Options) == 20);

static_assert(sizeof(TSignalSlot) == 7);
static_assert(offsetof(TSignalSlot, Source) == 0 && offsetof(TSignalSlot, Line) == 1 && offsetof(TSignalSlot, SigFlags) == 2);
static_assert(offsetof(TSignalSlot, InputMask) == 3 && offsetof(TSignalSlot, StateMask) == 5);

static_assert(sizeof(TRelayEntry) == 127);
static_assert(offsetof(TRelayEntry, Board) == 0);
static_assert(offsetof(TRelayEntry, RelayBits) == 1);
static_assert(offsetof(TRelayEntry, Time) == 3);
static_assert(offsetof(TRelayEntry, Signals) == 4);
static_assert(offsetof(TRelayEntry, Name) == 116);

static_assert(sizeof(TNetConfig) == 36777);
static_assert(offsetof(TNetConfig, Phone) == 0);
static_assert(offsetof(TNetConfig, Pulse) == 15);
static_assert(offsetof(TNetConfig, Flags) == 16);
static_assert(offsetof(TNetConfig, NumOfDevices) == 20);
static_assert(offsetof(TNetConfig, Password) == 22);
static_assert(offsetof(TNetConfig, Reserved33) == 33);
static_assert(offsetof(TNetConfig, Name) == 34);
static_assert(offsetof(TNetConfig, Reserved45) == 45);
static_assert(offsetof(TNetConfig, Rings) == 46);
static_assert(offsetof(TNetConfig, Reserved47) == 47);
static_assert(offsetof(TNetConfig, Devices) == NetConfigHeaderSize);
static_assert(offsetof(TNetConfig, Relays) == 4264);
static_assert(offsetof(TNetConfig, Reserved36776) == 36776);

static_assert(sizeof(TSignalEvent) == 15);
static_assert(offsetof(TSignalEvent, SerialNumber) == 0 && offsetof(TSignalEvent, Line) == 7);
static_assert(offsetof(TSignalEvent, EvFlags) == 8 && offsetof(TSignalEvent, Data) == 9);

static_assert(sizeof(TCtrlStatus) == 55);
static_assert(offsetof(TCtrlStatus, Tag) == 0);
static_assert(offsetof(TCtrlStatus, IoState) == 1);
static_assert(offsetof(TCtrlStatus, Reserved5) == 5);
static_assert(offsetof(TCtrlStatus, Phase) == 9);
static_assert(offsetof(TCtrlStatus, EventFlag) == 11);
static_assert(offsetof(TCtrlStatus, Reserved12) == 12);
static_assert(offsetof(TCtrlStatus, LastEvent) == 13);
static_assert(offsetof(TCtrlStatus, Reserved28) == 28);
static_assert(offsetof(TCtrlStatus, MemoryPercent) == 34);
static_assert(offsetof(TCtrlStatus, MemoryBytes) == 35);
static_assert(offsetof(TCtrlStatus, ChangeFlag) == 39);
static_assert(offsetof(TCtrlStatus, Reserved40) == 40);
static_assert(offsetof(TCtrlStatus, CtrlSerial) == 48);

static_assert(sizeof(TUnitStatus) == 44);
static_assert(offsetof(TUnitStatus, SerialNumber) == 0);
static_assert(offsetof(TUnitStatus, Present) == 7);
static_assert(offsetof(TUnitStatus, Reserved8) == 8);
static_assert(offsetof(TUnitStatus, AlarmBits) == 12);
static_assert(offsetof(TUnitStatus, TamperBits) == 16);
static_assert(offsetof(TUnitStatus, FaultBits) == 20);
static_assert(offsetof(TUnitStatus, GoodCount) == 24);
static_assert(offsetof(TUnitStatus, ErrorCount) == 28);
static_assert(offsetof(TUnitStatus, Reserved32) == 32);

static_assert(sizeof(TChangesMsg) == 25);
static_assert(offsetof(TChangesMsg, Unit) == 1);
static_assert(offsetof(TChangesMsg, MsgKind) == 3);
static_assert(offsetof(TChangesMsg, AtmFlags) == 5);
static_assert(offsetof(TChangesMsg, LevelValue) == 7);
static_assert(offsetof(TChangesMsg, CodeValue) == 8);
static_assert(offsetof(TChangesMsg, Reserved9) == 9);

// Pseudo serial numbers of units without a device entry.
inline constexpr TSerialNumber ControllerSerial{0x000000FF, 0x00FF, 0xFF};
inline constexpr TSerialNumber KivMapSerial{0, 0, 0xFE};

// Signal and event kinds.
enum : uint8_t {
    KindAlarmRestore = 1,
    KindTamperRestore = 2,
    KindFaultRestore = 3,
    KindAlarm = 4,
    KindTamper = 5,
    KindFault = 6,
};
enum : uint8_t {
    DataKindBlock = 1,
    DataKindOutputs = 2,
    DataKindInputs = 3,
    DataKindOutputState = 4,
};
// SigFlags bit 3: I/O signal; Kind 3 of an I/O signal: digital inputs.
constexpr uint8_t SigIoFlag = 0x08;
constexpr uint8_t SigKindInputs = 3;

// Firmware versions at which behaviour changes.
using FirmwareVersion = uint32_t;
constexpr FirmwareVersion FwRelays256 = 0x03000301;   // 256 relay entries, change messages
constexpr FirmwareVersion FwDevice20 = 0x03000400;    // 20-byte device entries (Extra)
constexpr FirmwareVersion FwDevice21 = 0x03000600;    // 21-byte device entries (Options)
constexpr FirmwareVersion FwBitErrorsAfter = 0x03000700;

std::string FormatFirmwareVersion(FirmwareVersion version);
int RelayCount(FirmwareVersion version);
inline bool HasChangeMessages(FirmwareVersion version) { return version >= FwRelays256; }
inline bool HasAtmRouting(FirmwareVersion version) { return version >= FwDevice20; }
inline bool ShowsBitErrors(FirmwareVersion version) { return version > FwBitErrorsAfter; }
// Bytes of a device entry on the wire for this version: 19, 20 or 21.
int DeviceEntrySize(FirmwareVersion version);

// Serial number text: 18 characters in dotted groups, e.g. 1A.2B3.C4D.5E6.F70.
std::string FormatSerialNumber(const TSerialNumber& sn);
// True when the text holds exactly 14 hexadecimal digits (anything else is
// dropped); sn is filled only then.
bool ParseSerialNumber(std::string_view text, TSerialNumber& sn);

// Text of a fixed-width field: up to the first zero byte or the whole width.
std::string FixedText(const char* field, size_t width);
// Writes at most maxChars characters and zero-fills the rest of the field.
void SetFixedText(char* field, size_t width, std::string_view text, size_t maxChars);

std::string PasswordText(const TNetConfig& cfg);
// Up to 11 characters; an 11-character password ends in the reserved byte 33.
void SetPassword(TNetConfig& cfg, std::string_view password);

void SetDefaults(TNetConfig& cfg);
// Frees relay entry index (0..255); false and nothing changed when out of range.
bool ClearRelay(TNetConfig& cfg, int index);
// The number of device entries in use, never above the table's 200.
int UsedDeviceCount(const TNetConfig& cfg);

// Index of the first of the first `limit` device entries with this serial number, or -1.
int FindDevice(const TNetConfig& cfg, const TSerialNumber& sn, int limit = MaxDevices);

// Name of a device, in UTF-8; unnamed devices are shown by their type name
// from the catalogue.
std::string DeviceDisplayName(const TDeviceEntry& entry, bool withSerial, const TBoardsInfoFile& boards);

// Name of the unit with this serial number, in UTF-8: the controller's name
// (or "Controller" and its serial number), a device in use by
// DeviceDisplayName with its serial number, or empty for any other serial.
std::string UnitDisplayName(const TNetConfig& cfg, const TSerialNumber& controllerSerial,
                            const TSerialNumber& serial, const TBoardsInfoFile& boards);

// Untranslated name of a controller phase; empty for unknown phases.
std::string PhaseName(int phase);

// Error ratio of one unit.
double UnitBer(const TUnitStatus& status);

enum class TUnitState { Normal, Alarm, Tamper, Fault, Absent, Disabled };
// State shown for a unit: first match of disabled, absent, fault, tamper, alarm.
TUnitState UnitDisplayState(bool disabled, const TUnitStatus& status);

}  // namespace kiv

#endif
