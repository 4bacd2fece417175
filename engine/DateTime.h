// Local date-time values as days since 1899-12-30 with the time of day as
// the fraction: the representation the program's files and clock use.
#ifndef KIV_DATETIME_H
#define KIV_DATETIME_H

#include <cstdint>

namespace kiv {

using TDateTime = double;

struct TDateTimeParts {
    int Year, Month, Day, Hour, Minute, Second, Millisecond;
};

TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0);
TDateTimeParts DecodeDateTime(TDateTime t);
// A value that names a time of the years 1 to 9999: finite and in range.
// A file may hold anything in its place; only a valid one is decoded.
bool IsValidDateTime(TDateTime t);
// The current local time.
TDateTime NowLocal();

// The controller's clock: whole seconds since 1990-01-01 00:00:00 local time.
TDateTime ControllerSecondsToDateTime(uint32_t seconds);
// Truncated toward zero.
uint32_t DateTimeToControllerSeconds(TDateTime t);

}  // namespace kiv

#endif
