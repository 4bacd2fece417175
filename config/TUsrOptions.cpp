/*
 * Maps the user options between their fields and an INI text through two tables of pointers to
 * members, one for colours and one for timeouts, each entry with its key and default. Reading
 * takes each value or its default and keeps numbers in range. Writing puts every field through
 * TIniEditor::WriteString into the existing text, so the file keeps its other content. SaveOptions
 * reads the file again before writing, and it writes nothing when the text would not change.
 */
#include "TUsrOptions.h"

#include <algorithm>
#include <cmath>

#include "FieldText.h"
#include "ProgramFiles.h"
#include "TIniEditor.h"

namespace kiv {

namespace {

constexpr const char* GridSection = "Signaling Grid";
constexpr const char* TimeoutSection = "Timeouts (sec.)";
constexpr const char* ModemSection = "Modem";

struct TColourKey {
    const char* Key;
    int32_t TUsrOptions::*Field;
    int32_t Default;
};
// In the order in which a new file receives them.
constexpr TColourKey ColourKeys[] = {
    {"Alarm Color", &TUsrOptions::AlarmColor, DefaultAlarmColor},
    {"Restore Color", &TUsrOptions::RestoreColor, DefaultRestoreColor},
    {"Title Color", &TUsrOptions::TitleColor, DefaultTitleColor},
    {"Alarm restore Color", &TUsrOptions::AlarmRestoreColor, DefaultAlarmRestoreColor},
    {"IO Sig. Color", &TUsrOptions::IoSigColor, DefaultIoSigColor},
    {"Changes Color", &TUsrOptions::ChangesColor, DefaultChangesColor},
    {"Gen Sig. Color", &TUsrOptions::GenSigColor, DefaultGenSigColor},
};

struct TTimeoutKey {
    const char* Key;
    float TUsrOptions::*Field;
    float Default;
};
constexpr TTimeoutKey TimeoutKeys[] = {
    {"Connect Timeout", &TUsrOptions::ConnectTimeout, DefaultConnectTimeout},
    {"Connect Modem Timeout", &TUsrOptions::ConnectModemTimeout, DefaultConnectModemTimeout},
};

}  // namespace

int32_t ColorInRange(int32_t color, int32_t fallback)
{
    // Negative values and anything above 0xFFFFFF give fallback: 16777216 is replaced, 16777215 is
    // kept.
    return color >= 0 && color <= MaxColor ? color : fallback;
}

float TimeoutInRange(float seconds, float fallback)
{
    if (std::isnan(seconds))
        return fallback;
    // Timeouts out of range are clamped, not reset: 0.01 becomes 0.1 and 100000 becomes 86400;
    // only NaN takes fallback.
    return std::clamp(seconds, MinTimeoutSeconds, MaxTimeoutSeconds);
}

// NaN counts as the longest timeout; 0.5 gives 500 and 0.1f gives 100 after rounding.
int64_t TimeoutMs(float seconds)
{
    // A day in milliseconds fits 64 bits many times over.
    return std::llround(static_cast<double>(TimeoutInRange(seconds, MaxTimeoutSeconds)) * 1000.0);
}

void TUsrOptions::LoadFromText(std::string_view text)
{
    const TIniEditor ini(text);
    for (const auto& c : ColourKeys) {
        const auto v = ini.Value(GridSection, c.Key);
        // A colour that is missing, does not parse or is out of range takes its default: "Alarm
        // Color=-1" gives 255.
        this->*c.Field = ColorInRange(v ? ParseInt32(*v).value_or(c.Default) : c.Default, c.Default);
    }
    for (const auto& t : TimeoutKeys) {
        const auto v = ini.Value(TimeoutSection, t.Key);
        // A timeout that parses but is out of range is clamped, while a missing or unparsable one
        // takes its default.
        this->*t.Field = TimeoutInRange(v ? ParseDecimal(*v).value_or(t.Default) : t.Default, t.Default);
    }
    const auto s1 = ini.Value(ModemSection, "Init string 1");
    // A missing Init string 1 takes DefaultInitString1, while one that is present but empty stays
    // empty; a missing Init string 2 is empty.
    InitString1 = s1 ? FileTextToUtf8(*s1) : std::string(DefaultInitString1);
    const auto s2 = ini.Value(ModemSection, "Init string 2");
    InitString2 = s2 ? FileTextToUtf8(*s2) : std::string();
}

std::string TUsrOptions::SaveToText(std::string_view existing) const
{
    TIniEditor ini(existing);
    for (const auto& c : ColourKeys)
        ini.WriteString(GridSection, c.Key, std::to_string(ColorInRange(this->*c.Field, c.Default)));
    // Written with its fraction, so a timeout of 0.5 s stays 0.5 s.
    for (const auto& t : TimeoutKeys)
        ini.WriteString(TimeoutSection, t.Key, FormatDecimal(TimeoutInRange(this->*t.Field, t.Default)));
    // The strings are written as held; WriteString turns any line breaks in them into blanks.
    ini.WriteString(ModemSection, "Init string 1", InitString1);
    ini.WriteString(ModemSection, "Init string 2", InitString2);
    return ini.Text();
}

bool TUsrOptions::LoadOptions(const std::string& path)
{
    std::string text;
    const TFileRead result = ReadWholeFile(path, text);
    // A missing or unreadable file loads as empty text, so every field takes its default; only a
    // failed read returns false.
    LoadFromText(result == TFileRead::Read ? text : std::string());
    return result != TFileRead::Failed;
}

bool TUsrOptions::SaveOptions(const std::string& path) const
{
    std::string text;
    // A file that is there but cannot be read is not replaced by defaults.
    if (ReadWholeFile(path, text) == TFileRead::Failed)
        return false;
    const std::string updated = SaveToText(text);
    // When every value already stands in the file as written, the file is not touched.
    if (updated == text)
        return true;
    return ReplaceFile(path, updated, false);
}

std::string TUsrOptions::OptionsFileName()
{
    return ProgramFileWithExtension(".INI");
}

TUsrOptions TUsrOptions::ReadNormalised(const std::string& path)
{
    // The results of both calls are ignored: if the file cannot be read, the options hold defaults
    // and SaveOptions leaves the file alone.
    TUsrOptions options;
    options.LoadOptions(path);
    options.SaveOptions(path);
    return options;
}

}  // namespace kiv
