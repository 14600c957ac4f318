// The parts of the device model beside the measurement itself: channel
// parameters and processing results, calibration procedures, universal and
// current outputs, dosers. Each part fills its registers in the start state,
// answers the commands written to it, moves with the model's time and
// publishes its live registers after the measured values.
//
// Every call runs with the register image's mutex held (the model's rule).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "register_image.h"

namespace ksim {

struct ModelOptions;

// What the measurement tells the other parts about one channel.
struct ChannelView {
    bool live = false;   // the channel measures (present in the configuration)
    double flow = 0;     // m3/h, negative = reverse
    double sound = 0;    // km/s, speed of sound in the liquid
    double transit = 0;  // us, transit-time difference of the flow alone
    double path_m = 0;   // acoustic path, m
};
using ChannelViews = std::array<ChannelView, kChannels>;

// Frequency index at which each channel's sensors answer best: the probe
// frequency they were set to, and where a sensor scan settles.
inline constexpr std::array<std::uint16_t, kChannels> kSensorResonance{40, 36, 32, 43};

// Deterministic noise in [-1, 1) from the seed and up to three indices.
double part_noise(std::uint64_t seed, std::uint64_t a, std::uint64_t b, std::uint64_t c);

// Parameters of the four channels; the processing results (gain in use,
// signal power and amplitude) follow the automatic gain setting.
class ChannelParameters {
public:
    explicit ChannelParameters(std::uint64_t seed) : seed_(seed) {}
    void load(RegisterImage &image) const;
    void publish(RegisterImage &image, const ChannelViews &views, double t, std::uint64_t tick) const;

private:
    std::uint64_t seed_;
};

// Zero, sensor and additional-delay calibration of each channel, and the
// calibration values: zero offset, speeds of sound, coefficients, weights.
class Calibration {
public:
    Calibration(std::uint64_t seed, int config_type, int config)
        : seed_(seed), config_type_(config_type), config_(config)
    {
    }
    void load(RegisterImage &image);
    std::uint8_t check_write(std::uint16_t addr, std::uint16_t value) const;
    void on_write(RegisterImage &image, std::uint16_t addr, const ChannelViews &views);
    void step(RegisterImage &image, const ChannelViews &views, double dt, std::uint64_t tick);
    void publish(RegisterImage &image, const ChannelViews &views) const;
    // Zero calibration needs still liquid: the channel's flow is held at zero.
    bool flow_held(int k) const { return zero_[k].running; }

private:
    struct Zero {
        bool running = false;
        double mean = 0;  // us, mean of the raw differences measured so far
        double samples = 0;
    };
    struct Sensor {
        bool running = false;
        bool settled = false;
        int index = 0;  // frequency being scanned
        int end = 0;
        int best = 0;  // best frequency so far
        double since_step = 0;
    };
    void start_sensor(RegisterImage &image, int k);
    void sample_zero(int k, double dt);

    std::uint64_t seed_;
    int config_type_;
    int config_;
    std::array<Zero, kChannels> zero_{};
    std::array<Sensor, kChannels> sensor_{};
    std::array<bool, kChannels> delay_running_{};
    std::uint64_t tick_ = 0;
};

// The built-in universal output, the modules of the two extension slots with
// their universal outputs, and the four current outputs.
class Outputs {
public:
    void load(RegisterImage &image) const;
    void publish(RegisterImage &image, const ChannelViews &views) const;
};

// The four dosers and the shared dose presets.
class Dosers {
public:
    void load(RegisterImage &image);
    std::uint8_t check_write(std::uint16_t addr, std::uint16_t value) const;
    void on_write(RegisterImage &image, std::uint16_t addr);
    void step(const ChannelViews &views, double dt);
    void publish(RegisterImage &image) const;

private:
    struct Run {
        int state = 0;  // 0 none, 1 running, 2 finished
        double seconds = 0;
        double volume = 0;  // m3
        double target = 0;  // m3
    };
    std::array<Run, kChannels> run_{};
};

// All parts together, as the device model calls them.
class DeviceParts {
public:
    explicit DeviceParts(const ModelOptions &options);

    // Start state of every part (after the image was cleared).
    void load(RegisterImage &image);
    // Exception code for a refused holding-register write, 0 if accepted.
    std::uint8_t check_write(std::uint16_t addr, std::span<const std::uint16_t> values) const;
    // The values are stored already; carries out the commands among them.
    void on_write(RegisterImage &image, std::uint16_t addr, std::span<const std::uint16_t> values,
                  const ChannelViews &views);
    // Moves the parts on by dt seconds of model time.
    void step(RegisterImage &image, const ChannelViews &views, double dt);
    // Live registers of the parts; runs after the measured values are published.
    void publish(RegisterImage &image, const ChannelViews &views) const;
    bool flow_held(int k) const { return calibration_.flow_held(k); }

private:
    std::uint64_t tick_ = 0;
    double t_ = 0;  // model seconds since the start state
    ChannelParameters parameters_;
    Calibration calibration_;
    Outputs outputs_;
    Dosers dosers_;
};

}  // namespace ksim
