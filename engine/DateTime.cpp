/*
 * Converts between civil dates and TDateTime, a day count from 1899-12-30 whose fraction is the
 * time of day, and between TDateTime and the controller's seconds since 1990-01-01. Both
 * directions go through whole day numbers relative to 1970-01-01, shifted by ScaleOrigin.
 */
#include "DateTime.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace kiv {

namespace {

constexpr int64_t SecondsPerDay = 86400;

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March so a leap day ends the year; e.g. 1970-01-01 gives y 1969, era
    // 4, yoe 369, doy 306, doe 135080, and 4 × 146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d)
{
    // The inverse of DaysFromCivil: months again run from March, so mp 10 and 11 are January and
    // February of the following year.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// 1899-12-30 is day 0 of the date-time scale.
const int64_t ScaleOrigin = DaysFromCivil(1899, 12, 30);

const TDateTime ControllerEpoch = EncodeDateTime(1990, 1, 1);

}  // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    // Example: 1900-01-01 12:00 is 2 days after the origin plus 43200000 of 86400000 ms, so 2.5.
    const double days = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month),
                                                          static_cast<unsigned>(day)) - ScaleOrigin);
    const double ms = ((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond;
    return days + ms / (SecondsPerDay * 1000.0);
}

bool IsValidDateTime(TDateTime t)
{
    // Computed once on first call; NaN and infinities fail isfinite.
    static const TDateTime first = EncodeDateTime(1, 1, 1);
    static const TDateTime end = EncodeDateTime(10000, 1, 1);
    return std::isfinite(t) && t >= first && t < end;
}

TDateTimeParts DecodeDateTime(TDateTime t)
{
    // Work in whole milliseconds, rounded, so that 59.9999... s shows as the next second.
    const int64_t totalMs = static_cast<int64_t>(std::llround(t * SecondsPerDay * 1000.0));
    // Division truncates toward zero, so a negative remainder is moved into the previous day:
    // −0.25 gives −21600000 ms, then days −1 and ms 64800000, which is 1899-12-29 18:00.
    int64_t days = totalMs / (SecondsPerDay * 1000);
    int64_t ms = totalMs % (SecondsPerDay * 1000);
    if (ms < 0) {
        ms += SecondsPerDay * 1000;
        --days;
    }
    TDateTimeParts p{};
    CivilFromDays(days + ScaleOrigin, p.Year, p.Month, p.Day);
    p.Millisecond = static_cast<int>(ms % 1000);
    p.Second = static_cast<int>(ms / 1000 % 60);
    p.Minute = static_cast<int>(ms / 60000 % 60);
    p.Hour = static_cast<int>(ms / 3600000);
    return p;
}

TDateTime NowLocal()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    std::tm local{};
    // localtime_r converts the whole seconds; the milliseconds come from the same clock reading,
    // so they belong to that second.
    localtime_r(&secs, &local);
    const int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec, ms);
}

TDateTime ControllerSecondsToDateTime(uint32_t seconds)
{
    return ControllerEpoch + static_cast<double>(seconds) / SecondsPerDay;
}

uint32_t DateTimeToControllerSeconds(TDateTime t)
{
    // Whole milliseconds first: truncating the bare product would turn a
    // value read from the controller into the second before it.
    const double ms = std::round((t - ControllerEpoch) * SecondsPerDay * 1000.0);
    // Times before the epoch give 0, and times past the largest 32-bit second count give
    // 0xFFFFFFFF.
    if (ms <= 0)
        return 0;
    if (ms >= 4294967295000.0)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(static_cast<uint64_t>(ms) / 1000);
}

}  // namespace kiv
