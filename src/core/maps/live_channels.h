// Channel columns of the live pages (measurements and status). Both build
// channel 1 always; in multibeam configurations channel 1 alone, or channels
// 1 and 2 for configuration 7 ("2 2х лучевых канала"); otherwise channels 1
// to number_channel (channel 1 alone before any connection).
#pragma once

#include "config.h"
#include "register_map/register_map.h"

#include <algorithm>
#include <array>
#include <vector>

// Abnormal-situation flag words of channels 1-4 (f_max_1_reg … f_max_4_reg):
// the status page shows their bits, the measurements page tests them for zero.
inline constexpr std::array<int, 4> f_max_reg = {316493, 316494, 316495, 316496};
inline constexpr regmap::Quantity channel_state_word = {
    "f_max_reg", regmap::per_channel(f_max_reg[0], f_max_reg[1], f_max_reg[2], f_max_reg[3]), regmap::Access::input16};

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

// Channels a pass shows (the measurements page also reads exactly these):
// channel 1, then 2 when number_channel > 1, 3 and 4 when number_channel
// exceeds 2 and 3 except in configuration 7, and channels 2-4 only when
// live_channels_beyond_first(). A connect while a page is shown may raise
// number_channel without a rebuild: columns beyond the `built` ones are left out.
inline std::vector<int> live_channels_shown(int built)
{
    std::vector<int> channels{1};
    if (live_channels_beyond_first()) {
        const int n = config::number_channel.load();
        const bool two_beam_pairs = config::configuration_dev.load() == 7;
        if (n > 1)
            channels.push_back(2);
        if (n > 2 && !two_beam_pairs)
            channels.push_back(3);
        if (n > 3 && !two_beam_pairs)
            channels.push_back(4);
    }
    std::erase_if(channels, [built](int c) { return c > built; });
    return channels;
}
