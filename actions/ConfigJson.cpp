/*
 * Converts the binary TNetConfig record to a JSON text and back. Export zeroes the password, and
 * Document builds the readable part. ReadDocument reads that part back, and every byte it does not
 * reproduce is carried in a "raw" list of hexadecimal pieces before WriteText formats the result.
 * Import checks the size and nesting depth, parses the text, rebuilds the record with ReadDocument
 * (which refuses unknown fields and gives each error a path such as "outputs[3].relay"), and lets
 * ApplyRaw fill only the bytes that ResidueMask marks as free. Both directions use the same
 * ResidueMask, so the bytes export may put in "raw" are the bytes import accepts there.
 */
#include "ConfigJson.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "ActionText.h"
#include "FieldText.h"
#include "TBoardsInfoFile.h"

namespace kiv {

namespace {

using json = nlohmann::ordered_json;

// ImportConfigJson compares this against NestingDepth before parsing, so deeper texts are refused
// without building a tree.
constexpr int MaxDepth = 8;  // the deepest the format goes is 5

// ------------------------------------------------------------ shared words

const char* const AlarmKinds[] = {nullptr, nullptr, nullptr, nullptr, "alarm", "tamper", "fault"};
// The word for SigKindInputs, used only together with the io flag; reading "inputs" sets both.
constexpr const char* InputsKind = "inputs";

// Lowercase, two digits per byte, high nibble first: the bytes 0x0A 0xFF give "0aff", which
// BytesOfHex turns back into the same bytes.
std::string Hex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// A unit code of the relay table as text: a device by its serial number
// (when that names it), the controller, the map unit, or the bare code.
std::string UnitText(const TNetConfig& cfg, int devices, uint8_t code, bool source)
{
    // The serial number is used only when looking it up among the first `devices` entries leads
    // back to this very code, so ReadUnit turns the text back into the same code; otherwise the
    // bare number is written.
    if (code < devices && FindDevice(cfg, cfg.Devices[code].SerialNumber, devices) == code)
        return FormatSerialNumber(cfg.Devices[code].SerialNumber);
    if (code == UnitController)
        return "controller";
    // "map" is written only for signal sources, matching ReadUnit, which accepts it only when
    // source is true.
    if (code == UnitMap && source)
        return "map";
    return "unit " + std::to_string(code);
}

// Lists the set bits as 1-based input numbers, the inverse of ReadInputs: mask 0x0005 gives [1,
// 3].
std::vector<int> Bits(uint16_t mask)
{
    std::vector<int> out;
    for (int b = 0; b < 16; ++b)
        if (mask & (1u << b))
            out.push_back(b + 1);
    return out;
}

// ------------------------------------------------------------ reading

struct TReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Every reading error goes through here, so ImportConfigJson can catch TReadError alone and report
// "path: message".
[[noreturn]] void Fail(const std::string& path, const std::string& message) { throw TReadError(path + ": " + message); }

// Keeps quoted values in messages to at most 40 characters: longer dumps are cut to 37 characters
// and "...".
std::string Shown(const json& j)
{
    std::string s = j.dump();
    if (s.size() > 40)
        s = s.substr(0, 37) + "...";
    return s;
}

// One JSON object of the format: only the fields it names, each read with
// its path for the messages.
class TObject {
public:
    // Any key not in `fields` is refused, so a misspelled field fails instead of being silently
    // ignored. J is held by reference, so the json must outlive this object.
    TObject(const json& j, std::string path, std::initializer_list<const char*> fields) : J(j), Path(std::move(path))
    {
        if (!j.is_object())
            Fail(Path, "expected an object, found " + Shown(j));
        for (auto it = j.begin(); it != j.end(); ++it) {
            const std::string& key = it.key();
            if (std::none_of(fields.begin(), fields.end(), [&](const char* f) { return key == f; }))
                Fail(Path + "." + key, "unknown field");
        }
    }
    std::string At(const char* key) const { return Path + "." + key; }
    const json* Find(const char* key) const
    {
        auto it = J.find(key);
        return it == J.end() ? nullptr : &*it;
    }
    const json& Need(const char* key) const
    {
        const json* v = Find(key);
        if (!v)
            Fail(At(key), "missing");
        return *v;
    }
    // With a fallback the field is optional and the fallback is returned unchecked; without one, a
    // missing field is an error.
    uint32_t Number(const char* key, uint32_t lo, uint32_t hi, std::optional<uint32_t> fallback = std::nullopt) const
    {
        const json* v = Find(key);
        if (!v) {
            if (!fallback)
                Fail(At(key), "missing");
            return *fallback;
        }
        return NumberOf(*v, [&] { return At(key); }, lo, hi);
    }
    // Like Number: only JSON true or false is accepted, never 0 or 1.
    bool Flag(const char* key, std::optional<bool> fallback = std::nullopt) const
    {
        const json* v = Find(key);
        if (!v) {
            if (!fallback)
                Fail(At(key), "missing");
            return *fallback;
        }
        if (!v->is_boolean())
            Fail(At(key), "expected true or false, found " + Shown(*v));
        return v->get<bool>();
    }
    std::string Text(const char* key) const
    {
        const json& v = Need(key);
        if (!v.is_string())
            Fail(At(key), "expected a text, found " + Shown(v));
        return v.get<std::string>();
    }
    // A missing list reads as a shared empty array, so callers loop zero times; a list longer than
    // `most` is refused before any entry is read.
    const json& List(const char* key, size_t most) const
    {
        const json* v = Find(key);
        static const json empty = json::array();
        if (!v)
            return empty;
        if (!v->is_array())
            Fail(At(key), "expected a list, found " + Shown(*v));
        if (v->size() > most)
            Fail(At(key), "at most " + std::to_string(most) + " entries, found " + std::to_string(v->size()));
        return *v;
    }

