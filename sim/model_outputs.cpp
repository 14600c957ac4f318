// Outputs. Slot 1 holds a universal-output module, slot 2 a current-output
// module, so of the universal outputs No. 0-4 exist and No. 5-8 read as
// absent. The outputs work from the configuration held in their registers:
//
// - frequency output: F = Q / 3600 * pulse constant, limited to Fmax;
//   error "F>Fmax" while the frequency would go above Fmax, "boundaries"
//   while the flow is below Qnp;
// - pulse output: the pulse rate is Q / 3600 / Ki per second; error
//   "pulses" while the pulses of the set duration fill more than half the
//   time, "boundaries" while the flow is above Qvp;
// - current outputs: status 1 while the flow is above Qvp, 2 while below Qnp.
//
// Q is the flow that the output's parameter picks: a channel's flow forward
// (Q+, positive part), reverse (Q-, negative part as a positive number) or
// either way (|Q|); an absent channel gives 0.
#include <algorithm>
#include <cmath>

#include "model_parts.h"
#include "model_registers.h"

namespace ksim {

namespace {

// Output types and slot module types, as their registers hold them.
constexpr std::uint16_t kOff = 0, kLogical = 1, kPulse = 2, kFrequency = 3, kAbsent = 4;
constexpr std::uint16_t kUniversalModule = 1, kCurrentModule = 2;

struct Universal {
    std::uint16_t type, active_state;
    std::uint16_t logical_param, pulse_param, freq_param, pulse_duration;
    double qvp, ki, qnp, fmax, pulse_constant;
};

// No. 0 frequency on |Q1|; No. 1 logical on "Q>Qmax 2"; No. 2 pulses of V1+;
// No. 3 frequency on Q2+, which goes above Fmax and below Qnp as channel 2
// swings; No. 4 switched off; No. 5-8 absent. An absent output (or one whose
// slot holds no universal-output module) reads faulty.
constexpr std::array<Universal, reg::out::kUniversal> kUniversal{{
    {kFrequency, 1, 1, 1, 3, 10, 20.0, 0.001, 0.0, 1000.0, 180000.0},
    {kLogical, 1, 15, 5, 4, 10, 6.0, 0.001, 0.0, 500.0, 360000.0},
    {kPulse, 0, 1, 1, 1, 50, 16.0, 0.001, 0.0, 1000.0, 1000.0},
    {kFrequency, 1, 13, 5, 4, 10, 5.0, 0.001, 0.5, 500.0, 360000.0},
    {kOff, 0, 0, 0, 0, 10, 10.0, 0.01, 0.0, 1000.0, 100000.0},
    {kAbsent, 0, 0, 0, 0, 0, 0.0, 0.0, 0.0, 0.0, 0.0},
    {kAbsent, 0, 0, 0, 0, 0, 0.0, 0.0, 0.0, 0.0, 0.0},
    {kAbsent, 0, 0, 0, 0, 0, 0.0, 0.0, 0.0, 0.0, 0.0},
    {kAbsent, 0, 0, 0, 0, 0, 0.0, 0.0, 0.0, 0.0, 0.0},
}};

struct Current {
    std::uint16_t parameter, range, kfilter;
    double qvp, qnp;
};

// |Q1| 4-20 mA; Q2+ 0-20 mA, above its range at channel 2's peaks; Q3+
// 4-20 mA; |Q4| 0-5 mA, below its range at channel 4's dips.
constexpr std::array<Current, reg::out::kCurrent> kCurrent{{
    {3, 2, 1, 20.0, 0.0},
    {4, 1, 2, 5.0, 0.0},
    {7, 2, 4, 40.0, 10.0},
    {12, 0, 8, 3.0, 2.7},
}};

// Flow picked by a parameter code that counts `per_channel` codes per
// channel after code 0 ("none"): Q+ (forward, positive part), Q- (reverse,
// as a positive number), |Q|, and for pulse outputs the doser's pulses (the
// flow while the channel's doser runs). Codes beyond the channels give 0.
double picked_flow(const RegisterImage &image, const ChannelViews &views, int code, int per_channel)
{
    if (code <= 0)
        return 0.0;
    const int k = (code - 1) / per_channel;
    if (k >= kChannels || !views[k].live)
        return 0.0;
    const double q = views[k].flow;
    switch ((code - 1) % per_channel) {
    case 0:
        return std::max(q, 0.0);
    case 1:
        return std::max(-q, 0.0);
    case 2:
        return std::fabs(q);
    default:
        return image.input[reg::dose::state + k] == 1 ? std::fabs(q) : 0.0;
    }
}

double float_at(const RegisterImage::Table &t, std::uint16_t at)
{
    const double v = RegisterImage::get_float(t, at);
    return std::isfinite(v) ? v : 0.0;
}

}  // namespace

void Outputs::load(RegisterImage &image) const
{
    auto &h = image.holding;
    h[reg::out::slot_type] = kUniversalModule;
    h[reg::out::slot_type + 1] = kCurrentModule;
    auto put = [&](std::uint16_t at, double v) { RegisterImage::put_float(h, at, static_cast<float>(v)); };
    for (int m = 0; m < reg::out::kUniversal; ++m) {
        const Universal &u = kUniversal[m];
        const auto one = static_cast<std::uint16_t>(m);
        const auto two = static_cast<std::uint16_t>(2 * m);
        h[reg::out::type + one] = u.type;
        h[reg::out::active_state + one] = u.active_state;
        h[reg::out::logical_param + one] = u.logical_param;
        h[reg::out::pulse_param + one] = u.pulse_param;
        h[reg::out::freq_param + one] = u.freq_param;
        h[reg::out::pulse_duration + one] = u.pulse_duration;
        put(reg::out::qvp + two, u.qvp);
        put(reg::out::ki + two, u.ki);
        put(reg::out::qnp + two, u.qnp);
        put(reg::out::fmax + two, u.fmax);
        put(reg::out::pulse_constant + two, u.pulse_constant);
    }
    for (int n = 0; n < reg::out::kCurrent; ++n) {
        const Current &c = kCurrent[n];
        const auto one = static_cast<std::uint16_t>(n);
        const auto two = static_cast<std::uint16_t>(2 * n);
        h[reg::out::current_parameter + one] = c.parameter;
        h[reg::out::current_range + one] = c.range;
        h[reg::out::current_kfilter + one] = c.kfilter;
        put(reg::out::current_qvp + two, c.qvp);
        put(reg::out::current_qnp + two, c.qnp);
    }
}

void Outputs::publish(RegisterImage &image, const ChannelViews &views) const
{
    const auto &h = image.holding;
    auto &in = image.input;
    for (int m = 0; m < reg::out::kUniversal; ++m) {
        const auto one = static_cast<std::uint16_t>(m);
        const auto two = static_cast<std::uint16_t>(2 * m);
        // Output No. 0 is built in; the others live on the module of their slot.
        const bool fitted = m == 0 || h[reg::out::slot_type + (m - 1) / 4] == kUniversalModule;
        const std::uint16_t type = fitted ? h[reg::out::type + one] : kAbsent;
        std::uint16_t errors = 0;
        double frequency = 0.0;
        if (type == kFrequency) {
            const double q = picked_flow(image, views, h[reg::out::freq_param + one], 3);
            const double fmax = float_at(h, reg::out::fmax + two);
            frequency = q / 3600.0 * float_at(h, reg::out::pulse_constant + two);
            if (frequency > fmax) {
                frequency = std::max(fmax, 0.0);
                errors |= reg::out::err_frequency;
            }
            if (q < float_at(h, reg::out::qnp + two))
                errors |= reg::out::err_bounds;
        } else if (type == kPulse) {
            const double q = picked_flow(image, views, h[reg::out::pulse_param + one], 4);
            const double ki = float_at(h, reg::out::ki + two);
            frequency = ki > 0 ? q / 3600.0 / ki : 0.0;
            if (frequency * h[reg::out::pulse_duration + one] / 1000.0 > 0.5)
                errors |= reg::out::err_pulses;
            if (q > float_at(h, reg::out::qvp + two))
                errors |= reg::out::err_bounds;
        }
        in[reg::out::errors + one] = errors;
        in[reg::out::state + one] = type == kAbsent ? 1 : 0;
        RegisterImage::put_float(in, reg::out::ftec + two, static_cast<float>(frequency));
    }
    for (int n = 0; n < reg::out::kCurrent; ++n) {
        const auto one = static_cast<std::uint16_t>(n);
        const auto two = static_cast<std::uint16_t>(2 * n);
        const std::uint16_t parameter = h[reg::out::current_parameter + one];
        std::uint16_t status = 0;
        if (parameter != 0) {
            const double q = picked_flow(image, views, parameter, 3);
            if (q > float_at(h, reg::out::current_qvp + two))
                status = 1;
            else if (q < float_at(h, reg::out::current_qnp + two))
                status = 2;
        }
        in[reg::out::current_status + one] = status;
    }
}

}  // namespace ksim
