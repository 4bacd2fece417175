/*
 * Frames link messages for the serial, modem and plain TCP links and takes them apart again one
 * byte at a time. Encode builds a whole frame in the caller's buffer through TFrameWriter, which
 * stuffs body bytes and keeps the running sum that the check byte cancels. Decode pushes each
 * received byte through the Feed state machine. Its fields persist across calls, so a frame may
 * arrive split over many reads. Reset only returns it to stIdle, where the work fields are cleared
 * on the next byte.
 */
#include "TKivComCodec.h"

#include <cstdio>
#include <cstring>

#include "LinkLog.h"

namespace kiv {

namespace {

constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t DLE = 0x10;
constexpr uint8_t EXT = 0xFF;
// The length byte counts Cmd plus the data, so a decoded frame carries at most 230 data bytes.
constexpr uint32_t MaxBody = 231;

// Writes frame bytes into a bounded buffer; once a byte does not fit the
// writer stays failed.
class TFrameWriter {
public:
    TFrameWriter(uint8_t* buffer, int size) : Buf(buffer), Size(size) {}

    // Stores one byte unchanged and unsummed. Past the end it only sets Failed, and Pos stays at
    // Size.
    void Raw(uint8_t b)
    {
        if (Pos >= Size) {
            Failed = true;
            return;
        }
        Buf[Pos++] = b;
    }
    // A body byte: stuffed when it could be taken for a control byte, and
    // summed together with its stuffing byte.
    void Stuffed(uint8_t b)
    {
        if (b == STX || b == ETX || b == DLE) {
            Raw(DLE);
            Sum += DLE;
        }
        Raw(b);
        Sum += b;
    }

    uint8_t Sum = 0;
    bool Failed = false;
    int Pos = 0;

private:
    uint8_t* Buf;
    int Size;
};

}  // namespace

int TKivComCodec::Encode(const SLinkMsg& message, uint8_t* buffer, int size)
{
    if (LogWants(15)) {
        char text[64];
        std::snprintf(text, sizeof text, "TKivComCodec::Encode Prot: %02X Flags: %02X", message.Prot, message.Flags);
        LogWrite(15, text);
    }
    // The record holds no more data bytes than this.
    if (message.Len > sizeof message.Data)
        return 0;

    // Modes 1 and 2 put FF and Prot before the length. When bit 0x10 of Prot is also set they send
    // an acknowledgement, whose length byte is 0 and which has no Cmd byte.
    const int mode = message.Flags & 7;
    const bool extended = mode == 1 || mode == 2;
    const bool ack = extended && (message.Prot & 0x10);

    // A negative size counts as no room, so every write fails and Encode returns 0.
    TFrameWriter w(buffer, size < 0 ? 0 : size);
    // The leading 03 is outside the sum. A decoder waiting in stError also returns to stIdle on
    // it, ready for the 02 that follows.
    w.Raw(ETX);
    w.Raw(STX);
    // The sum starts with the unstuffed 02, as the decoder's does.
    w.Sum = STX;
    if (extended) {
        w.Stuffed(EXT);
        w.Stuffed(message.Prot);
    }
    if (ack) {
        w.Stuffed(0);
    } else {
        w.Stuffed(static_cast<uint8_t>(message.Len + 1));
        w.Stuffed(message.Cmd);
    }
    for (int i = 0; i < message.Len; ++i)
        w.Stuffed(message.Data[i]);
    // The check byte is written raw and brings the sum from 02 through the check byte to 0 modulo
    // 256. Example: Cmd 05 with one data byte 02 gives 03 02 10 02 05 10 02 D5 03; the stuffing
    // bytes are summed, 02+10+02+05+10+02 = 2B, and -2B is D5.
    w.Raw(static_cast<uint8_t>(-w.Sum));
    w.Raw(ETX);
    // Any overflow discards the whole frame, returning 0 rather than a partial length.
    return w.Failed ? 0 : w.Pos;
}

bool TKivComCodec::Decode(const uint8_t* bytes, int count, SLinkMsg& answer)
{
    for (int i = 0; i < count; ++i) {
        // The rest of the chunk is dropped once a frame is complete.
        if (Feed(bytes[i], answer))
            return true;
    }
    return false;
}

void TKivComCodec::Reset() { State = stIdle; }

// A 10 with no escape pending is swallowed, and the byte after it is taken literally, even another
// 10.
bool TKivComCodec::Unescape(uint8_t b)
{
    if (b == DLE && !Escape) {
        Escape = true;
        return false;
    }
    Escape = false;
    return true;
}

void TKivComCodec::Fail(TErrorReason reason)
{
    Error = reason;
    State = stError;
}

bool TKivComCodec::Feed(uint8_t b, SLinkMsg& answer)
{
    // Every byte goes into the sum, stuffing bytes and the check byte included. stIdle overwrites
    // it, so a frame's sum starts at its 02.
    Sum = static_cast<uint8_t>(Sum + b);
    switch (State) {
    // Each byte seen while idle clears the work fields and the answer. Only 02 starts a frame;
    // anything else is skipped.
    case stIdle:
        Stored = 0;
        Remaining = 0;
        Escape = false;
        Sum = b;
        RxProt = 0;
        RxExtended = false;
        std::memset(&answer, 0, sizeof answer);
        if (b == STX)
            State = stStarted;
        break;

    case stStarted:
        if (!Unescape(b))
            break;
        // FF is recognised only as the first byte after 02. A plain length byte must be
        // 1..MaxBody, so 0 or an oversized length ends in stError.
        if (b == EXT) {
            State = stExtended;
        } else if (b >= 1 && b <= MaxBody) {
            Remaining = b;
            RxExtended = false;
            State = stBody;
        } else {
            Fail(erLength);
        }
        break;

    case stExtended:
        if (!Unescape(b))
            break;
        RxProt = b;
        RxExtended = true;
        State = stProt;
        break;

    case stProt:
        if (!Unescape(b))
            break;
        // An extended length byte of 0, as Encode writes for an acknowledgement, also fails here.
        if (b >= 1 && b <= MaxBody) {
            Remaining = b;
            Stored = 0;
            State = stBody;
        } else {
            Fail(erProtLength);
        }
        break;

    case stBody:
        if (!Unescape(b))
            break;
        // Body keeps Cmd followed by the data. Remaining counts down from the length byte and is
        // then reused for the number of bytes stored.
        Body[Stored++] = b;
        if (--Remaining == 0) {
            Remaining = Stored;
            State = stCheck;
        }
        break;

    case stCheck:
        // The check byte is not unescaped. It was already added at the top, so a correct frame
        // leaves Sum at 0.
        if (Sum == 0)
            State = stEnd;
        else
            Fail(erSum);
        break;

    case stEnd:
        // The decoder goes idle whatever byte arrives. Only a closing 03 delivers the frame; any
        // other byte drops it silently.
        Escape = false;
        State = stIdle;
        if (b == ETX) {
            answer.Prot = RxProt;
            // Flags records only whether FF and Prot were present, as mode 1.
            answer.Flags = RxExtended ? 1 : 0;
            answer.Cmd = Body[0];
            answer.Len = static_cast<uint8_t>(Remaining - 1);
            std::memcpy(answer.Data, Body + 1, answer.Len);
            return true;
        }
        break;

    case stError:
        // Skips bytes until an unescaped 03, following 10 escapes so that a stuffed 03 inside a
        // broken frame does not end the skip.
        if (Escape)
            Escape = false;
        else if (b == DLE)
            Escape = true;
        else if (b == ETX)
            State = stIdle;
        break;

    default:
        State = stIdle;
        break;
    }
    return false;
}

}  // namespace kiv