    // path() names the value; it is asked for only when the value is refused.
    template <class TPath>
    static uint32_t NumberOf(const json& v, const TPath& path, uint32_t lo, uint32_t hi)
    {
        // Only integer JSON numbers pass, so 3.0 or "3" is refused. nlohmann keeps non-negative
        // integers as unsigned and negative ones as signed, hence two comparisons: -1 with lo 0
        // fails the signed test and ends at the range error.
        if (!v.is_number_integer())
            Fail(path(), "expected a whole number " + std::to_string(lo) + ".." + std::to_string(hi) + ", found " +
                           Shown(v));
        if (v.is_number_unsigned()) {
            const auto n = v.get<uint64_t>();
            if (n >= lo && n <= hi)
                return static_cast<uint32_t>(n);
        } else if (const auto n = v.get<int64_t>(); n >= static_cast<int64_t>(lo) && n <= static_cast<int64_t>(hi)) {
            return static_cast<uint32_t>(n);
        }
        // Reached for any integer outside lo..hi in either branch; Fail never returns.
        Fail(path(), "out of range " + std::to_string(lo) + ".." + std::to_string(hi) + ": " + Shown(v));
    }

private:
    const json& J;
    std::string Path;
};

// Upper- and lowercase digits both work; an odd count fails before any byte is built, and an empty
// string gives no bytes.
std::vector<uint8_t> BytesOfHex(const std::string& hex, const std::string& path)
{
    if (hex.size() % 2)
        Fail(path, "an even number of hexadecimal digits is needed");
    std::vector<uint8_t> out;
    out.reserve(hex.size() / 2);
    auto digit = [&](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        // Fail throws, so the lambda never falls off its end without a value.
        Fail(path, "not a hexadecimal digit: " + std::string(1, c));
    };
    for (size_t i = 0; i < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(digit(hex[i]) << 4 | digit(hex[i + 1])));
    return out;
}

// A text field: "name" (UTF-8, stored in the controller's code page) or, for
// bytes without a character, "name_bytes" in hexadecimal.
void ReadText(const TObject& o, const char* key, const char* bytesKey, char* field, size_t width)
{
    // Both keys together are an error; neither leaves `stored` empty, which zero-fills the field.
    const json* text = o.Find(key);
    const json* bytes = o.Find(bytesKey);
    if (text && bytes)
        Fail(o.At(bytesKey), std::string("give either ") + key + " or " + bytesKey);
    std::string stored;
    if (bytes) {
        if (!bytes->is_string())
            Fail(o.At(bytesKey), "expected hexadecimal digits, found " + Shown(*bytes));
        const auto raw = BytesOfHex(bytes->get<std::string>(), o.At(bytesKey));
        stored.assign(raw.begin(), raw.end());
    } else if (text) {
        if (!text->is_string())
            Fail(o.At(key), "expected a text, found " + Shown(*text));
        const std::string utf8 = text->get<std::string>();
        // Texts are checked against the code page first so that a character the field cannot hold
        // is reported instead of being converted lossily.
        if (!FitsCodePage(utf8))
            Fail(o.At(key), "a character the controller's code page (Windows-1252) does not have");
        stored = Utf8ToCodePage(utf8);
    }
    // A zero byte inside would end the stored text early and split it, so it is refused whether it
    // came from text or from hex.
    if (stored.find('\0') != std::string::npos)
        Fail(o.At(bytes ? bytesKey : key), "a zero character");
    // A text may fill the whole width with no terminating zero; only longer texts fail.
    if (stored.size() > width)
        Fail(o.At(bytes ? bytesKey : key), std::to_string(stored.size()) + " bytes, the field holds " +
                                               std::to_string(width));
    // Zeroing the whole field first makes the bytes after the text zero, which ResidueMask then
    // treats as free for "raw" to set.
    std::memset(field, 0, width);
    std::memcpy(field, stored.data(), stored.size());
}

bool StrictSerial(const std::string& text, TSerialNumber& sn)
{
    // The character filter runs before ParseSerialNumber, so only hex digits and dots reach it, as
    // in 01.000.000.000.0AA.
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == '.'; }) &&
           ParseSerialNumber(text, sn);
}

