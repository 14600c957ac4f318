// Channel parameters: one channel of each kind of installation, with the
// pipe each channel measures (see the diameters of the measurement), and the
// processing results that follow the gain settings.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "model_parts.h"
#include "model_registers.h"

namespace ksim {

namespace {

struct Pipe {
    std::uint16_t type_sensors;    // 0 clamp-on, 1 wetted
    std::uint16_t install_scheme;  // 2 V, 3 diameter, 4 chord, 5 U-bend
    std::uint16_t material;        // 0 carbon steel, 1 stainless
    std::uint16_t material_cover;  // 0 none
    double d_out, thickness, thickness_cover, d_pea, ax_base, base_device, axial_base;
    double viscosity, roughness, phase_velocity;
};

// Channel 1: clamp-on, V scheme, 57 x 3.5 steel pipe (50 mm bore).
// Channel 2: wetted across the diameter, 45 x 2.5 (40 mm bore).
// Channel 3: wetted on a chord, 89 x 4.5 stainless (80 mm bore).
// Channel 4: wetted in a U-bend, 32 x 3.5 stainless (25 mm bore).
constexpr std::array<Pipe, kChannels> kPipes{{
    {0, 2, 0, 0, 57.0, 3.5, 0.0, 57.0, 41.3, 70.71, 41.3, 1.0038, 0.05, 2.7},
    {1, 3, 0, 0, 45.0, 2.5, 0.0, 40.0, 40.0, 56.57, 40.0, 1.0038, 0.02, 2.7},
    {1, 4, 1, 0, 89.0, 4.5, 0.0, 80.0, 69.28, 97.98, 69.28, 1.0038, 0.03, 2.7},
    {1, 5, 1, 0, 32.0, 3.5, 0.0, 25.0, 150.0, 150.0, 150.0, 1.0038, 0.01, 2.7},
}};

struct Acquisition {
    std::uint16_t measurements, aru, k_device, probe_lenght;
    std::uint16_t low_filter, top_filter;  // filter indices around the probe frequency
    double start_search, end_search;       // us
    std::int32_t power_limit;
};

// The probe frequency is the sensors' best one: 1.000, 0.714, 0.556 and
// 1.429 MHz; the filters let through about half to twice that.
constexpr std::array<Acquisition, kChannels> kAcquisition{{
    {1, 1, 40, 4, 13, 51, 20.0, 120.0, 3000},
    {1, 1, 36, 4, 9, 36, 15.0, 100.0, 3000},
    {1, 0, 52, 6, 7, 28, 30.0, 160.0, 2500},
    {1, 1, 30, 3, 18, 73, 10.0, 80.0, 3500},
}};

struct Processing {
    std::uint16_t median, average, type_filter, inertia_time, sign_stream;
    double k_average_time, acceleration, cutoff, max_rate, low_stage, top_stage;
};

constexpr std::array<Processing, kChannels> kProcessing{{
    {5, 16, 1, 10, 1, 0.950, 1.0, 0.05, 10.0, 1.0, 16.0},
    {5, 16, 1, 10, 1, 0.950, 2.0, 0.03, 10.0, 0.5, 5.5},
    {7, 32, 2, 20, 1, 0.900, 1.0, 0.12, 8.0, 5.0, 35.0},
    {3, 8, 0, 5, 1, 0.980, 0.5, 0.01, 12.0, 0.5, 3.0},
}};

constexpr std::uint16_t kProbeVoltageHigh = 1;

}  // namespace

void ChannelParameters::load(RegisterImage &image) const
{
    auto &h = image.holding;
    h[reg::param::probe_voltage] = kProbeVoltageHigh;
    for (int k = 0; k < kChannels; ++k) {
        const auto b = static_cast<std::uint16_t>(reg::param::block_stride * k);
        const auto f = static_cast<std::uint16_t>(reg::param::float_stride * k);
        const auto s = static_cast<std::uint16_t>(reg::param::search_stride * k);
        const auto one = static_cast<std::uint16_t>(k);
        const auto two = static_cast<std::uint16_t>(2 * k);
        const Pipe &p = kPipes[k];
        h[reg::param::type_sensors + b] = p.type_sensors;
        h[reg::param::install_scheme + b] = p.install_scheme;
        h[reg::param::material + b] = p.material;
        h[reg::param::material_cover + b] = p.material_cover;
        auto put = [&](std::uint16_t at, double v) { RegisterImage::put_float(h, at, static_cast<float>(v)); };
        put(reg::param::l + f, std::numbers::pi * p.d_out);
        put(reg::param::d_out + f, p.d_out);
        put(reg::param::d_pea + f, p.d_pea);
        put(reg::param::d_in + f, p.d_out - 2 * p.thickness);
        put(reg::param::thicknessmaterial + f, p.thickness);
        put(reg::param::thickness_cover + f, p.thickness_cover);
        put(reg::param::ax_base + f, p.ax_base);
        put(reg::param::base_device + f, p.base_device);
        put(reg::param::axial_base + f, p.axial_base);
        put(reg::param::viscosity + f, p.viscosity);
        put(reg::param::roughness + f, p.roughness);
        put(reg::param::phase_velocity + f, p.phase_velocity);

        const Acquisition &a = kAcquisition[k];
        h[reg::param::measurements + b] = a.measurements;
        h[reg::param::aru + one] = a.aru;
        h[reg::param::k_device + one] = a.k_device;
        h[reg::param::probe_frequency + one] = kSensorResonance[k];
        h[reg::param::probe_lenght + one] = a.probe_lenght;
        h[reg::param::low_filter + b] = a.low_filter;
        h[reg::param::top_filter + b] = a.top_filter;
        put(reg::param::start_search + s, a.start_search);
        put(reg::param::end_search + s, a.end_search);
        RegisterImage::put_i32(h, reg::param::power_limit + s, a.power_limit);

        const Processing &r = kProcessing[k];
        h[reg::param::median + b] = r.median;
        h[reg::param::average + s] = r.average;
        h[reg::param::type_filter + one] = r.type_filter;
        h[reg::param::inertia_time + one] = r.inertia_time;
        h[reg::param::sign_stream + b] = r.sign_stream;
        put(reg::param::k_average_time + f, r.k_average_time);
        put(reg::param::max_rate + f, r.max_rate);
        put(reg::param::acceleration + two, r.acceleration);
        put(reg::param::cutoff + two, r.cutoff);
        put(reg::param::low_stage + two, r.low_stage);
        put(reg::param::top_stage + two, r.top_stage);
    }
}

// With automatic gain on, the meter moves its gain to hold the amplitude near
// its target; with it off the gain stays as set and the amplitude wanders
// with the signal. Absent channels read zero.
void ChannelParameters::publish(RegisterImage &image, const ChannelViews &views, double t, std::uint64_t tick) const
{
    constexpr double kTargetAmplitude = 2000.0;
    for (int k = 0; k < kChannels; ++k) {
        const auto one = static_cast<std::uint16_t>(k);
        const auto gain_at = static_cast<std::uint16_t>(reg::param::k + reg::param::k_stride * k);
        const auto power_at = static_cast<std::uint16_t>(reg::param::power_signal + 2 * k);
        if (!views[k].live) {
            image.input[gain_at] = 0;
            image.input[reg::param::amplitude_signal + one] = 0;
            RegisterImage::put_i32(image.input, power_at, 0);
            continue;
        }
        const auto uk = static_cast<std::uint64_t>(k);
        const double set_gain = image.holding[reg::param::k_device + one];
        const bool automatic = image.holding[reg::param::aru + one] == 1;
        const double phase = 2 * std::numbers::pi * t;
        double gain = set_gain;
        double amplitude;
        if (automatic) {
            gain += 6.0 * std::sin(phase / 45.0 + k) + 2.0 * part_noise(seed_, tick, uk, 1);
            amplitude = kTargetAmplitude + 40.0 * std::sin(phase / 20.0 + k) + 15.0 * part_noise(seed_, tick, uk, 2);
        } else {
            amplitude =
                kTargetAmplitude * (1.0 + 0.2 * std::sin(phase / 30.0 + k)) + 25.0 * part_noise(seed_, tick, uk, 2);
        }
        gain = std::clamp(std::round(gain), 0.0, 255.0);
        amplitude = std::clamp(std::round(amplitude), 0.0, 65535.0);
        const double power = std::round(amplitude * amplitude / 400.0 + 50.0 * part_noise(seed_, tick, uk, 3));
        image.input[gain_at] = static_cast<std::uint16_t>(gain);
        image.input[reg::param::amplitude_signal + one] = static_cast<std::uint16_t>(amplitude);
        RegisterImage::put_i32(image.input, power_at, static_cast<std::int32_t>(power));
    }
}

}  // namespace ksim
