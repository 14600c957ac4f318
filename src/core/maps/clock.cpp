/*
 * Moves the meter's times between the link's two 16-bit words and seconds, returning -1 without
 * any exchange when there is no link.
 */
#include "maps/clock.h"

#include "device_link.h"

namespace device_clock {

int read_date(int which, int32_t &seconds)
{
    DeviceLink *link = device_link();
    if (!link)
        return -1;
    uint16_t buf[2] = {0, 0};
    const int r = link->read_date(buf, which);
    // Set on success only, so a failed read leaves the caller's value as it was.
    if (r == 0)
        seconds = static_cast<int32_t>((uint32_t(buf[0]) << 16) | buf[1]);
    return r;
}

int write_date(int which, int64_t seconds)
{
    DeviceLink *link = device_link();
    if (!link)
        return -1;
    // Callers check device_time_in_range first.
    const auto v = static_cast<uint32_t>(seconds);
    const uint16_t buf[2] = {static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v & 0xFFFF)};
    return link->write_date(buf, which);
}

}  // namespace device_clock