// The devices read so far, for the serial numbers that name them.
struct TDeviceIndex {
    const TNetConfig& Cfg;
    int Count;
    int Find(const TSerialNumber& sn) const { return FindDevice(Cfg, sn, Count); }
};

uint8_t ReadUnit(const TObject& o, const char* key, const TDeviceIndex& devices, bool source)
{
    // The forms are tried in order: "controller", "map" (sources only), "unit N", then a serial
    // number of a listed device.
    const auto path = [&] { return o.At(key); };
    const std::string text = o.Text(key);
    if (text == "controller")
        return UnitController;
    if (source && text == "map")
        return UnitMap;
    if (text.rfind("unit ", 0) == 0) {
        const std::string digits = text.substr(5);
        const auto n = ParseInt32(digits);
        // The digit check refuses forms such as "unit +7" or "unit  7" that ParseInt32 alone might
        // accept; "unit 7" gives code 7.
        if (!n || digits.empty() || !std::all_of(digits.begin(), digits.end(), ::isdigit) || *n < 0 || *n > 254)
            Fail(path(), "\"unit N\" needs N 0..254: " + text);
        return static_cast<uint8_t>(*n);
    }
    TSerialNumber sn{};
    if (!StrictSerial(text, sn))
        Fail(path(), std::string("expected a serial number, \"controller\"") + (source ? ", \"map\"" : "") +
                       " or \"unit N\", found \"" + text + "\"");
    // The code of a serial number is the index of its device in the list.
    const int i = devices.Find(sn);
    if (i < 0)
        Fail(path(), "no device in use has the serial number " + FormatSerialNumber(sn));
    return static_cast<uint8_t>(i);
}

uint16_t ReadInputs(const TObject& o, const char* key)
{
    // A missing list gives mask 0. The list [1, 3] gives 0x0005, and [2, 2] fails on the second
    // entry.
    const json& list = o.List(key, 16);
    uint16_t mask = 0;
    for (size_t n = 0; n < list.size(); ++n) {
        const auto path = [&] { return o.At(key) + "[" + std::to_string(n) + "]"; };
        const uint32_t input = TObject::NumberOf(list[n], path, 1, 16);
        if (mask & (1u << (input - 1)))
            Fail(path(), "input " + std::to_string(input) + " named twice");
        mask = static_cast<uint16_t>(mask | 1u << (input - 1));
    }
    return mask;
}

// Where a list's entries go: their own "index"/"slot" when they carry one
// (then all must), else one after the other.
std::vector<int> Positions(const json& list, const std::string& path, const char* key, int size)
{
    std::vector<int> at(list.size());
    // All-or-none is decided once over the whole list, so a single entry with the key obliges
    // every other entry to give it.
    const bool any = std::any_of(list.begin(), list.end(), [&](const json& e) { return e.is_object() && e.contains(key); });
    std::vector<bool> used(static_cast<size_t>(size));
    for (size_t n = 0; n < list.size(); ++n) {
        if (!any) {
            at[n] = static_cast<int>(n);
            continue;
        }
        const std::string here = path + "[" + std::to_string(n) + "]";
        if (!list[n].is_object() || !list[n].contains(key))
            Fail(here + "." + key, "missing (every entry gives it when one does)");
        // The range 0..size-1 keeps every index inside the used vector and the target table.
        const int k = static_cast<int>(TObject::NumberOf(list[n][key], [&] { return here + "." + key; }, 0, static_cast<uint32_t>(size - 1)));
        if (used[static_cast<size_t>(k)])
            Fail(here + "." + key, std::to_string(k) + " is used twice");
        used[static_cast<size_t>(k)] = true;
        at[n] = k;
    }
    return at;
}

