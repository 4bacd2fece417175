// Request codes of the controller's application protocol and the sizes of
// their answers; shared by the program's request class and the simulator.
#ifndef KIV_CTRLPROTOCOL_H
#define KIV_CTRLPROTOCOL_H

#include <cstdint>

namespace kiv {

enum TCtrlCode : uint8_t {
    ccReadStatus = 0x40,
    ccReadVersion = 0x22,
    ccLogin = 0x23,
    ccSetOnline = 0x29,
    ccRelay = 0x5A,
    ccServiceMode = 0x5C,
    ccForceAcquisition = 0x60,
    ccReadHeader = 0x53,
    ccWriteHeader = 0x52,
    ccReadDevice = 0x5D,
    ccWriteDevice = 0x5E,
    ccReadRelay = 0x62,
    ccWriteRelay = 0x63,
    ccStoreConfig = 0x55,
    ccReadUnitStatus = 0x46,
    ccReadEvent = 0x9D,
    ccAckEvent = 0x9C,
    ccReadChange = 0x59,
    ccAckChange = 0x65,
    ccSetIo = 0x9E,
    ccRefreshSignals = 0x9F,
    ccReadClock = 0x4A,
    ccWriteClock = 0x44,
    ccSetSecurityLevel = 0x24,
    ccHistoryInfo = 0x48,
    ccHistoryRecord = 0x45,
    ccClearHistory = 0x47,
    ccFirmwareBegin = 0x43,
    ccFirmwareBlock = 0x41,
    ccFirmwareCheck = 0x56,
    ccFirmwareEnd = 0x58,
};

// Protocol byte and frame mode of every request the program sends.
constexpr uint8_t CtrlProt = 0x80;
constexpr uint8_t CtrlFrameMode = 2;

// Longest password sent by the log-on request.
constexpr int LoginMaxChars = 20;
// Answer sizes.
constexpr int StatusAnswerSize = 55;
constexpr int VersionAnswerSize = 4;
constexpr int UnitStatusAnswerSize = 44;
constexpr int EventSize = 15;
constexpr int ChangeSize = 25;
constexpr int RelayEntrySize = 127;
constexpr int HeaderShortAnswer = 22;
constexpr int HeaderAnswer = 64;
constexpr int HeaderLongAnswer = 94;
constexpr int SecurityLevelSize = 7;
constexpr int HistoryHeaderSize = 7;
constexpr int FirmwareCheckSize = 24;

// Controller phases reported in the status.
enum TCtrlPhase : uint16_t {
    phRelaying = 2,
    phWatching = 3,
    phService = 4,
};

// Event hand-shake values of EventFlag and ChangeFlag.
constexpr uint8_t FlagWaiting = 2;
constexpr uint8_t FlagRead = 3;

}  // namespace kiv

#endif
