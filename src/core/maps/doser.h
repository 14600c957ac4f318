// Register map of "Дозатор": the four dosers of the meter (one per measuring
// channel), the eight dose presets they share, their option lists and the
// read of one doser.
#pragma once

#include "register_map/register_map.h"
#include "register_map/runner.h"

#include <QStringList>

#include <array>
#include <functional>
#include <optional>

namespace doser {

inline constexpr int doser_count = 4;
inline constexpr int preset_count = 8;

const QStringList &rule_dose_list();    // dosing control by code: "ОТМЕНА", "СТАРТ", "СТОП"
const QStringList &choice_dose_list();  // dose choice by code: "Уст.", "Доза 1" … "Доза 8"
const QStringList &state_dose_list();  // dosing state by code: "НЕТ ИЗМ.", "ИДЕТ ИЗМ.", "ЗАВЕРШЕНО"

using regmap::Access;

// Register map of a doser, indexed by doser 1-4.
enum Quantity { rule, state, time, volume, choice, dose_value };
inline constexpr std::array<regmap::Quantity, 6> quantities = {{
    {"rule_dose_reg", regmap::per_channel(400273, 400274, 400275, 400276), Access::discrete, format_int4,
     &rule_dose_list},
    {"state_dose_reg", regmap::per_channel(300023, 300024, 300025, 300026), Access::input8, format_int4,
     &state_dose_list},
    {"time_dose_reg", regmap::per_channel(316397, 316398, 316399, 316400), Access::input16},
    {"volume_dose_reg", regmap::per_channel(349171, 349173, 349175, 349177), Access::entry_input, format_float3},
    {"choice_dose_reg", regmap::per_channel(400112, 400144, 400176, 400208), Access::discrete, format_int4,
     &choice_dose_list},
    {"dose_value_reg", regmap::per_channel(449213, 449215, 449217, 449219), Access::entry, format_float3},
}};
static_assert(regmap::first_invalid(quantities) < 0);

// The eight presets, shared by all dosers: 449913 + 2 × (N - 1).
inline constexpr std::array<regmap::Quantity, preset_count> presets = {{
    {"dose1_reg", regmap::one(449913), Access::entry, format_float3},
    {"dose2_reg", regmap::one(449915), Access::entry, format_float3},
    {"dose3_reg", regmap::one(449917), Access::entry, format_float3},
    {"dose4_reg", regmap::one(449919), Access::entry, format_float3},
    {"dose5_reg", regmap::one(449921), Access::entry, format_float3},
    {"dose6_reg", regmap::one(449923), Access::entry, format_float3},
    {"dose7_reg", regmap::one(449925), Access::entry, format_float3},
    {"dose8_reg", regmap::one(449927), Access::entry, format_float3},
}};
static_assert(regmap::first_invalid(presets) < 0);
static_assert([] {
    for (int i = 0; i < preset_count; ++i)
        if (presets[i].refs.at(0) != 449913 + 2 * i)
            return false;
    return true;
}());

// Dosing control codes (positions in rule_dose_list).
enum Command { command_cancel = 0, command_start = 1, command_stop = 2 };

// What one read of a doser found. The reader reads state, time and volume;
// a full read also the dose choice and, when the choice is 0, the dose value.
struct DoserReads {
    int doser = 0;
    regmap::ReadResult state, time, volume;
    std::optional<regmap::ReadResult> choice;
    std::optional<regmap::ReadResult> dose_value;
};

// Device work only, on any thread. `give_up`, when it says so, ends the
// reads early (the rest count as not read).
DoserReads read_doser(int doser, bool full, const std::function<bool()> &give_up = {});

}  // namespace doser