// The record of a document's readable part, with the password zero.
std::unique_ptr<TNetConfig> ReadDocument(const json& doc)
{
    // The version is first read as any number 1..1000 and then compared, so an unsupported version
    // gets a message naming the version this code reads.
    const TObject top(doc, "$", {"format", "version", "header", "devices", "outputs", "weather", "raw"});
    if (top.Text("format") != ConfigJsonFormat)
        Fail(top.At("format"), std::string("expected \"") + ConfigJsonFormat + "\"");
    if (top.Number("version", 1, 1000) != ConfigJsonVersion)
        Fail(top.At("version"), "this program reads version " + std::to_string(ConfigJsonVersion));

    auto cfg = std::make_unique<TNetConfig>();
    // Defaults fill everything the document leaves out; the password is then zeroed, so an
    // imported record never has one from the text.
    SetDefaults(*cfg);
    std::memset(cfg->Password, 0, sizeof cfg->Password);

    const TObject h(top.Need("header"), "header",
                    {"name", "name_bytes", "phone", "phone_bytes", "rings", "modem_can_call", "modem_can_answer",
                     "other_flags", "pulse"});
    ReadText(h, "name", "name_bytes", cfg->Name, sizeof cfg->Name);
    ReadText(h, "phone", "phone_bytes", cfg->Phone, sizeof cfg->Phone);
    cfg->Rings = static_cast<uint8_t>(h.Number("rings", 0, 255));
    cfg->Pulse = static_cast<uint8_t>(h.Number("pulse", 0, 255, 0));
    // The two modem bits come only from their booleans, so other_flags may not repeat them; both
    // booleans are required.
    const uint32_t other = h.Number("other_flags", 0, 0xFFFFFFFF, 0);
    if (other & (TNetConfig::ModemCanCall | TNetConfig::ModemCanAnswer))
        Fail(h.At("other_flags"), "bits 0 and 1 are modem_can_call and modem_can_answer");
    cfg->Flags = other | (h.Flag("modem_can_call") ? TNetConfig::ModemCanCall : 0) |
                 (h.Flag("modem_can_answer") ? TNetConfig::ModemCanAnswer : 0);

    const json& devices = top.List("devices", MaxDevices);
    // The device count is the list length, so entries beyond it keep their defaults and count as
    // free in ResidueMask.
    cfg->NumOfDevices = static_cast<uint16_t>(devices.size());
    // Devices given an explicit "extra" are recorded here so that the weather list cannot route
    // them as well.
    std::vector<bool> hasExtra(MaxDevices);
    for (size_t i = 0; i < devices.size(); ++i) {
        const TObject d(devices[i], "devices[" + std::to_string(i) + "]",
                        {"serial", "type", "type_name", "name", "name_bytes", "disabled", "other_options", "extra"});
        TDeviceEntry& e = cfg->Devices[i];
        if (!StrictSerial(d.Text("serial"), e.SerialNumber))
            Fail(d.At("serial"), "expected a serial number such as 01.000.000.000.0AA, found \"" + d.Text("serial") +
                                     "\"");
        e.BoardType = static_cast<uint8_t>(d.Number("type", 0, 255));
        // type_name is only checked for being a text; the number in "type" alone decides the board
        // type.
        if (const json* tn = d.Find("type_name"); tn && !tn->is_string())
            Fail(d.At("type_name"), "expected a text, found " + Shown(*tn));
        ReadText(d, "name", "name_bytes", e.Name, sizeof e.Name);
        const uint32_t options = d.Number("other_options", 0, 255, 0);
        if (options & TDeviceEntry::OptDisabled)
            Fail(d.At("other_options"), "bit 0 is \"disabled\"");
        // Bit 0 comes only from "disabled"; other_options supplies the remaining bits.
        e.Options = static_cast<uint8_t>(options | (d.Flag("disabled", false) ? TDeviceEntry::OptDisabled : 0));
        if (d.Find("extra")) {
            e.Extra = static_cast<uint8_t>(d.Number("extra", 0, 255));
            hasExtra[i] = true;
        }
    }
    // Built after all devices are read, so outputs and weather may name any device in the list
    // regardless of order.
    const TDeviceIndex index{*cfg, cfg->NumOfDevices};

    const json& weather = top.List("weather", MaxDevices);
    std::vector<bool> routed(MaxDevices);
    // Each device may appear once in the whole weather list, as producer or consumer, and only if
    // it has no explicit "extra".
    auto route = [&](const std::string& path, const std::string& text) {
        TSerialNumber sn{};
        if (!StrictSerial(text, sn))
            Fail(path, "expected a serial number, found \"" + text + "\"");
        const int i = index.Find(sn);
        if (i < 0)
            Fail(path, "no device in use has the serial number " + FormatSerialNumber(sn));
        if (routed[static_cast<size_t>(i)] || hasExtra[static_cast<size_t>(i)])
            Fail(path, "device " + FormatSerialNumber(sn) + " is routed twice");
        routed[static_cast<size_t>(i)] = true;
        return i;
    };
    for (size_t g = 0; g < weather.size(); ++g) {
        const TObject w(weather[g], "weather[" + std::to_string(g) + "]", {"producer", "consumers"});
        const int p = route(w.At("producer"), w.Text("producer"));
        // A producer's Extra is its own index and each consumer's is the producer's: producer at
        // index 2 with consumers at 0 and 5 gives Extra 2 on devices 0, 2 and 5.
        cfg->Devices[p].Extra = static_cast<uint8_t>(p);
        const json& consumers = w.List("consumers", MaxDevices);
        for (size_t c = 0; c < consumers.size(); ++c) {
            const std::string path = w.At("consumers") + "[" + std::to_string(c) + "]";
            if (!consumers[c].is_string())
                Fail(path, "expected a serial number, found " + Shown(consumers[c]));
            cfg->Devices[route(path, consumers[c].get<std::string>())].Extra = static_cast<uint8_t>(p);
        }
    }

    const json& outputs = top.List("outputs", MaxRelays);
    // Relay entries go to their "index" or fill the table from 0; entries not named keep their
    // defaults.
    const std::vector<int> at = Positions(outputs, "outputs", "index", MaxRelays);
    for (size_t n = 0; n < outputs.size(); ++n) {
        const TObject o(outputs[n], "outputs[" + std::to_string(n) + "]",
                        {"index", "owner", "relay", "expansion", "inverted", "timed", "time", "name", "name_bytes",
                         "spare_bits", "signals"});
        TRelayEntry& r = cfg->Relays[at[n]];
        r.Board = ReadUnit(o, "owner", index, false);
        const uint32_t relay = o.Number("relay", 1, 16);
        const uint32_t expansion = o.Number("expansion", 0, 63, 0);
        // Bits 0..3 hold relay-1, "expansion" is shifted up from bit 4, spare bits are shifted to
        // 12..15, and the two flags add their bits: relay 3, expansion 1, no flags and no spare
        // bits give 0x12.
        r.RelayBits = static_cast<uint16_t>((relay - 1) | expansion << 4 |
                                            (o.Flag("inverted", false) ? TRelayEntry::PolarityBit : 0) |
                                            (o.Flag("timed", false) ? TRelayEntry::TimedBit : 0) |
                                            o.Number("spare_bits", 0, 15, 0) << 12);
        r.Time = static_cast<uint8_t>(o.Number("time", 0, 255, 0));
        ReadText(o, "name", "name_bytes", r.Name, sizeof r.Name);
        const json& signals = o.List("signals", SignalsPerRelay);
        const std::vector<int> slots = Positions(signals, o.At("signals"), "slot", SignalsPerRelay);
        for (size_t m = 0; m < signals.size(); ++m) {
            const TObject s(signals[m], o.At("signals") + "[" + std::to_string(m) + "]",
                            {"slot", "source", "kind", "io", "line", "level", "inputs", "normally_open"});
            TSignalSlot& slot = r.Signals[slots[m]];
            slot.Source = ReadUnit(s, "source", index, true);
            const json& kind = s.Need("kind");
            uint8_t code = 0;
            bool io = false;
            // A word form fixes io (true only for "inputs"), so "io" is refused beside it; a
            // numeric kind 0..7 needs "io" given explicitly.
            if (kind.is_string()) {
                const std::string k = kind.get<std::string>();
                if (k == InputsKind) {
                    code = SigKindInputs, io = true;
                } else {
                    const auto it = std::find_if(std::begin(AlarmKinds), std::end(AlarmKinds),
                                                 [&](const char* a) { return a && k == a; });
                    if (it == std::end(AlarmKinds))
                        Fail(s.At("kind"), "expected alarm, tamper, fault, inputs or a number 0..7, found \"" + k + "\"");
                    // The code is the word's position in AlarmKinds, so "tamper" gives 5.
                    code = static_cast<uint8_t>(it - std::begin(AlarmKinds));
                }
                if (s.Find("io"))
                    Fail(s.At("io"), "only with a kind given as a number");
            } else {
                code = static_cast<uint8_t>(TObject::NumberOf(kind, [&] { return s.At("kind"); }, 0, 7));
                io = s.Flag("io");
            }
            slot.Line = static_cast<uint8_t>(s.Number("line", 0, 255, 0));
            // Kind sits in the low bits with SigIoFlag beside it, and level 0..15 in bits 4..7:
            // kind 4, no io, level 2 give 0x24.
            slot.SigFlags = static_cast<uint8_t>(code | (io ? SigIoFlag : 0) | s.Number("level", 0, 15, 0) << 4);
            // Missing "inputs" or "normally_open" lists read as mask 0, matching what Document
            // leaves out.
            slot.InputMask = ReadInputs(s, "inputs");
            slot.StateMask = ReadInputs(s, "normally_open");
        }
    }
    return cfg;
}

