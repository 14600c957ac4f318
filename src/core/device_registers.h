// Registers that tell which meter answered and how it is set up; the
// connection page reads them at connect, the system settings page shows and
// writes them.
#pragma once

inline constexpr int adress_settings_reg = 400001;       // the meter's own address (also the connect probe)
inline constexpr int number_channel_reg = 300027;        // number of measuring channels
inline constexpr int configuration_reg = 300028;         // index into configuration_list
inline constexpr int configuration_device_reg = 400079;  // 0 multichannel, 1 multibeam
