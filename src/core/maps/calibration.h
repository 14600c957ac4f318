// Register map of "Калибровка": the calibration quantities of a measuring
// channel, the frequency list and the beam weights.
//
// Every quantity is one descriptor with its four channel references; the
// page's reads, writes and procedures are ordered lists of these. Strides: one
// register per channel for the 16-bit quantities, two for the floats, 32 for
// the sensor calibration command.
#pragma once

#include "register_map/register_map.h"

#include <QStringList>

#include <array>
#include <vector>

namespace calibration {

// Procedure commands: 1 starts the procedure on the channel, 0 stops it.
inline constexpr int startcallibrationnull1_reg = 400265;
inline constexpr int startcallibrationnull2_reg = 400266;
inline constexpr int startcallibrationnull3_reg = 400267;
inline constexpr int startcallibrationnull4_reg = 400268;
inline constexpr int startcallibrationsensor1_reg = 400114;
inline constexpr int startcallibrationsensor2_reg = 400146;
inline constexpr int startcallibrationsensor3_reg = 400178;
inline constexpr int startcallibrationsensor4_reg = 400210;
inline constexpr int startcallibrationdelay1_reg = 400269;
inline constexpr int startcallibrationdelay2_reg = 400270;
inline constexpr int startcallibrationdelay3_reg = 400271;
inline constexpr int startcallibrationdelay4_reg = 400272;
inline constexpr int stopcallibrationnull1_reg = startcallibrationnull1_reg;
inline constexpr int stopcallibrationnull2_reg = startcallibrationnull2_reg;
inline constexpr int stopcallibrationnull3_reg = startcallibrationnull3_reg;
inline constexpr int stopcallibrationnull4_reg = startcallibrationnull4_reg;
inline constexpr int stopcallibrationsensor1_reg = startcallibrationsensor1_reg;
inline constexpr int stopcallibrationsensor2_reg = startcallibrationsensor2_reg;
inline constexpr int stopcallibrationsensor3_reg = startcallibrationsensor3_reg;
inline constexpr int stopcallibrationsensor4_reg = startcallibrationsensor4_reg;
inline constexpr int stopcallibrationdelay1_reg = startcallibrationdelay1_reg;
inline constexpr int stopcallibrationdelay2_reg = startcallibrationdelay2_reg;
inline constexpr int stopcallibrationdelay3_reg = startcallibrationdelay3_reg;
inline constexpr int stopcallibrationdelay4_reg = startcallibrationdelay4_reg;

// Time-of-flight difference, us (input float).
inline constexpr int difference_time_channel1_reg = 349473;
inline constexpr int difference_time_channel2_reg = 349475;
inline constexpr int difference_time_channel3_reg = 349477;
inline constexpr int difference_time_channel4_reg = 349479;
// Zero offset, us.
inline constexpr int zero_offset_channel1_reg = 449817;
inline constexpr int zero_offset_channel2_reg = 449819;
inline constexpr int zero_offset_channel3_reg = 449821;
inline constexpr int zero_offset_channel4_reg = 449823;
// Speed of sound in the pipe wall and in its coating, km/s.
inline constexpr int uz_wall_channel1_reg = 449761;
inline constexpr int uz_wall_channel2_reg = 449763;
inline constexpr int uz_wall_channel3_reg = 449765;
inline constexpr int uz_wall_channel4_reg = 449767;
inline constexpr int uz_cover_channel1_reg = 449769;
inline constexpr int uz_cover_channel2_reg = 449771;
inline constexpr int uz_cover_channel3_reg = 449773;
inline constexpr int uz_cover_channel4_reg = 449775;
// Frequency indexes (frequency_list): optimal and scan frequency (input), the
// scan's start and end (holding).
inline constexpr int optimal_frequency_channel1_reg = 300125;
inline constexpr int optimal_frequency_channel2_reg = 300126;
inline constexpr int optimal_frequency_channel3_reg = 300127;
inline constexpr int optimal_frequency_channel4_reg = 300128;
inline constexpr int scan_frequency_channel1_reg = 300121;
inline constexpr int scan_frequency_channel2_reg = 300122;
inline constexpr int scan_frequency_channel3_reg = 300123;
inline constexpr int scan_frequency_channel4_reg = 300124;
inline constexpr int start_frequency_channel1_reg = 400347;
inline constexpr int start_frequency_channel2_reg = 400348;
inline constexpr int start_frequency_channel3_reg = 400349;
inline constexpr int start_frequency_channel4_reg = 400350;
inline constexpr int stop_frequency_channel1_reg = 400351;
inline constexpr int stop_frequency_channel2_reg = 400352;
inline constexpr int stop_frequency_channel3_reg = 400353;
inline constexpr int stop_frequency_channel4_reg = 400354;
// Speed of sound in the sensors as measured (input) and as tabulated, km/s.
inline constexpr int rate_uzs_channel1_reg = 349545;
inline constexpr int rate_uzs_channel2_reg = 349547;
inline constexpr int rate_uzs_channel3_reg = 349549;
inline constexpr int rate_uzs_channel4_reg = 349551;
inline constexpr int rate_uzs_tabl_channel1_reg = 449745;
inline constexpr int rate_uzs_tabl_channel2_reg = 449747;
inline constexpr int rate_uzs_tabl_channel3_reg = 449749;
inline constexpr int rate_uzs_tabl_channel4_reg = 449751;
// Additional delay, us.
inline constexpr int add_relay_channel1_reg = 449809;
inline constexpr int add_relay_channel2_reg = 449811;
inline constexpr int add_relay_channel3_reg = 449813;
inline constexpr int add_relay_channel4_reg = 449815;
// Correction coefficients.
inline constexpr int k1_channel1_reg = 449785;
inline constexpr int k1_channel2_reg = 449787;
inline constexpr int k1_channel3_reg = 449789;
inline constexpr int k1_channel4_reg = 449791;
inline constexpr int k2_channel1_reg = 449793;
inline constexpr int k2_channel2_reg = 449795;
inline constexpr int k2_channel3_reg = 449797;
inline constexpr int k2_channel4_reg = 449799;
inline constexpr int k3_channel1_reg = 449801;
inline constexpr int k3_channel2_reg = 449803;
inline constexpr int k3_channel3_reg = 449805;
inline constexpr int k3_channel4_reg = 449807;
inline constexpr int kp_channel1_reg = 449777;
inline constexpr int kp_channel2_reg = 449779;
inline constexpr int kp_channel3_reg = 449781;
inline constexpr int kp_channel4_reg = 449783;
inline constexpr int ks_channel1_reg = 449897;
inline constexpr int ks_channel2_reg = 449899;
inline constexpr int ks_channel3_reg = 449901;
inline constexpr int ks_channel4_reg = 449903;

// Beam weights: one set for the meter.
inline constexpr int weight_coef1_reg = 449889;
inline constexpr int weight_coef2_reg = 449891;
inline constexpr int weight_coef3_reg = 449893;
inline constexpr int weight_coef4_reg = 449895;

// The 46 probe and calibration frequencies; a register holding a frequency
// holds its index: 10/(50 - i) MHz with three decimals, halves rounded up.
const QStringList &frequency_list();

using regmap::Access;
using regmap::per_channel;

// The quantities of a channel, by name.
enum Quantity {
    zero_command,
    sensor_command,
    delay_command,
    difference_time,
    zero_offset,
    uz_wall,
    uz_cover,
    optimal_frequency,
    scan_frequency,
    start_frequency,
    stop_frequency,
    rate_uzs,
    rate_uzs_tabl,
    add_relay,
    k1,
    k2,
    k3,
    kp,
    ks,
    quantity_count,
};

// Frequency indexes are read with the low 8 bits of an input register or one
// holding register; an index outside the list leaves the field as it is.
inline constexpr std::array<regmap::Quantity, quantity_count> quantities = {{
    {"startcallibrationnull_reg",
     per_channel(startcallibrationnull1_reg, startcallibrationnull2_reg, startcallibrationnull3_reg,
                 startcallibrationnull4_reg),
     Access::discrete},
    {"startcallibrationsensor_reg",
     per_channel(startcallibrationsensor1_reg, startcallibrationsensor2_reg, startcallibrationsensor3_reg,
                 startcallibrationsensor4_reg),
     Access::discrete},
    {"startcallibrationdelay_reg",
     per_channel(startcallibrationdelay1_reg, startcallibrationdelay2_reg, startcallibrationdelay3_reg,
                 startcallibrationdelay4_reg),
     Access::discrete},
    {"difference_time_channel_reg",
     per_channel(difference_time_channel1_reg, difference_time_channel2_reg, difference_time_channel3_reg,
                 difference_time_channel4_reg),
     Access::entry_input, format_float6},
    {"zero_offset_channel_reg",
     per_channel(zero_offset_channel1_reg, zero_offset_channel2_reg, zero_offset_channel3_reg,
                 zero_offset_channel4_reg),
     Access::entry, format_float5},
    {"uz_wall_channel_reg",
     per_channel(uz_wall_channel1_reg, uz_wall_channel2_reg, uz_wall_channel3_reg, uz_wall_channel4_reg), Access::entry,
     format_float5},
    {"uz_cover_channel_reg",
     per_channel(uz_cover_channel1_reg, uz_cover_channel2_reg, uz_cover_channel3_reg, uz_cover_channel4_reg),
     Access::entry, format_float5},
    {"optimal_frequency_channel_reg",
     per_channel(optimal_frequency_channel1_reg, optimal_frequency_channel2_reg, optimal_frequency_channel3_reg,
                 optimal_frequency_channel4_reg),
     Access::input8, format_int4, &frequency_list},
    {"scan_frequency_channel_reg",
     per_channel(scan_frequency_channel1_reg, scan_frequency_channel2_reg, scan_frequency_channel3_reg,
                 scan_frequency_channel4_reg),
     Access::input8, format_int4, &frequency_list},
    {"start_frequency_channel_reg",
     per_channel(start_frequency_channel1_reg, start_frequency_channel2_reg, start_frequency_channel3_reg,
                 start_frequency_channel4_reg),
     Access::discrete, format_int4, &frequency_list},
    {"stop_frequency_channel_reg",
     per_channel(stop_frequency_channel1_reg, stop_frequency_channel2_reg, stop_frequency_channel3_reg,
                 stop_frequency_channel4_reg),
     Access::discrete, format_int4, &frequency_list},
    {"rate_uzs_channel_reg",
     per_channel(rate_uzs_channel1_reg, rate_uzs_channel2_reg, rate_uzs_channel3_reg, rate_uzs_channel4_reg),
     Access::entry_input, format_float5},
    {"rate_uzs_tabl_channel_reg",
     per_channel(rate_uzs_tabl_channel1_reg, rate_uzs_tabl_channel2_reg, rate_uzs_tabl_channel3_reg,
                 rate_uzs_tabl_channel4_reg),
     Access::entry, format_float5},
    {"add_relay_channel_reg",
     per_channel(add_relay_channel1_reg, add_relay_channel2_reg, add_relay_channel3_reg, add_relay_channel4_reg),
     Access::entry, format_float5},
    {"k1_channel_reg", per_channel(k1_channel1_reg, k1_channel2_reg, k1_channel3_reg, k1_channel4_reg), Access::entry,
     format_float5},
    {"k2_channel_reg", per_channel(k2_channel1_reg, k2_channel2_reg, k2_channel3_reg, k2_channel4_reg), Access::entry,
     format_float5},
    {"k3_channel_reg", per_channel(k3_channel1_reg, k3_channel2_reg, k3_channel3_reg, k3_channel4_reg), Access::entry,
     format_float5},
    {"kp_channel_reg", per_channel(kp_channel1_reg, kp_channel2_reg, kp_channel3_reg, kp_channel4_reg), Access::entry,
     format_float5},
    {"ks_channel_reg", per_channel(ks_channel1_reg, ks_channel2_reg, ks_channel3_reg, ks_channel4_reg), Access::entry,
     format_float5},
}};
static_assert(regmap::first_invalid(quantities) < 0);

// Beam weights 1-4 (seven decimals).
inline constexpr std::array<regmap::Quantity, 4> weight_quantities = {{
    {"weight_coef1_reg", regmap::one(weight_coef1_reg), Access::entry, format_float7},
    {"weight_coef2_reg", regmap::one(weight_coef2_reg), Access::entry, format_float7},
    {"weight_coef3_reg", regmap::one(weight_coef3_reg), Access::entry, format_float7},
    {"weight_coef4_reg", regmap::one(weight_coef4_reg), Access::entry, format_float7},
}};
static_assert(regmap::first_invalid(weight_quantities) < 0);

// A calibration procedure on the meter: its command (1 starts it on the
// channel, 0 stops it), what is read once after the start, at every pass
// while it runs, and after the stop.
struct ProcedurePlan {
    Quantity command;
    std::vector<Quantity> first;
    std::vector<Quantity> poll;
    std::vector<Quantity> results;
};
inline constexpr int procedure_plan_count = 3;
// The zero, sensor and delay procedures, in that order.
const std::array<ProcedurePlan, procedure_plan_count> &procedure_plans();

// "Прочитать": the order of the reads of a channel.
// clang-format off
inline constexpr std::array<Quantity, 16> readout_order = {
    zero_offset, difference_time, uz_wall, uz_cover,
    optimal_frequency, scan_frequency, start_frequency, stop_frequency,
    rate_uzs, rate_uzs_tabl, add_relay,
    k1, k2, k3, kp, ks};
// clang-format on

}  // namespace calibration