// The bytes that the readable part does not decide: they may come from "raw".
std::vector<bool> ResidueMask(const TNetConfig& cfg)
{
    // Computed on a record built by ReadDocument, so both export and import judge "raw" bytes
    // against the same readable content.
    std::vector<bool> free(sizeof(TNetConfig));
    auto mark = [&](const void* field, size_t size) {
        // The field's byte offset inside cfg, used to index the mask.
        const size_t at = static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&cfg);
        std::fill(free.begin() + static_cast<long>(at), free.begin() + static_cast<long>(at + size), true);
    };
    // Behind a text's terminating zero.
    auto afterText = [&](const char* field, size_t width) {
        // Only bytes after the first zero are free; a text that fills its field has no zero, so
        // none of its bytes are marked.
        const void* zero = std::memchr(field, 0, width);
        if (zero) {
            // For a field of width 16 holding "AB", `used` is 3 and bytes 3..15 of the field
            // become free.
            const size_t used = static_cast<size_t>(static_cast<const char*>(zero) - field) + 1;
            mark(field + used, width - used);
        }
    };
    afterText(cfg.Phone, sizeof cfg.Phone);
    mark(&cfg.Reserved33, 1);
    afterText(cfg.Name, sizeof cfg.Name);
    mark(&cfg.Reserved45, 1);
    mark(cfg.Reserved47, sizeof cfg.Reserved47);
    for (int i = 0; i < MaxDevices; ++i) {
        const TDeviceEntry& d = cfg.Devices[i];
        // Entries past NumOfDevices are not written by the document at all, so every byte of them
        // is free.
        if (i >= cfg.NumOfDevices)
            mark(&d, sizeof d);
        else
            afterText(d.Name, sizeof d.Name);
    }
    for (const TRelayEntry& r : cfg.Relays) {
        // A free entry is its owner byte alone; the rest is whatever it held.
        if (r.IsFree()) {
            // From RelayBits to the end of the entry, every byte is free once IsFree says the
            // entry is unused.
            mark(&r.RelayBits, sizeof r - 1);
            continue;
        }
        afterText(r.Name, sizeof r.Name);
        // A free signal slot's bytes from Line onward are free as well.
        for (const TSignalSlot& s : r.Signals)
            if (s.IsFree())
                mark(&s.Line, sizeof s - 1);
    }
    // The password is not marked here, so ApplyRaw refuses any piece that touches it.
    mark(&cfg.Reserved36776, 1);
    return free;
}

