// The live device model: identification, communication settings, clock,
// service commands and the measured values of the four channels; channel
// parameters, calibration, outputs and dosers are its parts (model_parts.h).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <span>
#include <thread>

#include "model_parts.h"
#include "register_image.h"

namespace ksim {

struct ModelOptions {
    int address = 1;
    int channels = 4;
    int config = 0;       // configuration index 0..7
    int config_type = 0;  // 0 multichannel, 1 multibeam
    int work_mode = 0;
    int baud_index = 4;  // holding 400002 after power-up: 0..7 for 1200..115200 (4: 19200)
    std::uint64_t seed = 1;
    bool freeze = false;      // no ticking: live values and clock stay as published at start
    double time_scale = 1.0;  // model seconds per second; the clock keeps real time
};

class DeviceModel {
public:
    static constexpr std::chrono::milliseconds kTick{100};

    DeviceModel(RegisterImage &image, const ModelOptions &options);
    ~DeviceModel();
    DeviceModel(const DeviceModel &) = delete;
    DeviceModel &operator=(const DeviceModel &) = delete;

    // Starts the ticking thread (not when frozen).
    void start();
    void stop();

    // Both called by the server with image.mutex held.
    // Exception code for a holding-register write the meter refuses, 0 if accepted.
    std::uint8_t check_write(std::uint16_t addr, std::span<const std::uint16_t> values) const;
    // Stores the values and carries out what the written registers command.
    void apply_write(std::uint16_t addr, std::span<const std::uint16_t> values);

private:
    struct Channel {
        double flow = 0;      // m3/h, negative = reverse
        double velocity = 0;  // m/s
        double sound = 0;     // km/s
        double transit = 0;   // us
        double half_sum = 0;  // us
        double forward = 0;   // m3, whole + fraction
        double reverse = 0;   // m3, whole + fraction (positive)
        std::uint16_t flags = 0;
    };

    // All below run with image.mutex held.
    void load_start_state(bool keep_comm_settings);
    void step(double dt);
    void publish();
    void publish_clock();
    void rebase_clock();
    bool channel_live(int k) const;
    double noise(std::uint64_t tick, int k, int quantity) const;  // in [-1, 1)
    ChannelViews views() const;

    void run();

    RegisterImage &image_;
    const ModelOptions options_;
    std::array<Channel, kChannels> ch_{};
    DeviceParts parts_;
    std::uint64_t tick_ = 0;
    std::int64_t clock_base_ = 0;  // device seconds at clock_base_at_
    std::chrono::steady_clock::time_point clock_base_at_;

    std::thread thread_;
    std::mutex stop_mutex_;
    std::condition_variable stop_cv_;
    bool stop_requested_ = false;
};

// Local wall-clock time of the host expressed as if it were UTC.
std::int64_t local_wall_clock_as_utc();
// Default switch times of a year: last Sunday of October 03:00 (winter) and
// last Sunday of March 02:00 (summer), in the same wall-clock-as-UTC seconds.
std::int64_t default_winter_switch(int year);
std::int64_t default_summer_switch(int year);

}  // namespace ksim
