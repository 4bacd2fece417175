// Readable fields of a request, for the request log of the control channel.
#include <cstdio>
#include <cstring>
#include <sstream>

#include "CtrlProtocol.h"
#include "LittleEndian.h"
#include "SimController.h"

namespace kivsim {

using namespace kiv;

namespace {

// Gives nullptr for codes it does not know, so CommandText can print them in hex.
const char* CommandName(uint8_t cmd)
{
    switch (cmd) {
    case ccReadStatus: return "ReadStatus";
    case ccReadVersion: return "ReadVersion";
    case ccLogin: return "Login";
    case ccSetOnline: return "SetOnline";
    case ccRelay: return "Relay";
    case ccServiceMode: return "ServiceMode";
    case ccForceAcquisition: return "ForceAcquisition";
    case ccReadHeader: return "ReadHeader";
    case ccWriteHeader: return "WriteHeader";
    case ccReadDevice: return "ReadDevice";
    case ccWriteDevice: return "WriteDevice";
    case ccReadRelay: return "ReadRelay";
    case ccWriteRelay: return "WriteRelay";
    case ccStoreConfig: return "StoreConfig";
    case ccReadUnitStatus: return "ReadUnitStatus";
    case ccReadEvent: return "ReadEvent";
    case ccAckEvent: return "AckEvent";
    case ccReadChange: return "ReadChange";
    case ccAckChange: return "AckChange";
    case ccSetIo: return "SetIo";
    case ccRefreshSignals: return "RefreshSignals";
    case ccReadClock: return "ReadClock";
    case ccWriteClock: return "WriteClock";
    case ccSetSecurityLevel: return "SetSecurityLevel";
    case ccHistoryInfo: return "HistoryInfo";
    case ccHistoryRecord: return "HistoryRecord";
    case ccClearHistory: return "ClearHistory";
    case ccFirmwareBegin: return "FirmwareBegin";
    case ccFirmwareBlock: return "FirmwareBlock";
    case ccFirmwareCheck: return "FirmwareCheck";
    case ccFirmwareEnd: return "FirmwareEnd";
    default: return nullptr;
    }
}

std::string Hex(unsigned v, int digits)
{
    char text[16];
    // The width pads with zeros, e.g. Hex(0x2A, 4) gives "0x002A".
    std::snprintf(text, sizeof text, "0x%0*X", digits, v);
    return text;
}

// Printable text of a field, quoted; other bytes as \xNN.
std::string Quoted(const uint8_t* p, size_t n)
{
    std::string out = "\"";
    // Stops at the first zero byte as well as after n bytes; quote and backslash are escaped too,
    // so the quoted text stays unambiguous.
    for (size_t i = 0; i < n && p[i]; ++i) {
        if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '"' && p[i] != '\\') {
            out += static_cast<char>(p[i]);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", p[i]);
            out += esc;
        }
    }
    return out + "\"";
}

std::string Serial(const uint8_t* p)
{
    TSerialNumber sn;
    // The raw request bytes are copied into the struct instead of being read through a cast
    // pointer.
    std::memcpy(&sn, p, sizeof sn);
    return FormatSerialNumber(sn);
}

std::string EventFields(const uint8_t* p)
{
    TSignalEvent ev;
    std::memcpy(&ev, p, sizeof ev);
    std::ostringstream out;
    out << "unit=" << FormatSerialNumber(ev.SerialNumber) << " line=" << int(ev.Line) << " kind=" << int(ev.Kind())
        << (ev.DataEvent() ? " data" : "") << " level=" << int(ev.Level());
    // Only data events carry a mask and a state, each a little-endian 16-bit value at the start of
    // Data.
    if (ev.DataEvent())
        out << " mask=" << Hex(unsigned(GetLe16(ev.Data)), 4)
            << " state=" << Hex(unsigned(GetLe16(ev.Data + 2)), 4);
    return out.str();
}

}  // namespace

std::string CommandText(uint8_t cmd)
{
    const char* name = CommandName(cmd);
    // Unknown codes come back as two hex digits, e.g. 0x7E.
    return name ? name : Hex(cmd, 2);
}