// ------------------------------------------------------------ writing

void WriteText(json& o, const char* key, const char* bytesKey, const char* field, size_t width)
{
    // The readable form is used only if converting back to the code page gives exactly the stored
    // bytes; otherwise the hex form keeps the bytes unchanged.
    const std::string stored = FixedText(field, width);
    const std::string utf8 = CodePageToUtf8(stored);
    if (Utf8ToCodePage(utf8) == stored)
        o[key] = utf8;
    else
        o[bytesKey] = Hex(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
}

json Document(const TNetConfig& cfg, const TBoardsInfoFile& boards)
{
    // Only the devices UsedDeviceCount reports are written; ReadDocument then takes the list
    // length as NumOfDevices.
    const int devices = UsedDeviceCount(cfg);
    json doc = json::object();
    doc["format"] = ConfigJsonFormat;
    doc["version"] = ConfigJsonVersion;

    json h = json::object();
    WriteText(h, "name", "name_bytes", cfg.Name, sizeof cfg.Name);
    WriteText(h, "phone", "phone_bytes", cfg.Phone, sizeof cfg.Phone);
    h["rings"] = cfg.Rings;
    h["modem_can_call"] = (cfg.Flags & TNetConfig::ModemCanCall) != 0;
    h["modem_can_answer"] = (cfg.Flags & TNetConfig::ModemCanAnswer) != 0;
    // other_flags is written only when bits besides the two modem bits are set, since reading
    // defaults it to 0.
    if (const uint32_t other = cfg.Flags & ~(TNetConfig::ModemCanCall | TNetConfig::ModemCanAnswer))
        h["other_flags"] = other;
    h["pulse"] = cfg.Pulse;
    doc["header"] = std::move(h);

    // Weather routing that the "weather" list can say; the rest stays a number.
    auto named = [&](int i) { return FindDevice(cfg, cfg.Devices[i].SerialNumber, devices) == i; };
    auto producer = [&](int i) { return cfg.Devices[i].Extra == i && named(i); };
    auto routedBy = [&](int j) -> int {  // the producer index, j itself, -1 none, -2 not sayable
        const int e = cfg.Devices[j].Extra;
        if (e == AtmNone)
            return -1;
        if (e == j)
            return producer(j) ? j : -2;
        // A consumer is sayable only if its Extra points to a listed, named producer and it is
        // named itself: device 3 with Extra 1, where device 1 has Extra 1, gives 1.
        return (e < devices && producer(e) && named(j)) ? e : -2;
    };

    json list = json::array();
    for (int i = 0; i < devices; ++i) {
        const TDeviceEntry& d = cfg.Devices[i];
        json o = json::object();
        o["serial"] = FormatSerialNumber(d.SerialNumber);
        o["type"] = d.BoardType;
        o["type_name"] = TypeNameText(d.BoardType, boards);
        WriteText(o, "name", "name_bytes", d.Name, sizeof d.Name);
        o["disabled"] = d.Disabled();
        if (const uint8_t other = d.Options & static_cast<uint8_t>(~TDeviceEntry::OptDisabled))
            o["other_options"] = other;
        // Routing the weather list cannot express is kept as the raw "extra" number, which reading
        // then excludes from weather routing.
        if (routedBy(i) == -2)
            o["extra"] = d.Extra;
        list.push_back(std::move(o));
    }
    doc["devices"] = std::move(list);

    std::vector<int> used;
    for (int k = 0; k < MaxRelays; ++k)
        if (!cfg.Relays[k].IsFree())
            used.push_back(k);
    // Since `used` is ascending and distinct, a last value of size-1 means exactly 0..n-1. Then no
    // index is written; otherwise every entry gets one, as Positions requires. For {0, 1, 4},
    // indexes are written.
    const bool packed = used.empty() || used.back() == static_cast<int>(used.size()) - 1;
    list = json::array();
    for (const int k : used) {
        const TRelayEntry& r = cfg.Relays[k];
        json o = json::object();
        if (!packed)
            o["index"] = k;
        o["owner"] = UnitText(cfg, devices, r.Board, false);
        // Stored 0-based, written 1-based to match the 1..16 range that reading accepts.
        o["relay"] = r.ReleIndex() + 1;
        o["expansion"] = r.ReleBoard();
        o["inverted"] = r.Polarity();
        o["timed"] = r.Timed();
        o["time"] = r.Time;
        WriteText(o, "name", "name_bytes", r.Name, sizeof r.Name);
        if (const int spare = r.RelayBits >> 12)
            o["spare_bits"] = spare;
        std::vector<int> slots;
        for (int s = 0; s < SignalsPerRelay; ++s)
            if (!r.Signals[s].IsFree())
                slots.push_back(s);
        // The same packing test as for outputs, applied to the signal slots of this entry.
        const bool slotsPacked = slots.empty() || slots.back() == static_cast<int>(slots.size()) - 1;
        json signals = json::array();
        for (const int s : slots) {
            const TSignalSlot& slot = r.Signals[s];
            json g = json::object();
            if (!slotsPacked)
                g["slot"] = s;
            g["source"] = UnitText(cfg, devices, slot.Source, true);
            const uint8_t kind = slot.Kind();
            const bool io = slot.IsIoSignal();
            // The inverse of reading: a kind with a word is written as that word only when the io
            // flag matches what the word implies, otherwise as a number with "io".
            if (io && kind == SigKindInputs)
                g["kind"] = InputsKind;
            else if (!io && kind < std::size(AlarmKinds) && AlarmKinds[kind])
                g["kind"] = AlarmKinds[kind];
            else
                g["kind"] = kind, g["io"] = io;
            // Fields are left out only when they would read back as their default 0. Line and
            // level are written for every alarm signal, and both input lists for every io signal.
            if (!io || slot.Line)
                g["line"] = slot.Line;
            if (!io || slot.Level())
                g["level"] = slot.Level();
            if (io || slot.InputMask)
                g["inputs"] = Bits(slot.InputMask);
            if (io || slot.StateMask)
                g["normally_open"] = Bits(slot.StateMask);
            signals.push_back(std::move(g));
        }
        o["signals"] = std::move(signals);
        list.push_back(std::move(o));
    }
    doc["outputs"] = std::move(list);

    // One group per device whose routing points to itself, listing every other device that
    // routedBy sends to it.
    list = json::array();
    for (int p = 0; p < devices; ++p) {
        if (routedBy(p) != p)
            continue;
        json consumers = json::array();
        for (int j = 0; j < devices; ++j)
            if (j != p && routedBy(j) == p)
                consumers.push_back(FormatSerialNumber(cfg.Devices[j].SerialNumber));
        list.push_back(json{{"producer", FormatSerialNumber(cfg.Devices[p].SerialNumber)}, {"consumers", consumers}});
    }
    doc["weather"] = std::move(list);
    return doc;
}

// Whether a value holds objects or lists of them: such a value takes lines of its own.
bool HasInnerStructure(const json& j)
{
    // Scalars have no inner structure; a device object holding only scalars and plain number lists
    // gives false.
    if (!j.is_structured())
        return false;
    for (const auto& v : j)
        if (v.is_object() || (v.is_array() && std::any_of(v.begin(), v.end(), [](const json& e) { return e.is_structured(); })))
            return true;
    return false;
}

// Indented like dump(2), except that an entry of a list that holds no
// structure of its own (a device, a signal, a weather group) takes one line:
// a change to it is one changed line in a diff.
void WriteText(std::string& out, const json& j, int indent, bool oneLine)
{
    // Entries passed oneLine, scalars and empty containers are dumped on one line; everything else
    // gets one line per member.
    if (oneLine || !j.is_structured() || j.empty()) {
        out += j.dump();
        return;
    }
    const std::string inner(static_cast<size_t>(indent + 2), ' ');
    out += j.is_object() ? "{\n" : "[\n";
    size_t n = 0;
    for (auto it = j.begin(); it != j.end(); ++it, ++n) {
        out += inner;
        if (j.is_object())
            out += json(it.key()).dump() + ": ";
        // Only array entries can be put on one line, so the top object and each output object
        // still spread their members.
        WriteText(out, *it, indent + 2, j.is_array() && !HasInnerStructure(*it));
        out += n + 1 < j.size() ? ",\n" : "\n";
    }
    out += std::string(static_cast<size_t>(indent), ' ') + (j.is_object() ? "}" : "]");
}

// The deepest nesting of brackets outside strings.
int NestingDepth(std::string_view text)
{
    int depth = 0, deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
        } else if (c == '}' || c == ']') {
            // Unbalanced text is not judged here; the parser rejects it afterwards.
            --depth;
        }
    }
    return deepest;
}

