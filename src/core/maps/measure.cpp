/*
 * Turns the raw reads of one channel into its display texts and alarm flag, and takes the channels
 * to read from live_channels_shown, so reading and display agree.
 */
#include "maps/measure.h"

#include "volume_text.h"

namespace measure {

ChannelTexts channel_texts(const ChannelReads &reads)
{
    const VolumeTexts v = volume_texts(reads[volume_plus_whole].toInt(), reads[volume_plus_fraction],
                                       reads[volume_minus_whole].toInt(), reads[volume_minus_fraction]);
    ChannelTexts t;
    // Follows value_rows, not Quantity: four volume reads become three texts.
    t.values = {reads[consumption], reads[speed],           v.plus,         v.minus, v.sum,
                reads[sound_speed], reads[time_difference], reads[half_sum]};
    t.alarm = reads[channel_state].toInt() != 0;
    return t;
}

std::vector<int> channels_read(int built)
{
    return live_channels_shown(built);
}

}  // namespace measure