// Turns a request's data into key=value text for the log; a request whose length is not what its
// command needs gets a "(length L, expected N)" note and no fields.
std::string DescribeRequest(const SLinkMsg& r, FirmwareVersion version)
{
    const uint8_t* d = r.Data;
    const int len = r.Len;
    std::ostringstream out;
    // Exact length check; it writes the mismatch note itself, so each case only prints on success.
    auto need = [&](int n) {
        if (len == n)
            return true;
        out << "(length " << len << ", expected " << n << ")";
        return false;
    };
    switch (r.Cmd) {
    case ccLogin: {
        // The password is shown up to LoginMaxChars plus one bytes, ending earlier at a zero byte.
        const int n = std::min(len, LoginMaxChars + 1);
        out << "password=" << Quoted(d, static_cast<size_t>(n));
        break;
    }
    case ccSetOnline:
        if (need(1))
            out << "open=" << int(d[0]);
        break;
    case ccRelay:
        if (need(RelayRequestSize))
            out << "take=" << int(d[0]) << " unit=" << Serial(d + 1);
        break;
    case ccServiceMode:
        if (need(1))
            out << "enter=" << int(d[0]);
        break;
    case ccWriteHeader:
        if (need(NetConfigHeaderSize)) {
            TNetConfig h;
            std::memcpy(&h, d, NetConfigHeaderSize);
            // The count is read from the copied header, while password and name are quoted
            // straight from the request at offsets 22 and 34, 11 bytes each.
            out << "devices=" << h.NumOfDevices << " password=" << Quoted(d + 22, 11)
                << " name=" << Quoted(d + 34, 11) << " flags=" << Hex(h.Flags, 8) << " rings=" << int(h.Rings);
        }
        break;
    case ccReadDevice:
    case ccReadUnitStatus:
        if (need(1))
            out << (r.Cmd == ccReadDevice ? "index=" : "unit=") << int(d[0]);
        break;
    case ccWriteDevice:
        // One index byte comes before the device entry, whose size depends on the firmware
        // version; extra and options appear only when the request reaches past byte 20 or 21.
        if (need(DeviceEntrySize(version) + 1)) {
            out << "index=" << int(d[0]) << " type=" << int(d[1]) << " serial=" << Serial(d + 2)
                << " name=" << Quoted(d + 9, 11);
            if (len > 20)
                out << " extra=" << int(d[20]);
            if (len > 21)
                out << " options=" << int(d[21]);
        }
        break;
    case ccReadRelay:
        if (need(2))
            out << "index=" << GetLe16(d);
        break;
    case ccWriteRelay:
        if (need(2 + RelayEntrySize)) {
            int signals = 0;
            // Signal slots are 7 bytes apart from offset 6, after the 2-byte index and the relay's
            // first 4 bytes; a slot whose unit byte is not UnitFree counts as used.
            for (int s = 0; s < SignalsPerRelay; ++s)
                signals += d[2 + 4 + 7 * s] != UnitFree;
            out << "index=" << GetLe16(d) << " board=" << int(d[2])
                << " bits=" << Hex(unsigned(GetLe16(d + 3)), 4) << " time=" << int(d[5])
                << " signals=" << signals << " name=" << Quoted(d + 2 + 116, 11);
        }
        break;
    case ccAckEvent:
    case ccSetIo:
        if (need(EventSize))
            out << EventFields(d);
        break;
    case ccAckChange:
        if (need(ChangeSize))
            out << "unit=" << GetLe16(d + 1) << " kind=" << GetLe16(d + 3) << " atm=" << int(d[5])
                << " level=" << int(d[7]) << " code=" << int(d[8]);
        break;
    case ccWriteClock:
        if (need(4))
            out << "seconds=" << GetLe32(d);
        break;
    case ccSetSecurityLevel:
        if (need(SecurityLevelSize))
            out << "tag=" << int(d[0]) << " source=" << int(d[2]) << " level=" << int16_t(GetLe16(d + 3));
        break;
    case ccFirmwareBegin:
        if (need(3))
            out << "blocks=" << GetLe16(d) << " size=" << int(d[2]);
        break;
    case ccFirmwareBlock:
        // Firmware blocks have no fixed length; only the index and the count of bytes after it are
        // shown.
        if (len >= 2)
            out << "index=" << GetLe16(d) << " bytes=" << len - 2;
        else
            out << "(length " << len << ")";
        break;
    default:
        // Commands without a layout here show only a non-zero length.
        if (len)
            out << "len=" << len;
        break;
    }
    return out.str();
}

}  // namespace kivsim
