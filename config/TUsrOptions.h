// Settings the user edits by hand in a plain INI file beside the program:
// the event log's colours, the connect timeouts and two modem strings.
#ifndef KIV_TUSROPTIONS_H
#define KIV_TUSROPTIONS_H

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv {

// Colours are 0x00BBGGRR, red in the lowest byte.
constexpr int32_t DefaultAlarmColor = 255;
constexpr int32_t DefaultRestoreColor = 32768;
constexpr int32_t DefaultTitleColor = 14540287;
constexpr int32_t DefaultAlarmRestoreColor = 32768;
constexpr int32_t DefaultIoSigColor = 16777158;
constexpr int32_t DefaultGenSigColor = 13816575;
constexpr int32_t DefaultChangesColor = 15790278;
constexpr float DefaultConnectTimeout = 60.0f;
constexpr float DefaultConnectModemTimeout = 210.0f;
inline constexpr const char* DefaultInitString1 = "AT&D0&K0X3S7=120";

// The ranges every numeric option is kept in, on reading and on writing.
// A colour is 0x00BBGGRR; one outside it takes its default.
constexpr int32_t MaxColor = 0xFFFFFF;
// A timeout from a tenth of a second to one day.
constexpr float MinTimeoutSeconds = 0.1f;
constexpr float MaxTimeoutSeconds = 86400.0f;

// The colour, or fallback when it is not a colour.
int32_t ColorInRange(int32_t color, int32_t fallback);
// The timeout limited to its range; fallback (itself in range) for NaN.
float TimeoutInRange(float seconds, float fallback);
// Milliseconds of a timeout, limited to its range: what a timer compares
// with, never a float cast out of range.
int64_t TimeoutMs(float seconds);

class TUsrOptions {
public:
    int32_t AlarmColor = 0;
    int32_t RestoreColor = 0;
    int32_t TitleColor = 0;
    int32_t AlarmRestoreColor = 0;
    int32_t IoSigColor = 0;
    int32_t GenSigColor = 0;
    int32_t ChangesColor = 0;
    float ConnectTimeout = 0;        // seconds
    float ConnectModemTimeout = 0;   // seconds
    std::string InitString1;
    std::string InitString2;

    // Every field from the file or its default, numbers kept in their
    // ranges. False when the file exists but could not be read (the fields
    // then hold the defaults).
    bool LoadOptions(const std::string& path);
    // Writes every field (numbers in their ranges) into the file, leaving its other content, key
    // positions and letter case alone. A file that exists but cannot be read
    // is not touched. False when nothing was written.
    bool SaveOptions(const std::string& path) const;
    static std::string OptionsFileName();

    // Every field from an INI text.
    void LoadFromText(std::string_view text);
    // existing with every field written into it.
    std::string SaveToText(std::string_view existing) const;

    // What each window does while it is created: load, write back (filling
    // in what the file lacks), keep the values.
    static TUsrOptions ReadNormalised(const std::string& path = OptionsFileName());

    bool operator==(const TUsrOptions&) const = default;
};

}  // namespace kiv

#endif
