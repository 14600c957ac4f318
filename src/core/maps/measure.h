// Register map of "Измерения": the quantities read per channel, their read
// orders, the rows they fill and how a channel's reads become its texts.
#pragma once

#include "maps/live_channels.h"
#include "register_map/register_map.h"

#include <QString>

#include <array>
#include <vector>

namespace measure {

// The quantities read per channel, in the order of ChannelReads.
enum Quantity {
    consumption,  // flow rate
    speed,        // flow velocity
    volume_plus_whole,
    volume_plus_fraction,
    volume_minus_whole,
    volume_minus_fraction,
    sound_speed,      // speed of ultrasound
    time_difference,  // transit-time difference
    half_sum,         // half-sum of the transit times
    channel_state,    // abnormal-situation flag word, tested for zero
};

using regmap::Access;
using regmap::per_channel;

// Register map, indexed by Quantity. Whole parts (signed 32-bit) and the
// state word (unsigned 16-bit) are read as numbers.
inline constexpr std::array<regmap::Quantity, 10> quantities = {{
    {"consumption_label_reg", per_channel(349577, 349579, 349581, 349583), Access::entry_input, format_float5},
    {"speed_label_reg", per_channel(349553, 349555, 349557, 349559), Access::entry_input, format_float4},
    {"volume_plus_whole_reg", per_channel(332811, 332843, 332875, 332907), Access::input32},
    {"volume_plus_fraction_reg", per_channel(332813, 332845, 332877, 332909), Access::entry_input, format_float4},
    {"volume_minus_whole_reg", per_channel(332815, 332847, 332879, 332911), Access::input32},
    {"volume_minus_fraction_reg", per_channel(332817, 332849, 332881, 332913), Access::entry_input, format_float4},
    // Channel 3 shows one decimal less.
    {"sound_speed_label_reg", per_channel(349545, 349547, 349549, 349551), Access::entry_input, format_float5, nullptr,
     nullptr, nullptr, regmap::OnFailure::automatic, 3, format_float4},
    {"time_difference_label_reg", per_channel(349473, 349475, 349477, 349479), Access::entry_input, format_float5},
    {"half_sum_label_reg", per_channel(349481, 349483, 349485, 349487), Access::entry_input, format_float5},
    channel_state_word,
}};
static_assert(regmap::first_invalid(quantities) < 0);

// Read order of channel 1, and of channels 2-4.
inline constexpr std::array<Quantity, 10> first_channel_order = {
    consumption, speed,           volume_plus_whole, volume_plus_fraction, volume_minus_whole, volume_minus_fraction,
    sound_speed, time_difference, half_sum,          channel_state};
inline constexpr std::array<Quantity, 10> other_channel_order = {
    volume_plus_whole, volume_plus_fraction, volume_minus_whole, volume_minus_fraction, consumption, speed,
    sound_speed,       time_difference,      half_sum,           channel_state};

inline const std::array<Quantity, 10> &read_order(int channel)
{
    return channel == 1 ? first_channel_order : other_channel_order;
}

// The value rows of a channel: caption, value name stem, initial text.
struct Row {
    const char *caption;
    const char *name;
    const char *initial;
};
inline constexpr std::array<Row, 8> value_rows = {{
    {"Расход, м3/ч", "consumption_label", "0.00000"},
    {"Скорость пот, м/с", "speed_label", "0.0000"},
    {"V+, м3", "volume_plus_label", "0.0000"},
    {"V-, м3", "volume_minus_label", "0.0000"},
    {"Vсум, м3", "volume_sum_label", "0.0000"},
    {"Скорость УЗС, км/с", "sound_speed_label", "0.00000"},
    {"Разн. вр. пролета, мкс", "time_difference_label", "0.00000"},
    {"Полусумма, мкс", "half_sum_label", "0.0000"},
}};
inline constexpr const char *state_caption = "Состояние канала";
inline constexpr const char *state_normal = "Норма";
inline constexpr const char *state_alarm = "есть НС";

// What one channel column shows after a pass: the eight value texts in row
// order and whether the channel state word has any flag set.
struct ChannelTexts {
    std::array<QString, 8> values;
    bool alarm = false;
};

// Raw results of one channel's reads, by quantity (the texts the register
// layer gave; whole parts and the state word as decimal numbers).
using ChannelReads = std::array<QString, 10>;

ChannelTexts channel_texts(const ChannelReads &reads);

// Channels the reader reads on a pass, given the number of columns built.
std::vector<int> channels_read(int built);

}  // namespace measure
