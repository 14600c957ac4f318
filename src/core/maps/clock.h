// The meter's clock: where it lives and how it is reached. The clock and its
// two daylight-saving switch times are read and written through the link's
// clock operations (read_date, write_date, read_time_mode, write_time_mode),
// one attempt each, never as registers.
#pragma once

#include <cstdint>

namespace device_clock {

inline constexpr int date_time_reg = 432769;
inline constexpr int winter_time_reg = 432771;
inline constexpr int summer_time_reg = 432773;
inline constexpr int time_mode_reg = 400065;

// The largest device time (signed 32-bit seconds).
inline constexpr int64_t max_device_time = 2147483647;

// Which time read_date / write_date reach.
enum Which { clock = 0, winter_switch = 1, summer_switch = 2 };

// A time the meter can hold: seconds since 01/01/70 in signed 32 bits, not
// before 01/01/70 (the meter's negative times are invalid).
constexpr bool device_time_in_range(int64_t seconds)
{
    return seconds >= 0 && seconds <= max_device_time;
}

// The link's result (0 read, -1 failed, another value as the link gave it);
// on 0 `seconds` holds the time read, high word first.
int read_date(int which, int32_t &seconds);
// Writes `seconds` (its low 32 bits, high word first); the link's result.
int write_date(int which, int64_t seconds);

}  // namespace device_clock
