/*
 * Reads, names and prints the faults the simulator injects into its answers. One table of mode
 * names serves both directions, so the name ParseFault accepts is the name FaultModeName and
 * FormatFault give back. ParseFault splits the text on blanks and commas, takes the first word as
 * the mode, sets that mode's defaults, then applies each key=number setting within its range. A
 * fault is written to the caller only when every word parses, and FormatFault prints only the
 * settings the mode uses, plus the running Fired count.
 */
#include "SimFaults.h"

#include <cstdio>
#include <sstream>
#include <vector>

namespace kivsim {

namespace {

struct TModeName {
    TFaultMode Mode;
    const char* Name;
};
constexpr TModeName ModeNames[] = {
    {TFaultMode::Drop, "drop"},         {TFaultMode::Delay, "delay"},   {TFaultMode::Corrupt, "corrupt"},
    {TFaultMode::OldSeq, "oldseq"},     {TFaultMode::OtherCode, "othercode"}, {TFaultMode::Split, "split"},
    {TFaultMode::Reset, "reset"},       {TFaultMode::Silence, "silence"}, {TFaultMode::Restart, "restart"},
    {TFaultMode::Repeat, "repeat"},     {TFaultMode::BadLength, "badlength"}, {TFaultMode::Crossed, "crossed"},
};

// Text starting with 0x or 0X is read as unsigned hex, anything else as a decimal double; the
// whole text must be used, e.g. "0x1F" gives 31 while "5s" fails, and conversion exceptions become
// false.
bool ParseNumber(const std::string& text, double& value)
{
    try {
        size_t used = 0;
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
            value = static_cast<double>(std::stoul(text, &used, 16));
        else
            value = std::stod(text, &used);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

const char* FaultModeName(TFaultMode mode)
{
    for (const auto& m : ModeNames)
        if (m.Mode == mode)
            return m.Name;
    // TFaultMode::None has no table entry and falls through to here.
    return "none";
}

bool ParseFault(const std::string& text, TFaultSpec& fault, std::string& error)
{
    std::string spaced = text;
    for (char& c : spaced)
        if (c == ',')
            c = ' ';
    std::istringstream in(spaced);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    if (words.empty()) {
        error = "a fault needs a mode: drop, delay, corrupt, oldseq, othercode, split, reset, silence, restart, repeat, badlength or crossed";
        return false;
    }
    // A fresh spec, so Seen and Fired start at zero and settings not given keep the struct's
    // defaults.
    TFaultSpec f;
    for (const auto& m : ModeNames)
        if (words[0] == m.Name)
            f.Mode = m.Mode;
    if (f.Mode == TFaultMode::None) {
        error = "unknown fault mode \"" + words[0] +
                "\" (drop, delay, corrupt, oldseq, othercode, split, reset, silence, restart, repeat, badlength, crossed)";
        return false;
    }
    // Mode defaults come before the settings so a given key overrides them: delay 500 ms, split 50
    // ms, silence 5 s; restart keeps 0, which stands for the configured restart time.
    f.Ms = f.Mode == TFaultMode::Delay ? 500 : f.Mode == TFaultMode::Split ? 50 : 0;
    f.Seconds = f.Mode == TFaultMode::Silence ? 5 : 0;
    for (size_t i = 1; i < words.size(); ++i) {
        const auto eq = words[i].find('=');
        double v = 0;
        if (eq == std::string::npos || !ParseNumber(words[i].substr(eq + 1), v)) {
            error = "fault setting \"" + words[i] + "\": expected key=number";
            return false;
        }
        const std::string key = words[i].substr(0, eq);
        // Values are checked as doubles, then truncated by the cast, e.g. count=2.7 becomes 2; by
        // rejects 0, which would leave the length unchanged.
        if (key == "count" && v >= 0 && v <= 1e9)
            f.Count = static_cast<int>(v);
        else if (key == "after" && v >= 0 && v <= 1e9)
            f.After = static_cast<int>(v);
        else if (key == "cmd" && v >= 0 && v <= 255)
            f.Cmd = static_cast<int>(v);
        else if (key == "prob" && v >= 0 && v <= 1)
            f.Prob = v;
        else if (key == "ms" && v >= 0 && v <= 600000)
            f.Ms = static_cast<int>(v);
        else if ((key == "secs" || key == "seconds") && v >= 0 && v <= 86400)
            f.Seconds = v;
        else if (key == "by" && v >= -231 && v <= 231 && v != 0)
            f.By = static_cast<int>(v);
        else {
            error = "fault setting \"" + words[i] + "\": unknown key or value out of range "
                    "(count, after, cmd 0..255, prob 0..1, ms, secs, by -231..231)";
            return false;
        }
    }
    // The caller's fault changes only here, after every setting has been accepted.
    fault = f;
    return true;
}

std::string FormatFault(const TFaultSpec& f)
{
    std::ostringstream out;
    out << FaultModeName(f.Mode) << " count=" << f.Count << " after=" << f.After;
    // Cmd is -1 for any request, so the key is printed only when the fault is limited to one code.
    if (f.Cmd >= 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%02X", f.Cmd);
        out << " cmd=" << hex;
    }
    // Prob is left out when it is 1, the value that spoils every matching answer.
    if (f.Prob < 1)
        out << " prob=" << f.Prob;
    if (f.Mode == TFaultMode::Delay || f.Mode == TFaultMode::Split || f.Mode == TFaultMode::Repeat)
        out << " ms=" << f.Ms;
    if (f.Mode == TFaultMode::BadLength)
        out << " by=" << f.By;
    // Restart may show secs=0, meaning the configured restart time.
    if (f.Mode == TFaultMode::Silence || f.Mode == TFaultMode::Restart)
        out << " secs=" << f.Seconds;
    out << " fired=" << f.Fired;
    return out.str();
}

}  // namespace kivsim
