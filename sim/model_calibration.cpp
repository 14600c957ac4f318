// Calibration procedures and values.
//
// Zero offset: the raw transit-time difference of a channel carries an offset
// of its own; the meter subtracts the stored zero offset, so the difference it
// shows carries the residual (raw offset - stored offset). Zero calibration
// needs still liquid: while it runs the channel's flow is held at zero and the
// difference shown is the mean of the raw differences measured so far, which
// settles on the raw offset; stopping stores that mean as the zero offset.
//
// Sensor calibration scans the probe frequency from the start to the end
// index one step at a time, keeps the index at which the sensors answered
// best, and settles the scan on it once the end is reached.
//
// Additional delay: the sensors delay the signal by their own time; the meter
// takes the stored additional delay off the half-sum before it computes the
// speed of sound, so a wrong delay shows as a wrong speed. The calibration
// moves the delay until the speed shown equals the tabulated speed of the
// liquid; stopping leaves the delay reached.
#include <algorithm>
#include <cmath>

#include "model_parts.h"
#include "model_registers.h"

namespace ksim {

namespace {

constexpr std::array<double, kChannels> kRawOffsetUs{0.0134, -0.0087, 0.0211, 0.0046};
constexpr std::array<double, kChannels> kStartZeroOffsetUs{0.0125, -0.0080, 0.0200, 0.0042};
constexpr double kRawNoiseUs = 0.004;   // spread of one raw difference
constexpr double kSampleSeconds = 0.1;  // one raw difference per this much time

constexpr std::array<double, kChannels> kSensorDelayUs{2.40, 2.15, 3.05, 1.80};
constexpr std::array<double, kChannels> kStartAddDelayUs{2.45, 2.19, 3.10, 1.83};
constexpr double kSoundTableKms = 1.48230;   // water at 20 C
constexpr double kDelaySettleSeconds = 1.5;  // time constant of the delay search

constexpr std::uint16_t kLastFrequency = 45;
constexpr std::uint16_t kScanStart = 25;  // 0.400 MHz
constexpr std::uint16_t kScanEnd = 45;    // 2.000 MHz
constexpr double kScanStepSeconds = 0.4;

constexpr std::array<double, kChannels> kWallSound{3.23, 3.23, 3.10, 3.10};  // km/s
constexpr double kCoverSound = 2.30;
constexpr std::array<double, kChannels> kK1{1.00000, 0.99850, 1.00210, 0.99960};
constexpr std::array<double, kChannels> kK2{1.00000, 1.00000, 1.00050, 1.00000};
constexpr std::array<double, kChannels> kKp{1.00000, 1.00120, 1.00000, 0.99900};

// Beam weights by the number of beams of the configuration.
std::array<double, 4> beam_weights(int config_type, int config)
{
    int beams = 4;
    if (config_type == 1) {
        static constexpr std::array<int, 8> kBeams{4, 2, 3, 4, 2, 2, 3, 2};
        beams = kBeams[static_cast<std::size_t>(std::clamp(config, 0, 7))];
    }
    switch (beams) {
    case 2:
        return {0.5, 0.5, 0.0, 0.0};
    case 3:
        return {0.2777778, 0.4444444, 0.2777778, 0.0};
    default:
        return {0.1382, 0.3618, 0.3618, 0.1382};
    }
}

// How strongly the sensors of channel k answer at frequency index i, 0..1.
double response(int k, int i)
{
    const double x = (i - kSensorResonance[k]) / 4.0;
    return std::exp(-x * x);
}

double float_at(const RegisterImage::Table &t, std::uint16_t at, double fallback)
{
    const double v = RegisterImage::get_float(t, at);
    return std::isfinite(v) ? v : fallback;
}

// Which channel's command of a kind `addr` is, or -1.
int command_channel(std::uint16_t addr, std::uint16_t base, std::uint16_t stride)
{
    for (int k = 0; k < kChannels; ++k) {
        if (addr == base + stride * k)
            return k;
    }
    return -1;
}

}  // namespace

void Calibration::load(RegisterImage &image)
{
    zero_ = {};
    sensor_ = {};
    delay_running_ = {};
    auto &h = image.holding;
    auto put = [&](std::uint16_t at, double v) { RegisterImage::put_float(h, at, static_cast<float>(v)); };
    for (int k = 0; k < kChannels; ++k) {
        const auto one = static_cast<std::uint16_t>(k);
        const auto two = static_cast<std::uint16_t>(2 * k);
        put(reg::cal::zero_offset + two, kStartZeroOffsetUs[k]);
        put(reg::cal::uz_wall + two, kWallSound[k]);
        put(reg::cal::uz_cover + two, kCoverSound);
        put(reg::cal::sound_table + two, kSoundTableKms);
        put(reg::cal::add_delay + two, kStartAddDelayUs[k]);
        put(reg::cal::k1 + two, kK1[k]);
        put(reg::cal::k2 + two, kK2[k]);
        put(reg::cal::k3 + two, 1.0);
        put(reg::cal::kp + two, kKp[k]);
        put(reg::cal::ks + two, 1.0);
        h[reg::cal::scan_start + one] = kScanStart;
        h[reg::cal::scan_end + one] = kScanEnd;
        // The last scan settled on the sensors' best frequency.
        image.input[reg::cal::scan_frequency + one] = kSensorResonance[k];
        image.input[reg::cal::optimal_frequency + one] = kSensorResonance[k];
    }
    const auto weights = beam_weights(config_type_, config_);
    for (std::size_t i = 0; i < weights.size(); ++i) {
        put(static_cast<std::uint16_t>(reg::cal::weight + 2 * i), weights[i]);
    }
}

std::uint8_t Calibration::check_write(std::uint16_t addr, std::uint16_t value) const
{
    const bool command = command_channel(addr, reg::cal::cmd_zero, 1) >= 0 ||
                         command_channel(addr, reg::cal::cmd_delay, 1) >= 0 ||
                         command_channel(addr, reg::cal::cmd_sensor, reg::cal::cmd_sensor_stride) >= 0;
    return command && value > 1 ? 3 : 0;
}

void Calibration::on_write(RegisterImage &image, std::uint16_t addr, const ChannelViews &views)
{
    const std::uint16_t value = image.holding[addr];
    if (const int k = command_channel(addr, reg::cal::cmd_zero, 1); k >= 0) {
        if (value == 1) {
            zero_[k] = Zero{};
            zero_[k].running = true;
            sample_zero(k, 0.0);
        } else if (zero_[k].running) {
            zero_[k].running = false;
            if (views[k].live) {
                RegisterImage::put_float(image.holding, static_cast<std::uint16_t>(reg::cal::zero_offset + 2 * k),
                                         static_cast<float>(zero_[k].mean));
            }
        }
    }
    if (const int k = command_channel(addr, reg::cal::cmd_sensor, reg::cal::cmd_sensor_stride); k >= 0) {
        if (value == 1)
            start_sensor(image, k);
        else
            sensor_[k].running = false;
    }
    if (const int k = command_channel(addr, reg::cal::cmd_delay, 1); k >= 0) {
        delay_running_[k] = value == 1;
    }
}

void Calibration::start_sensor(RegisterImage &image, int k)
{
    const auto one = static_cast<std::uint16_t>(k);
    Sensor s;
    s.running = true;
    s.index = std::min(image.holding[reg::cal::scan_start + one], kLastFrequency);
    s.end = std::min(image.holding[reg::cal::scan_end + one], kLastFrequency);
    s.best = s.index;
    s.settled = s.index == s.end;
    sensor_[k] = s;
    image.input[reg::cal::scan_frequency + one] = static_cast<std::uint16_t>(s.index);
    image.input[reg::cal::optimal_frequency + one] = static_cast<std::uint16_t>(s.best);
}

void Calibration::sample_zero(int k, double dt)
{
    Zero &z = zero_[k];
    const double n = std::max(1.0, std::round(dt / kSampleSeconds));
    const double mean_of_n =
        kRawOffsetUs[k] + kRawNoiseUs * part_noise(seed_, tick_, static_cast<std::uint64_t>(k), 7) / std::sqrt(n);
    z.mean = (z.mean * z.samples + mean_of_n * n) / (z.samples + n);
    z.samples += n;
}

void Calibration::step(RegisterImage &image, const ChannelViews &views, double dt, std::uint64_t tick)
{
    tick_ = tick;
    for (int k = 0; k < kChannels; ++k) {
        if (!views[k].live)
            continue;
        const auto one = static_cast<std::uint16_t>(k);
        const auto two = static_cast<std::uint16_t>(2 * k);
        if (zero_[k].running && dt > 0)
            sample_zero(k, dt);

        Sensor &s = sensor_[k];
        if (s.running && !s.settled) {
            s.since_step += dt;
            while (s.since_step >= kScanStepSeconds && !s.settled) {
                s.since_step -= kScanStepSeconds;
                s.index += s.end > s.index ? 1 : -1;
                if (response(k, s.index) > response(k, s.best))
                    s.best = s.index;
                if (s.index == s.end) {
                    s.settled = true;
                    s.index = s.best;
                }
            }
            image.input[reg::cal::scan_frequency + one] = static_cast<std::uint16_t>(s.index);
            image.input[reg::cal::optimal_frequency + one] = static_cast<std::uint16_t>(s.best);
        }

        if (delay_running_[k] && dt > 0) {
            const double table = float_at(image.holding, reg::cal::sound_table + two, 0.0);
            if (table > 0.3 && table < 10.0 && views[k].sound > 0) {
                const double path_mm = views[k].path_m * 1e3;
                const double target = std::max(0.0, kSensorDelayUs[k] + path_mm / views[k].sound - path_mm / table);
                const double now = float_at(image.holding, reg::cal::add_delay + two, target);
                const double next = target + (now - target) * std::exp(-dt / kDelaySettleSeconds);
                RegisterImage::put_float(image.holding, reg::cal::add_delay + two, static_cast<float>(next));
            }
        }
    }
}

void Calibration::publish(RegisterImage &image, const ChannelViews &views) const
{
    for (int k = 0; k < kChannels; ++k) {
        const ChannelView &v = views[k];
        if (!v.live)
            continue;
        const auto two = static_cast<std::uint16_t>(2 * k);
        double difference;
        if (zero_[k].running) {
            difference = zero_[k].mean;
        } else {
            const double stored = float_at(image.holding, reg::cal::zero_offset + two, 0.0);
            difference = v.transit + kRawOffsetUs[k] - stored;
        }
        RegisterImage::put_float(image.input, reg::cal::time_difference + two, static_cast<float>(difference));

        // Time of flight through the liquid as the meter works it out from the
        // half-sum with the stored delay taken off.
        const double path_mm = v.path_m * 1e3;
        const double flight = v.sound > 0 ? path_mm / v.sound : 0.0;
        const double stored_delay = float_at(image.holding, reg::cal::add_delay + two, kSensorDelayUs[k]);
        const double seen = flight + kSensorDelayUs[k] - stored_delay;
        const double sound = flight > 0 && seen > 0.1 * flight ? path_mm / seen : 0.0;
        RegisterImage::put_float(image.input, reg::cal::sensor_sound + two, static_cast<float>(sound));
    }
}

}  // namespace ksim