// Pieces must be ascending and not overlap: a piece at offset 10 with 3 bytes sets `end` to 13, so
// the next offset must be at least 13.
void ApplyRaw(const json& raw, TNetConfig& cfg, const std::vector<bool>& residue)
{
    auto* bytes = reinterpret_cast<uint8_t*>(&cfg);
    size_t end = 0;
    for (size_t n = 0; n < raw.size(); ++n) {
        const std::string path = "raw[" + std::to_string(n) + "]";
        const TObject o(raw[n], path, {"offset", "bytes"});
        const uint32_t offset = o.Number("offset", 0, sizeof(TNetConfig) - 1);
        if (offset < end)
            Fail(o.At("offset"), "pieces must come in order without overlapping");
        const auto piece = BytesOfHex(o.Text("bytes"), o.At("bytes"));
        // Empty pieces are refused as well as pieces running past the record; the message states
        // how many bytes still fit from that offset.
        if (piece.empty() || offset + piece.size() > sizeof(TNetConfig))
            Fail(o.At("bytes"), "1 to " + std::to_string(sizeof(TNetConfig) - offset) + " bytes from that offset");
        for (size_t i = 0; i < piece.size(); ++i) {
            // Each byte must be free in the residue mask, so "raw" can never contradict a readable
            // field.
            if (!residue[offset + i])
                Fail(o.At("offset"), "byte " + std::to_string(offset + i) +
                                         " belongs to a field of the readable part; change it there");
            bytes[offset + i] = piece[i];
        }
        end = offset + piece.size();
    }
}

}  // namespace

