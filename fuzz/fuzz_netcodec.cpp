// The decoders of the controller's answers, fed a run of answers as learning
// and watching receive them: status, header, device entries, unit status,
// events, change messages, relay entries. Each record must come out of its
// decoder whole or not at all, and what the windows and the CLI take from it
// (device count, bit-error rate, names) must stay in its bounds.
//
// Input: records of [kind][length][length bytes]; the length is cut to what
// is left and to the 231 data bytes an answer can carry.
#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "ConfigFile.h"
#include "FieldText.h"
#include "NetCodec.h"
#include "NetData.h"
#include "TBoardsInfoFile.h"

namespace {

using namespace kiv;

void Require(bool ok)
{
    if (!ok)
        std::abort();
}

constexpr size_t MaxAnswer = 231;
// "Name - 1A.2B3.C4D.5E6.F70": 11 name characters, a separator, 18 serial characters.
constexpr size_t MaxDisplayName = 11 + 3 + 18;

template <class T>
bool Same(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <class T>
bool SameBytes(const T& record, std::span<const uint8_t> wire)
{
    return wire.size() == sizeof(T) && std::memcmp(&record, wire.data(), sizeof(T)) == 0;
}

// A fixed-size record: whole from exactly its size, untouched otherwise.
template <class T>
bool DecodeFixed(std::span<const uint8_t> wire, T& record)
{
    T before;
    std::memset(&before, 0xA5, sizeof before);
    record = before;
    const bool ok = DecodeRecord(wire, record);
    Require(ok == (wire.size() == sizeof(T)));
    Require(ok ? SameBytes(record, wire) && std::memcmp(EncodeRecord(record).data(), wire.data(), sizeof(T)) == 0
               : Same(record, before));
    return ok;
}

void CheckSerial(const TSerialNumber& sn)
{
    const std::string text = FormatSerialNumber(sn);
    Require(text.size() == 18);
    TSerialNumber back{};
    Require(ParseSerialNumber(text, back) && back == sn);
}

void CheckFixedText(const char* field, size_t width)
{
    const std::string text = FixedText(field, width);
    Require(text.size() <= width && text.find('\0') == std::string::npos);
}

void CheckEvent(const TSignalEvent& e)
{
    Require(e.Kind() <= 7 && e.Level() <= 15);
    const std::string fragment = e.FragmentText();
    Require(fragment.size() <= sizeof e.Data);
    Require(e.IsTextFragment() || fragment.empty());
    Require(!e.IsEvent() || (!e.SerialNumber.IsZero() && e.Kind() != 0));
    CheckSerial(e.SerialNumber);
}

void CheckStatus(std::span<const uint8_t> wire)
{
    TCtrlStatus before;
    std::memset(&before, 0x5A, sizeof before);
    TCtrlStatus s = before;
    const bool ok = DecodeCtrlStatus(wire, s);
    Require(ok == (wire.size() == sizeof(TCtrlStatus) && wire[0] == TCtrlStatus::FormatTag));
    if (!ok) {
        Require(Same(s, before));
        return;
    }
    Require(SameBytes(s, wire) && s.Tag == TCtrlStatus::FormatTag);
    const std::string phase = PhaseName(s.Phase);
    Require(s.Phase <= 4 ? !phase.empty() : phase.empty());
    Require(!s.InputActive(0) && !s.InputActive(9) && !s.RelayOn(0) && !s.RelayOn(6) && !s.OutputOn(0) &&
            !s.OutputOn(5));
    CheckEvent(s.LastEvent);
    CheckSerial(s.CtrlSerial);
}

// Characters of a UTF-8 text; -1 when it is not UTF-8.
long Utf8Length(const std::string& text)
{
    long n = 0;
    char32_t c;
    for (size_t i = 0; i < text.size(); ++n)
        if (!NextUtf8(text, i, c))
            return -1;
    return n;
}

void CheckDeviceEntry(const TDeviceEntry& d, const TBoardsInfoFile& boards)
{
    CheckSerial(d.SerialNumber);
    CheckFixedText(d.Name, sizeof d.Name);
    const std::string name = FieldToUtf8(d.Name, sizeof d.Name);
    const std::string serial = FormatSerialNumber(d.SerialNumber);
    const std::string plain = DeviceDisplayName(d, false, boards);
    const std::string withSerial = DeviceDisplayName(d, true, boards);
    // UTF-8 of the controller's code page, one character per name byte; an
    // empty catalogue names every type "0".
    const long plainLength = Utf8Length(plain), withSerialLength = Utf8Length(withSerial);
    Require(plainLength >= 0 && plainLength <= long(MaxDisplayName));
    Require(withSerialLength >= 0 && withSerialLength <= long(MaxDisplayName));
    Require(Utf8Length(name) == long(FixedText(d.Name, sizeof d.Name).size()));
    Require(name.empty() ? plain == "0 " + serial && withSerial == plain
                         : plain == name && withSerial == name + " - " + serial);
}

void CheckDevice(std::span<const uint8_t> wire, TDeviceEntry& slot, const TBoardsInfoFile& boards)
{
    const TDeviceEntry before = slot;
    const bool ok = DecodeDeviceEntry(wire, slot);
    Require(ok == (wire.size() >= 19 && wire.size() <= 21));
    if (!ok) {
        Require(Same(slot, before));
        return;
    }
    Require(std::memcmp(&slot, wire.data(), wire.size()) == 0);
    if (wire.size() < 21)
        Require(slot.Options == 0 && !slot.Disabled());
    if (wire.size() < 20)
        Require(slot.Extra == AtmNone);
    // The entry goes back to a controller of the matching version as it came.
    const FirmwareVersion version = wire.size() == 19 ? FwDevice20 - 1 : wire.size() == 20 ? FwDevice21 - 1 : FwDevice21;
    const auto again = EncodeDeviceEntry(slot, version);
    Require(again.size() == wire.size() && std::memcmp(again.data(), wire.data(), wire.size()) == 0);
    CheckDeviceEntry(slot, boards);
}

void CheckHeader(std::span<const uint8_t> wire, TNetConfig& cfg)
{
    static auto before = std::make_unique<TNetConfig>();
    *before = cfg;
    const bool ok = DecodeHeader(wire, cfg);
    const size_t n = wire.size() == 22 ? 22 : (wire.size() == 64 || wire.size() == 94) ? 64 : 0;
    Require(ok == (n != 0));
    const auto* raw = reinterpret_cast<const uint8_t*>(&cfg);
    const auto* old = reinterpret_cast<const uint8_t*>(before.get());
    Require(std::memcmp(raw, wire.data(), n) == 0);
    Require(std::memcmp(raw + n, old + n, sizeof(TNetConfig) - n) == 0);
    const auto header = EncodeHeader(cfg);
    Require(std::memcmp(header.data(), raw, header.size()) == 0);
}

// What every reader of a learned configuration relies on; the entries read
// in this run are looked up by serial number (the others are the defaults).
void CheckLearned(const TNetConfig& cfg, const std::bitset<MaxDevices>& read)
{
    const int devices = UsedDeviceCount(cfg);
    Require(devices >= 0 && devices <= MaxDevices && devices == std::min<int>(cfg.NumOfDevices, MaxDevices));
    CheckFixedText(cfg.Name, sizeof cfg.Name);
    CheckFixedText(cfg.Phone, sizeof cfg.Phone);
    Require(PasswordText(cfg).size() <= sizeof cfg.Password);
    for (int i = 0; i < devices; ++i) {
        if (!read[i])
            continue;
        const int found = FindDevice(cfg, cfg.Devices[i].SerialNumber, cfg.NumOfDevices);
        Require(found >= 0 && found <= i);
    }
}

void CheckRelay(const TRelayEntry& r)
{
    Require(r.ReleIndex() <= 15 && r.ReleBoard() <= 63);
    Require(r.Address() == (r.RelayBits & 0x03FF));
    CheckFixedText(r.Name, sizeof r.Name);
    for (const auto& slot : r.Signals)
        Require(slot.Kind() <= 7 && slot.Level() <= 15);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const TBoardsInfoFile boards;  // empty: unknown types
    static const auto defaults = [] {
        auto d = std::make_unique<TNetConfig>();
        SetDefaults(*d);
        return d;
    }();
    // Kept between runs: fresh 36 KB records every run cost more than the decoding.
    static auto cfg = std::make_unique<TNetConfig>(), loaded = std::make_unique<TNetConfig>();
    *cfg = *defaults;
    int nextDevice = 0;
    std::bitset<MaxDevices> read;

    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t kind = data[at];
        const size_t len = std::min({size_t(data[at + 1]), size - at - 2, MaxAnswer});
        const std::span<const uint8_t> wire(data + at + 2, len);
        at += 2 + len;

        switch (kind % 7) {
        case 0: CheckStatus(wire); break;
        case 1:
            CheckHeader(wire, *cfg);
            nextDevice = 0;
            break;
        case 2: {
            // Learning reads the entries the header counts, one after another.
            const int devices = UsedDeviceCount(*cfg);
            const int index = devices ? nextDevice++ % devices : 0;
            CheckDevice(wire, cfg->Devices[index], boards);
            read[index] = true;
            break;
        }
        case 3: {
            TUnitStatus s;
            if (DecodeFixed(wire, s)) {
                const double ber = UnitBer(s);
                Require(!std::isnan(ber) && ber >= 0.0 && ber <= 1.0);
                Require((ber == 0.0) == (s.ErrorCount == 0));
                const TUnitState state = UnitDisplayState(false, s);
                Require(state != TUnitState::Disabled && (state == TUnitState::Absent) == (s.Present == 0));
                Require(UnitDisplayState(true, s) == TUnitState::Disabled);
                CheckSerial(s.SerialNumber);
            }
            break;
        }
        case 4: {
            TSignalEvent e;
            if (DecodeFixed(wire, e))
                CheckEvent(e);
            break;
        }
        case 5: {
            TChangesMsg m;
            if (DecodeFixed(wire, m))
                Require(m.IsMessage() == (m.MsgKind != 0));
            break;
        }
        default: {
            TRelayEntry r;
            if (DecodeFixed(wire, r))
                CheckRelay(r);
            break;
        }
        }
    }

    CheckLearned(*cfg, read);
    // The learned network as save-config keeps it: loaded back whole when
    // its device count fits the table, refused otherwise.
    const auto file = SaveConfigBytes(*cfg);
    *loaded = *defaults;
    const bool fits = cfg->NumOfDevices <= MaxDevices;
    Require(LoadConfigBytes(file, *loaded) == fits);
    if (fits) {
        std::memcpy(loaded->Password, cfg->Password, sizeof cfg->Password);
        Require(Same(*loaded, *cfg));
    }
    return 0;
}
