/*
 * Joins the model's parts behind one set of calls and supplies their noise. load resets tick and
 * time and puts the parts in their start state, step advances both before moving calibration and
 * dosers, and publish hands them to the channel parameters, whose noise therefore changes only
 * when a step has run.
 */
#include "model_parts.h"

#include "device_model.h"

namespace ksim {

namespace {

std::uint64_t mix64(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

}  // namespace

double part_noise(std::uint64_t seed, std::uint64_t a, std::uint64_t b, std::uint64_t c)
{
    // b takes the upper 32 bits and c the lower, so both must stay below 2^32 for index pairs to
    // remain distinct.
    const std::uint64_t h = mix64(mix64(mix64(seed ^ 0x70617274ull) ^ a) ^ (b << 32 | c));
    // The top 53 bits divided by 2^52 give 0 up to just under 2; a value of 2^52 comes out as 0.0.
    return static_cast<double>(h >> 11) / 4503599627370496.0 - 1.0;  // 2^52
}

DeviceParts::DeviceParts(const ModelOptions &options)
    : parameters_(options.seed), calibration_(options.seed, options.config_type, options.config)
{
}

void DeviceParts::load(RegisterImage &image)
{
    tick_ = 0;
    t_ = 0;
    parameters_.load(image);
    calibration_.load(image);
    outputs_.load(image);
    dosers_.load(image);
}

std::uint8_t DeviceParts::check_write(std::uint16_t addr, std::span<const std::uint16_t> values) const
{
    // The first nonzero code ends the check and stands for the whole write, with calibration asked
    // before the dosers.
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto at = static_cast<std::uint16_t>(addr + i);
        if (const auto code = calibration_.check_write(at, values[i]))
            return code;
        if (const auto code = dosers_.check_write(at, values[i]))
            return code;
    }
    return 0;
}

void DeviceParts::on_write(RegisterImage &image, std::uint16_t addr, std::span<const std::uint16_t> values,
                           const ChannelViews &views)
{
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto at = static_cast<std::uint16_t>(addr + i);
        calibration_.on_write(image, at, views);
        dosers_.on_write(image, at);
    }
}

void DeviceParts::step(RegisterImage &image, const ChannelViews &views, double dt)
{
    ++tick_;
    t_ += dt;
    calibration_.step(image, views, dt, tick_);
    dosers_.step(views, dt);
}

void DeviceParts::publish(RegisterImage &image, const ChannelViews &views) const
{
    parameters_.publish(image, views, t_, tick_);
    calibration_.publish(image, views);
    dosers_.publish(image);
    outputs_.publish(image, views);  // doser pulses follow the dosers' state
}

}  // namespace ksim
