// Register addresses of the channel parameters, calibration, outputs and
// dosers. Written as register references (4xxxxx holding, 3xxxxx input) and
// turned into protocol addresses here, so each line reads as the meter's
// register table does. Per-channel, per-output and per-doser quantities are
// `base + stride * index`; the strides stand beside each group.
#pragma once

#include <cstdint>

namespace ksim::reg {

// Protocol address of a holding (4xxxxx) or input (3xxxxx) register reference.
constexpr std::uint16_t hr(long ref)
{
    return static_cast<std::uint16_t>(ref - 400001);
}
constexpr std::uint16_t ir(long ref)
{
    return static_cast<std::uint16_t>(ref - 300001);
}

// Channel parameters.
namespace param {
// Holding block of 32 registers per channel.
inline constexpr std::uint16_t block_stride = 32;
inline constexpr std::uint16_t type_sensors = hr(400097);    // 0 clamp-on, 1 wetted
inline constexpr std::uint16_t install_scheme = hr(400098);  // 0..5
inline constexpr std::uint16_t material = hr(400099);        // 0..14
inline constexpr std::uint16_t material_cover = hr(400100);  // 0..11
inline constexpr std::uint16_t median = hr(400101);
inline constexpr std::uint16_t sign_stream = hr(400106);   // 0 "-", 1 "+"
inline constexpr std::uint16_t measurements = hr(400122);  // 0 off, 1 on
inline constexpr std::uint16_t low_filter = hr(400123);    // filter index 0..120
inline constexpr std::uint16_t top_filter = hr(400124);    // filter index 0..120
// One register for all channels: 0 low, 1 high.
inline constexpr std::uint16_t probe_voltage = hr(400125);

// Float block of 96 registers per channel.
inline constexpr std::uint16_t float_stride = 96;
inline constexpr std::uint16_t l = hr(449265);                  // circumference, mm
inline constexpr std::uint16_t thicknessmaterial = hr(449267);  // wall, mm
inline constexpr std::uint16_t thickness_cover = hr(449269);    // coating, mm
inline constexpr std::uint16_t d_out = hr(449271);              // outer diameter, mm
inline constexpr std::uint16_t d_pea = hr(449273);              // diameter in the transducer plane, mm
inline constexpr std::uint16_t ax_base = hr(449275);            // axial base, mm
inline constexpr std::uint16_t d_in = hr(449277);               // inner diameter, mm
inline constexpr std::uint16_t base_device = hr(449279);        // device base, mm
inline constexpr std::uint16_t axial_base = hr(449281);         // mm
inline constexpr std::uint16_t viscosity = hr(449285);          // cSt
inline constexpr std::uint16_t roughness = hr(449287);          // mm
inline constexpr std::uint16_t phase_velocity = hr(449291);
inline constexpr std::uint16_t k_average_time = hr(449331);
inline constexpr std::uint16_t max_rate = hr(449333);  // m/s

// One register per channel.
inline constexpr std::uint16_t type_filter = hr(400245);      // 0..2
inline constexpr std::uint16_t probe_lenght = hr(400305);     // periods
inline constexpr std::uint16_t k_device = hr(400309);         // set gain
inline constexpr std::uint16_t aru = hr(400313);              // automatic gain: 0 off, 1 on
inline constexpr std::uint16_t probe_frequency = hr(400317);  // frequency index 0..45
inline constexpr std::uint16_t inertia_time = hr(416485);     // s
inline constexpr std::uint16_t k = ir(300049);                // gain in use, stride 16
inline constexpr std::uint16_t k_stride = 16;
inline constexpr std::uint16_t amplitude_signal = ir(316501);  // unsigned 16-bit

// Stride 16.
inline constexpr std::uint16_t search_stride = 16;
inline constexpr std::uint16_t start_search = hr(432961);  // float, us
inline constexpr std::uint16_t end_search = hr(432963);    // float, us
inline constexpr std::uint16_t power_limit = hr(432965);   // int32
inline constexpr std::uint16_t average = hr(416419);       // 16-bit

// Stride 2 (two-register values).
inline constexpr std::uint16_t power_signal = ir(333139);  // int32
inline constexpr std::uint16_t acceleration = hr(449833);  // m/s2
inline constexpr std::uint16_t cutoff = hr(449841);        // m3/h
inline constexpr std::uint16_t low_stage = hr(449849);     // m3/h
inline constexpr std::uint16_t top_stage = hr(449857);     // m3/h
}  // namespace param

// Calibration. Commands and 16-bit values: one register per channel (the
// sensor command: 32); floats: two per channel.
namespace cal {
inline constexpr std::uint16_t cmd_zero = hr(400265);    // 1 start, 0 stop
inline constexpr std::uint16_t cmd_sensor = hr(400114);  // stride 32
inline constexpr std::uint16_t cmd_sensor_stride = 32;
inline constexpr std::uint16_t cmd_delay = hr(400269);
inline constexpr std::uint16_t scan_frequency = ir(300121);     // frequency index
inline constexpr std::uint16_t optimal_frequency = ir(300125);  // frequency index
inline constexpr std::uint16_t scan_start = hr(400347);         // frequency index
inline constexpr std::uint16_t scan_end = hr(400351);           // frequency index
inline constexpr std::uint16_t time_difference = ir(349473);    // float us (the measured one)
inline constexpr std::uint16_t sensor_sound = ir(349545);       // float km/s (the measured one)
inline constexpr std::uint16_t zero_offset = hr(449817);        // float us
inline constexpr std::uint16_t uz_wall = hr(449761);            // float km/s
inline constexpr std::uint16_t uz_cover = hr(449769);           // float km/s
inline constexpr std::uint16_t sound_table = hr(449745);        // float km/s
inline constexpr std::uint16_t add_delay = hr(449809);          // float us
inline constexpr std::uint16_t k1 = hr(449785);
inline constexpr std::uint16_t k2 = hr(449793);
inline constexpr std::uint16_t k3 = hr(449801);
inline constexpr std::uint16_t kp = hr(449777);
inline constexpr std::uint16_t ks = hr(449897);
// Beam weights: one set for the meter, floats at weight + 2 * beam.
inline constexpr std::uint16_t weight = hr(449889);
}  // namespace cal

// Universal outputs m = 0..8: one-register quantities at base + m, floats at
// base + 2 * m. Slot module types: one register per slot.
namespace out {
inline constexpr int kUniversal = 9;
inline constexpr std::uint16_t slot_type = hr(400008);       // slot 1, slot 2: 0..6
inline constexpr std::uint16_t type = hr(400010);            // 0..4
inline constexpr std::uint16_t active_state = hr(400019);    // 0 low, 1 high
inline constexpr std::uint16_t state = ir(300012);           // 0 sound, 1 faulty
inline constexpr std::uint16_t errors = ir(300003);          // bits 1, 2, 4
inline constexpr std::uint16_t logical_param = hr(400046);   // 0..32
inline constexpr std::uint16_t pulse_param = hr(400037);     // 0..16
inline constexpr std::uint16_t freq_param = hr(400028);      // 0..12
inline constexpr std::uint16_t pulse_duration = hr(416389);  // ms
inline constexpr std::uint16_t qvp = hr(449171);             // float m3/h
inline constexpr std::uint16_t ki = hr(449221);              // float m3 per pulse
inline constexpr std::uint16_t qnp = hr(449239);             // float m3/h
inline constexpr std::uint16_t fmax = hr(450177);            // float Hz
inline constexpr std::uint16_t ftec = ir(349153);            // float Hz
inline constexpr std::uint16_t pulse_constant = hr(449153);  // float pulses per m3

// Error bits of a universal output.
inline constexpr std::uint16_t err_frequency = 1;  // frequency above Fmax
inline constexpr std::uint16_t err_pulses = 2;     // pulses faster than their duration allows
inline constexpr std::uint16_t err_bounds = 4;     // flow outside its set range

// Current outputs n = 0..3: one register each, floats two apart.
inline constexpr int kCurrent = 4;
inline constexpr std::uint16_t current_parameter = hr(400375);  // 0..12
inline constexpr std::uint16_t current_range = hr(400379);      // 0 "0-5", 1 "0-20", 2 "4-20"
inline constexpr std::uint16_t current_kfilter = hr(400383);
inline constexpr std::uint16_t current_qvp = hr(450251);     // float m3/h
inline constexpr std::uint16_t current_qnp = hr(450259);     // float m3/h
inline constexpr std::uint16_t current_status = ir(300109);  // 0 ok, 1 above, 2 below
}  // namespace out

// Dosers k = 0..3.
namespace dose {
inline constexpr std::uint16_t control = hr(400273);  // 0 cancel, 1 start, 2 stop
inline constexpr std::uint16_t state = ir(300023);    // 0 none, 1 running, 2 finished
inline constexpr std::uint16_t time = ir(316397);     // seconds, 16-bit
inline constexpr std::uint16_t volume = ir(349171);   // float m3, stride 2
inline constexpr std::uint16_t choice = hr(400112);   // 0 own value, 1..8 preset; stride 32
inline constexpr std::uint16_t choice_stride = 32;
inline constexpr std::uint16_t value = hr(449213);   // float m3, stride 2
inline constexpr std::uint16_t preset = hr(449913);  // float m3, presets 1..8 at + 2 * (N - 1)
inline constexpr int kPresets = 8;
}  // namespace dose

}  // namespace ksim::reg
