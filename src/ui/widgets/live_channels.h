// Channel columns of the live pages (measurements and status). Both build
// channel 1 always; in multibeam configurations channel 1 alone, or channels
// 1 and 2 for configuration 7 ("2 2х лучевых канала"); otherwise channels 1
// to number_channel (channel 1 alone before any connection).
#pragma once

#include "config.h"

#include <algorithm>

// Number of channel columns built, 1-4: they are always channels 1..n.
inline int live_channels_built()
{
    const int device = config::configuration_device.load();
    const int dev = config::configuration_dev.load();
    const int n = config::number_channel.load();
    if (device == 1)
        return dev == 7 && n > 1 ? 2 : 1;
    return std::clamp(n, 1, 4);
}

// Whether channels 2-4 are read at all: multichannel, or multibeam with
// configuration 7.
inline bool live_channels_beyond_first()
{
    const int device = config::configuration_device.load();
    return device == 0 || (device == 1 && config::configuration_dev.load() == 7);
}
