// Dosers: doser k meters the forward flow of channel k. "Start" begins a run
// with the dose chosen at that moment (the doser's own dose value, or one of
// the eight shared presets), counting time and measured volume; the run
// finishes by itself once the volume reaches the dose, or on "stop", and
// keeps its time and volume until "cancel" clears them.
#include <algorithm>
#include <cmath>

#include "model_parts.h"
#include "model_registers.h"

namespace ksim {

namespace {

enum Command : std::uint16_t { kCancel = 0, kStart = 1, kStop = 2 };
enum State : int { kNone = 0, kRunning = 1, kFinished = 2 };

constexpr std::array<std::uint16_t, kChannels> kStartChoice{0, 1, 3, 0};
constexpr std::array<double, kChannels> kStartDose{0.100, 0.050, 1.000, 0.020};  // m3
constexpr std::array<double, reg::dose::kPresets> kPresets{0.010, 0.050, 0.100, 0.250, 0.500, 1.000, 2.000, 5.000};

int doser_of(std::uint16_t addr)
{
    const int k = addr - reg::dose::control;
    return k >= 0 && k < kChannels ? k : -1;
}

}  // namespace

void Dosers::load(RegisterImage &image)
{
    run_ = {};
    auto &h = image.holding;
    for (int k = 0; k < kChannels; ++k) {
        h[reg::dose::choice + reg::dose::choice_stride * k] = kStartChoice[k];
        RegisterImage::put_float(h, static_cast<std::uint16_t>(reg::dose::value + 2 * k),
                                 static_cast<float>(kStartDose[k]));
    }
    for (int i = 0; i < reg::dose::kPresets; ++i) {
        RegisterImage::put_float(h, static_cast<std::uint16_t>(reg::dose::preset + 2 * i),
                                 static_cast<float>(kPresets[i]));
    }
}

std::uint8_t Dosers::check_write(std::uint16_t addr, std::uint16_t value) const
{
    return doser_of(addr) >= 0 && value > kStop ? 3 : 0;
}

void Dosers::on_write(RegisterImage &image, std::uint16_t addr)
{
    const int k = doser_of(addr);
    if (k < 0)
        return;
    Run &r = run_[k];
    switch (image.holding[addr]) {
    case kStart: {
        const std::uint16_t choice = image.holding[reg::dose::choice + reg::dose::choice_stride * k];
        const std::uint16_t dose_at = choice >= 1 && choice <= reg::dose::kPresets
                                          ? static_cast<std::uint16_t>(reg::dose::preset + 2 * (choice - 1))
                                          : static_cast<std::uint16_t>(reg::dose::value + 2 * k);
        const double dose = RegisterImage::get_float(image.holding, dose_at);
        r = Run{kRunning, 0.0, 0.0, std::isfinite(dose) ? dose : 0.0};
        break;
    }
    case kStop:
        if (r.state == kRunning)
            r.state = kFinished;
        break;
    default:
        r = Run{};
        break;
    }
}

void Dosers::step(const ChannelViews &views, double dt)
{
    for (int k = 0; k < kChannels; ++k) {
        Run &r = run_[k];
        if (r.state != kRunning)
            continue;
        r.seconds += dt;
        if (views[k].live)
            r.volume += std::max(views[k].flow, 0.0) * dt / 3600.0;
        if (r.volume >= r.target)
            r.state = kFinished;
    }
}

void Dosers::publish(RegisterImage &image) const
{
    auto &in = image.input;
    for (int k = 0; k < kChannels; ++k) {
        const Run &r = run_[k];
        in[reg::dose::state + k] = static_cast<std::uint16_t>(r.state);
        in[reg::dose::time + k] = static_cast<std::uint16_t>(std::min(std::floor(r.seconds), 65535.0));
        RegisterImage::put_float(in, static_cast<std::uint16_t>(reg::dose::volume + 2 * k),
                                 static_cast<float>(r.volume));
    }
}

}  // namespace ksim
