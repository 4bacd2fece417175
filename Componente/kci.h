// KivCoInt13: the link library's public interface.
//
// One connection per process: every function works on the connection that
// kciCreateNewConnection made (there is no handle).
//
// Errors. Most functions report through 0/1 results. Some raise instead, and
// they do so as a C++ exception of type std::runtime_error (catch it as
// std::exception and read what()):
//   kciCreateNewConnection: "Bad device" (unknown LinkKind), "Bad codec"
//     (no codec, or no cipher key for kinds 4 and 5), and for the serial
//     kinds "CAN NOT OPEN THE COM PORT" / "Invalid Handler for event".
//     No connection is left in place when it raises.
//   kciResumeConnection: for a serial line (kind 1) whose port cannot be
//     opened again, "CAN NOT OPEN THE COM PORT"; the connection stays
//     suspended.
//   kciDatagramRequest, kciRequest, kciGetNotifyError, kciSetUnsyncNotifyError,
//   kciSetUnsyncNotifyRx, kciGetNotifyRx, kciCheckSynchronize:
//     always "Obsolete function".
// Callers that cannot take exceptions must not call those functions.
//
// Both records are byte-exact, little-endian and packed; the library copies
// what it needs and keeps no pointer to them.
#ifndef KIV_KCI_H
#define KIV_KCI_H

#include <stddef.h>
#include <stdint.h>

#if defined(KIV_BUILDING_KCI)
#define KCI_API __attribute__((visibility("default")))
#else
#define KCI_API
#endif

#pragma pack(push, 1)

// Connection parameters. Text fields end at a zero byte or at their width.
typedef struct SLinkParams {
    int32_t ComPort;        // 0   serial port number n (COMn)
    int32_t BaudRate;       // 4
    int32_t DataBits;       // 8
    int32_t Parity;         // 12  low byte: 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t ModemUse;       // 16  1 dial out, 2 answer
    uint8_t PulseDial;      // 17
    char PhoneNumber[99];   // 18
    uint8_t ConnectWait;    // 117 seconds, 0 = 90
    char InitString[100];   // 118
    char HostName[100];     // 218
    uint8_t HostNameEnd;    // 318 always 0
    uint8_t Reserved1[99];  // 319 not read
    int32_t HostPort;       // 418
    uint8_t Reserved2[98];  // 422 not read
    uint16_t Spare;         // 520
    uint8_t LinkKind;       // 522 1 COM, 2 modem, 3 TCP, 4 enciphered TCP, 5 enciphered UDP
} SLinkParams;

// One request or one answer.
typedef struct SLinkMsg {
    uint8_t Cmd;        // 0
    uint8_t Data[231];  // 1
    uint8_t Prot;       // 232 bits 0-2 sequence, bit 4 acknowledgement
    uint8_t Unused[3];  // 233
    uint8_t Flags;      // 236 bits 0-2 frame mode
    uint8_t Len;        // 237 data bytes in Data
    uint32_t RxTime;    // 238 tick at which an enciphered answer was deciphered
} SLinkMsg;

#pragma pack(pop)

enum {
    lkCom = 1,
    lkModem = 2,
    lkTcp = 3,
    lkBfTcp = 4,
    lkBfUdp = 5,
};

#ifdef __cplusplus
static_assert(sizeof(SLinkParams) == 523, "SLinkParams is 523 bytes");
static_assert(offsetof(SLinkParams, ComPort) == 0);
static_assert(offsetof(SLinkParams, BaudRate) == 4);
static_assert(offsetof(SLinkParams, DataBits) == 8);
static_assert(offsetof(SLinkParams, Parity) == 12);
static_assert(offsetof(SLinkParams, ModemUse) == 16);
static_assert(offsetof(SLinkParams, PulseDial) == 17);
static_assert(offsetof(SLinkParams, PhoneNumber) == 18);
static_assert(offsetof(SLinkParams, ConnectWait) == 117);
static_assert(offsetof(SLinkParams, InitString) == 118);
static_assert(offsetof(SLinkParams, HostName) == 218);
static_assert(offsetof(SLinkParams, HostNameEnd) == 318);
static_assert(offsetof(SLinkParams, Reserved1) == 319);
static_assert(offsetof(SLinkParams, HostPort) == 418);
static_assert(offsetof(SLinkParams, Reserved2) == 422);
static_assert(offsetof(SLinkParams, Spare) == 520);
static_assert(offsetof(SLinkParams, LinkKind) == 522);

static_assert(sizeof(SLinkMsg) == 242, "SLinkMsg is 242 bytes");
static_assert(offsetof(SLinkMsg, Cmd) == 0);
static_assert(offsetof(SLinkMsg, Data) == 1);
static_assert(offsetof(SLinkMsg, Prot) == 232);
static_assert(offsetof(SLinkMsg, Unused) == 233);
static_assert(offsetof(SLinkMsg, Flags) == 236);
static_assert(offsetof(SLinkMsg, Len) == 237);
static_assert(offsetof(SLinkMsg, RxTime) == 238);

extern "C" {
#endif

KCI_API int32_t kciCreateNewConnection(const SLinkParams* params);
KCI_API void kciDeleteConnection(void);
KCI_API void kciSetProtocol(int32_t protocol);
KCI_API int32_t kciWaitToConnect(int32_t timeoutMs);
KCI_API int32_t kciIsConnected(void);
KCI_API int32_t kciIsValid(void);
KCI_API int32_t kciIsBusy(void);
KCI_API uint8_t kciConnectedRequest(SLinkMsg* request, SLinkMsg* answer);
KCI_API void kciDatagramRequest(void);
KCI_API void kciRequest(void);
KCI_API void kciSuspendConnection(void);
KCI_API void kciResumeConnection(void);
// The notification values are accepted and ignored; the library never calls back.
KCI_API void kciSetNotifyError(intptr_t code, intptr_t data);
KCI_API void kciSetNotifyRx(intptr_t code, intptr_t data);
KCI_API void kciGetNotifyError(void);
KCI_API void kciSetUnsyncNotifyError(void);
KCI_API void kciSetUnsyncNotifyRx(void);
KCI_API void kciGetNotifyRx(void);
KCI_API void kciCheckSynchronize(void);
// A negative time-out cancels: the exchange under way ends at its next read
// (within about 100 ms) without further attempts, every later exchange
// fails at once and kciWaitToConnect returns, until a time-out of 0 or more
// is set again, which also ends the cancel. The time-out in force is kept.
KCI_API void kciSetTxTimeout(int32_t timeoutMs);
KCI_API int32_t kciGetTxTimeout(void);
KCI_API void kciSetLog(const char* path, int32_t level);
KCI_API void kciLog(int32_t level, const char* text);

#ifdef __cplusplus
}
#endif

#endif
