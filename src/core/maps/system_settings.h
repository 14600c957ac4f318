// Register map of "Сист. настр.": the meter's communication settings, the
// computers' values, work mode, configuration and configuration type, and the
// service commands, beside adress_settings_reg, number_channel_reg,
// configuration_reg and configuration_device_reg (device_registers.h) and
// the clock (maps/clock.h).
#pragma once

#include "config.h"
#include "device_registers.h"
#include "maps/clock.h"
#include "register_map/register_map.h"

#include <QStringList>

namespace system_settings {

inline constexpr int rate_settings_reg = 400002;     // index into rate_settings_list
inline constexpr int rts_settings_reg = 400003;      // RTS delay, ms
inline constexpr int second_computer_reg = 332771;   // value of the secondary computer, int32
inline constexpr int primary_computer_reg = 332773;  // value of the primary computer, int32
inline constexpr int work_mode_reg = 300032;         // index into work_mode_list
inline constexpr int init_command_reg = 400078;      // 1 = initialise
inline constexpr int volume_reset_reg = 400083;      // 1 = reset the volumes
// Where the clock lives in the meter (maps/clock.h).
using device_clock::date_time_reg;
using device_clock::winter_time_reg;
using device_clock::summer_time_reg;
using device_clock::time_mode_reg;
using device_clock::max_device_time;

using config::rate_settings_list;            // baud rates by register value
const QStringList &work_mode_list();         // work modes by register value
const QStringList &translation_mode_list();  // daylight-saving modes by code

using regmap::Access;
using regmap::one;

// "Настройка связи прибора": read by "Прочитать" and first by "Прочитать параметры".
inline constexpr regmap::Quantity adress_quantity{"adress_settings_reg", one(adress_settings_reg), Access::discrete};
inline constexpr regmap::Quantity rate_quantity{"rate_settings_reg", one(rate_settings_reg), Access::discrete,
                                                format_int4, &rate_settings_list};
inline constexpr regmap::Quantity rts_quantity{"rts_settings_reg", one(rts_settings_reg), Access::discrete};

// Read by "Прочитать параметры" after the clock. Two-register values show
// "error" after a failed read; the others keep their text.
inline constexpr regmap::Quantity second_computer_quantity{"second_computer_reg", one(second_computer_reg),
                                                           Access::entry_input, format_int4};
inline constexpr regmap::Quantity primary_computer_quantity{"primary_computer_reg", one(primary_computer_reg),
                                                            Access::entry_input, format_int4};
inline constexpr regmap::Quantity work_mode_quantity{"work_mode_reg", one(work_mode_reg), Access::input8, format_int4,
                                                     &work_mode_list};
inline constexpr regmap::Quantity configuration_quantity{"configuration_reg", one(configuration_reg), Access::input8,
                                                         format_int4, &config::configuration_list};
inline constexpr regmap::Quantity configuration_device_quantity{"configuration_device_reg",
                                                                one(configuration_device_reg), Access::discrete,
                                                                format_int4, &config::configuration_device_list};

// Service commands: 1 starts them.
inline constexpr regmap::Quantity init_command{"init_command_reg", one(init_command_reg), Access::discrete};
inline constexpr regmap::Quantity volume_reset_command{"volume_reset_reg", one(volume_reset_reg), Access::discrete};
inline constexpr regmap::Quantity channel_count{"number_channel_reg", one(number_channel_reg), Access::input8};

}  // namespace system_settings