std::string ExportConfigJson(const TNetConfig& source, const TBoardsInfoFile& boards)
{
    // The password is zeroed on a copy, so the source is untouched and the password never appears
    // in the text.
    auto cfg = std::make_unique<TNetConfig>(source);
    std::memset(cfg->Password, 0, sizeof cfg->Password);
    json doc = Document(*cfg, boards);

    // What the readable part gives back; the bytes it does not give ride along.
    const auto rebuilt = ReadDocument(doc);
    const std::vector<bool> residue = ResidueMask(*rebuilt);
    const auto* want = reinterpret_cast<const uint8_t*>(cfg.get());
    const auto* have = reinterpret_cast<const uint8_t*>(rebuilt.get());
    json raw = json::array();
    for (size_t i = 0; i < sizeof(TNetConfig);) {
        if (want[i] == have[i]) {
            ++i;
            continue;
        }
        // A differing byte the mask does not free cannot be expressed in "raw", which means
        // Document and ReadDocument disagree; export stops instead of writing a text that imports
        // differently.
        if (!residue[i])
            throw std::logic_error("configuration export: byte " + std::to_string(i) + " not carried");
        size_t j = i;
        // A run continues while bytes differ and stay free: bytes 100..102 differing give one
        // piece at offset 100 with six hex digits.
        while (j < sizeof(TNetConfig) && residue[j] && want[j] != have[j])
            ++j;
        raw.push_back(json{{"offset", i}, {"bytes", Hex(want + i, j - i)}});
        i = j;
    }
    if (!raw.empty())
        doc["raw"] = std::move(raw);
    std::string text;
    text.reserve(512 * 1024);
    WriteText(text, doc, 0, false);
    // The formatted text ends in a newline.
    return text + "\n";
}

bool ImportConfigJson(std::string_view text, TNetConfig& out, std::string& error)
{
    // The size is checked before any scanning; MaxConfigJsonBytes >> 20 states the limit in
    // megabytes.
    if (text.size() > MaxConfigJsonBytes) {
        error = "$: the text is larger than " + std::to_string(MaxConfigJsonBytes >> 20) + " MB";
        return false;
    }
    try {
        // Deep nesting is refused before parsing, so it costs nothing.
        if (NestingDepth(text) > MaxDepth)
            Fail("$", "nested deeper than this format goes");
        // Parse errors surface as json::exception and become messages below; field errors from
        // reading surface as TReadError.
        const json doc = json::parse(text.begin(), text.end());
        auto cfg = ReadDocument(doc);
        if (const auto it = doc.find("raw"); it != doc.end()) {
            if (!it->is_array())
                Fail("raw", "expected a list, found " + Shown(*it));
            // The mask comes from the record as read, before "raw" is applied, the same way export
            // computed it.
            ApplyRaw(*it, *cfg, ResidueMask(*cfg));
        }
        // `out` is written only after everything succeeded, so on any error it keeps its old
        // content and only `error` is set.
        std::memcpy(&out, cfg.get(), sizeof out);
        return true;
    } catch (const TReadError& e) {
        error = e.what();
    } catch (const json::exception& e) {
        error = std::string("$: not a JSON text: ") + e.what();
    }
    return false;
}

}  // namespace kiv
