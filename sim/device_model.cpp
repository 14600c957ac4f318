/*
 * Simulates the running meter: flows, transit times, totals, alarms and clock are worked out and
 * written to a shared register image. A background thread repeats step(), publish() and
 * publish_clock() on each tick, while register writes pass through check_write() and
 * apply_write(). The constructor and the thread hold the image mutex while they touch the
 * registers; apply_write() takes no lock of its own. Values follow from the seed and the tick
 * count, but the clock follows real time.
 */
#include "device_model.h"

#include <cmath>
#include <ctime>
#include <numbers>

namespace ksim {

namespace {


// Pipe of each channel: inner diameter (m) and nominal flow (m3/h).
constexpr std::array<double, kChannels> kDiameter{0.050, 0.040, 0.080, 0.025};
constexpr std::array<double, kChannels> kNominalFlow{14.2, 6.0, 31.5, 2.75};
// Fixed electronic delay added to the half-sum of the transit times (us).
constexpr double kFixedDelayUs = 18.0;

// A stateless mixer: the same input always gives the same output, so start totals, noise and
// alarms can be recomputed without keeping a generator.
std::uint64_t splitmix64(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::int64_t utc_seconds(int year, int month, int day, int hour)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    return static_cast<std::int64_t>(timegm(&tm));
}

// Day of month of the last Sunday of `month` in `year`.
int last_sunday(int year, int month)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month;  // day 0 of the next month = last day of this one
    tm.tm_mday = 0;
    tm.tm_hour = 12;
    const std::time_t t = timegm(&tm);
    std::tm out{};
    gmtime_r(&t, &out);
    // tm_wday counts from Sunday = 0, so subtracting it steps back to the last Sunday. 31 October
    // 2024 is a Thursday (4), which gives the 27th.
    return out.tm_mday - out.tm_wday;
}

int current_year()
{
    const std::time_t now = static_cast<std::time_t>(local_wall_clock_as_utc());
    std::tm tm{};
    gmtime_r(&now, &tm);
    return tm.tm_year + 1900;
}

}  // namespace

// Adds the local UTC offset, so that reading the result as UTC shows local wall time: 12:00 UTC in
// a zone two hours ahead reads as 14:00. The clock register and the switch times share this scale.
std::int64_t local_wall_clock_as_utc()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<std::int64_t>(now) + local.tm_gmtoff;
}

std::int64_t default_winter_switch(int year)
{
    return utc_seconds(year, 10, last_sunday(year, 10), 3);
}

std::int64_t default_summer_switch(int year)
{
    return utc_seconds(year, 3, last_sunday(year, 3), 2);
}

DeviceModel::DeviceModel(RegisterImage &image, const ModelOptions &options)
    : image_(image), options_(options), parts_(options)
{
    std::scoped_lock lock(image_.mutex);
    // The clock base must be set before load_start_state(), which ends by publishing the clock
    // from it.
    clock_base_ = local_wall_clock_as_utc();
    clock_base_at_ = std::chrono::steady_clock::now();
    load_start_state(false);
}

DeviceModel::~DeviceModel()
{
    // Destroying a std::thread that is still joinable would terminate the program.
    stop();
}

void DeviceModel::start()
{
    // A frozen model gets no thread and keeps its start values until a register is written. A call
    // while the thread exists does nothing.
    if (options_.freeze || thread_.joinable())
        return;
    thread_ = std::thread([this] { run(); });
}

void DeviceModel::stop()
{
    {
        // The flag is set under the mutex so that the thread cannot check it, miss the change and
        // then go to sleep. The lock is released before join(), because the thread needs it to
        // return from its wait.
        std::scoped_lock lock(stop_mutex_);
        stop_requested_ = true;
    }
    stop_cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void DeviceModel::run()
{
    auto next = std::chrono::steady_clock::now();
    std::unique_lock stop_lock(stop_mutex_);
    for (;;) {
        // Counting from the previous deadline instead of the current time keeps a late tick from
        // delaying the later ones.
        next += kTick;
        if (stop_cv_.wait_until(stop_lock, next, [this] { return stop_requested_; }))
            return;
        std::scoped_lock lock(image_.mutex);
        // The tick must advance before step(), which derives the simulated time and the noise from
        // it.
        ++tick_;
        step(std::chrono::duration<double>(kTick).count() * options_.time_scale);
        publish();
        publish_clock();
    }
}

// The start state: what the meter holds after power-up or initialisation.
// Registers without a meaning in the model read 0. The clock keeps running
// through an initialisation; its switch times and mode go back to defaults.
void DeviceModel::load_start_state(bool keep_comm_settings)
{
    // Saved before the registers are zeroed, so an initialisation over the link does not change
    // the address or speed the client is using.
    const std::array<std::uint16_t, 3> comm{image_.holding[reg::address], image_.holding[reg::baud_index],
                                            image_.holding[reg::rts_delay_ms]};
    image_.holding.fill(0);
    image_.input.fill(0);
    if (keep_comm_settings) {
        image_.holding[reg::address] = comm[0];
        image_.holding[reg::baud_index] = comm[1];
        image_.holding[reg::rts_delay_ms] = comm[2];
    } else {
        image_.holding[reg::address] = static_cast<std::uint16_t>(options_.address);
        image_.holding[reg::baud_index] = static_cast<std::uint16_t>(options_.baud_index);
        image_.holding[reg::rts_delay_ms] = 50;
    }
    image_.holding[reg::config_type] = static_cast<std::uint16_t>(options_.config_type);
    image_.holding[reg::time_mode] = 1;
    const int year = current_year();
    RegisterImage::put_i32(image_.holding, reg::winter_switch, static_cast<std::int32_t>(default_winter_switch(year)));
    RegisterImage::put_i32(image_.holding, reg::summer_switch, static_cast<std::int32_t>(default_summer_switch(year)));

    image_.input[reg::channel_count] = static_cast<std::uint16_t>(options_.channels);
    image_.input[reg::configuration] = static_cast<std::uint16_t>(options_.config);
    image_.input[reg::work_mode] = static_cast<std::uint16_t>(options_.work_mode);
    RegisterImage::put_i32(image_.input, reg::secondary_computer, 20241);
    RegisterImage::put_i32(image_.input, reg::primary_computer, 311);

    // Totals the meter has counted before the session, fixed by the seed.
    tick_ = 0;
    for (int k = 0; k < kChannels; ++k) {
        const auto h = splitmix64(options_.seed * 131 + static_cast<std::uint64_t>(k));
        // Start totals depend on the seed alone. Channel 1 begins with 1000.000 to 1999.999 m3
        // forward and 10 to just under 20 m3 reverse; the bases grow with the channel number.
        ch_[k] = Channel{};
        ch_[k].forward = 1000.0 * (k + 1) + static_cast<double>(h % 1000000) / 1000.0;
        ch_[k].reverse = 10.0 * (k + 1) + static_cast<double>((h >> 20) % 100000) / 10000.0;
    }
    parts_.load(image_);
    // A step of zero length fills in flow, velocity and transit times without adding to the
    // totals.
    step(0.0);
    publish();
    publish_clock();
}

// Reads the registers, not the options, so a configuration type held in the image takes effect at
// the next publish.
bool DeviceModel::channel_live(int k) const
{
    const int channels = image_.input[reg::channel_count];
    if (k >= channels)
        return false;
    const int config = image_.input[reg::configuration];
    if (image_.holding[reg::config_type] == 1 && config >= 1 && config <= 7) {
        // Multibeam: the beams feed channel 1, and channel 2 in configuration 7.
        return k == 0 || (k == 1 && config == 7);
    }
    return true;
}

double DeviceModel::noise(std::uint64_t tick, int k, int quantity) const
{
    // Channel (0-3) and quantity (0-3) each fill two bits below tick * 16, so no two combinations
    // share an input.
    const auto h = splitmix64(splitmix64(options_.seed) ^
                              (tick * 16 + static_cast<std::uint64_t>(k) * 4 + static_cast<std::uint64_t>(quantity)));
    // 53 bits divided by 2^52 give a value from 0 to just under 2; subtracting 1 centres the noise
    // in [-1, 1).
    return static_cast<double>(h >> 11) / 4503599627370496.0 - 1.0;  // 2^52
}

void DeviceModel::step(double dt)
{
    // Time is computed from the tick count, not summed from `dt`, so the curves depend only on the
    // tick and the scale.
    const double t = static_cast<double>(tick_) * std::chrono::duration<double>(kTick).count() * options_.time_scale;
    const auto phase = static_cast<std::uint64_t>(t / 4.0);  // flags change every 4 s
    for (int k = 0; k < kChannels; ++k) {
        Channel &c = ch_[k];
        const double nominal = kNominalFlow[k];
        if (k == 1) {
            // Channel 2 swings between forward and reverse flow once a minute.
            c.flow = nominal * std::sin(2 * std::numbers::pi * t / 60.0) + 0.05 * noise(tick_, k, 0);
        } else {
            c.flow = nominal * (1.0 + 0.05 * std::sin(2 * std::numbers::pi * t / (90.0 + 17.0 * k))) +
                     0.01 * nominal * noise(tick_, k, 0);
        }
        // Applied before velocity, transit difference and volume are derived, so a held channel
        // shows no movement in any of them.
        if (parts_.flow_held(k))
            c.flow = 0.0;
        const double d = kDiameter[k];
        const double area = std::numbers::pi * d * d / 4.0;
        // Converts m3/h to m3/s and divides by the pipe area. For channel 1, 14.2 m3/h in a 50 mm
        // pipe gives about 2.01 m/s.
        c.velocity = c.flow / 3600.0 / area;
        c.sound = 1.480 + 0.0015 * std::sin(2 * std::numbers::pi * t / 300.0) + 0.0003 * noise(tick_, k, 1);
        // 45-degree diagonal path across the pipe.
        const double path = d * std::sqrt(2.0);
        // `sound` is kept in km/s, while the path formulas need m/s. At 1480 m/s the 70.7 mm path
        // of channel 1 takes 47.8 us, or 65.8 us with the fixed delay; 2.01 m/s of flow makes a
        // transit difference of about 0.09 us.
        const double c_ms = c.sound * 1000.0;
        c.half_sum = path / c_ms * 1e6 + kFixedDelayUs;
        c.transit = 2.0 * path * c.velocity * std::cos(std::numbers::pi / 4) / (c_ms * c_ms) * 1e6;

        const double dv = c.flow * dt / 3600.0;
        if (dv >= 0)
            c.forward += dv;
        else
            c.reverse -= dv;

        // Alarms: channel 1 always clean, the others raise and clear over time.
        std::uint16_t flags = 0;
        switch (k) {
        case 1: {
            static constexpr std::array<std::uint16_t, 8> pattern{0x0000, 0x0004, 0x1004, 0x0000,
                                                                  0x0008, 0x8000, 0xA000, 0x0000};
            flags = pattern[phase % pattern.size()];
            break;
        }
        case 2: {
            const auto h = splitmix64(options_.seed * 7919 + phase);
            static constexpr std::array<std::uint16_t, 6> bits{0x0001, 0x0002, 0x0010, 0x0100, 0x4000, 0x8000};
            // About half of the 4 s phases raise flags. The two picks may hit the same bit, so one
            // or two are set.
            if (h & 1)
                flags = static_cast<std::uint16_t>(bits[(h >> 8) % bits.size()] | bits[(h >> 16) % bits.size()]);
            break;
        }
        case 3:
            if (phase % 3 == 0)
                flags |= 0x0010;
            if (phase % 5 == 1)
                flags |= 0x4000;
            break;
        default:
            break;
        }
        c.flags = flags;
    }
    // Runs after the loop so that the views carry this tick's values for all channels.
    parts_.step(image_, views(), dt);
}

ChannelViews DeviceModel::views() const
{
    ChannelViews v;
    for (int k = 0; k < kChannels; ++k) {
        v[k].live = channel_live(k);
        v[k].flow = ch_[k].flow;
        v[k].sound = ch_[k].sound;
        v[k].transit = ch_[k].transit;
        v[k].path_m = kDiameter[k] * std::sqrt(2.0);
    }
    return v;
}

void DeviceModel::publish()
{
    auto &in = image_.input;
    for (int k = 0; k < kChannels; ++k) {
        const Channel zero{};
        // Channels that are not live read as zeros, but step() keeps computing them, so their
        // totals go on growing unseen.
        const Channel &c = channel_live(k) ? ch_[k] : zero;
        const auto k2 = static_cast<std::uint16_t>(2 * k);
        RegisterImage::put_float(in, reg::flow_rate + k2, static_cast<float>(c.flow));
        RegisterImage::put_float(in, reg::velocity + k2, static_cast<float>(c.velocity));
        RegisterImage::put_float(in, reg::sound_speed + k2, static_cast<float>(c.sound));
        RegisterImage::put_float(in, reg::transit_diff + k2, static_cast<float>(c.transit));
        RegisterImage::put_float(in, reg::half_sum + k2, static_cast<float>(c.half_sum));
        in[reg::flags + k] = c.flags;

        const auto vk = static_cast<std::uint16_t>(reg::volume_stride * k);
        // A total is split because one 32-bit float would be too coarse: near 1234567 its steps
        // are 0.125 m3.
        auto put_volume = [&](std::uint16_t whole_at, std::uint16_t frac_at, double total) {
            const double whole = std::floor(total);
            float frac = static_cast<float>(total - whole);
            // Narrowing to float can round 0.99999999 up to 1.0. The largest float below 1 is used
            // instead, so the fraction never adds a whole m3 to the total.
            if (frac >= 1.0f)
                frac = std::nextafter(1.0f, 0.0f);
            RegisterImage::put_i32(in, whole_at, static_cast<std::int32_t>(whole));
            RegisterImage::put_float(in, frac_at, frac);
        };
        put_volume(reg::volume_fwd_whole + vk, reg::volume_fwd_frac + vk, c.forward);
        put_volume(reg::volume_rev_whole + vk, reg::volume_rev_frac + vk, c.reverse);
    }
    parts_.publish(image_, views());
}

// Elapsed time comes from the steady clock, so changes to the host's clock do not shift it, and
// `time_scale` does not speed it up.
void DeviceModel::publish_clock()
{
    std::int64_t now = clock_base_;
    if (!options_.freeze) {
        now +=
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - clock_base_at_).count();
    }
    RegisterImage::put_i32(image_.holding, reg::clock, static_cast<std::int32_t>(now));
}

void DeviceModel::rebase_clock()
{
    clock_base_ = RegisterImage::get_i32(image_.holding, reg::clock);
    clock_base_at_ = std::chrono::steady_clock::now();
}

std::uint8_t DeviceModel::check_write(std::uint16_t addr, std::span<const std::uint16_t> values) const
{
    // Checks every value in the request, since a block write may cover the mode register at any
    // position. Nothing is changed here.
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (addr + i == reg::time_mode && values[i] > 2)
            return 3;
    }
    return parts_.check_write(addr, values);
}

void DeviceModel::apply_write(std::uint16_t addr, std::span<const std::uint16_t> values)
{
    auto covers = [&](std::uint16_t r) { return r >= addr && r < addr + values.size(); };
    // Bring the clock registers up to date first, so a write of one word of
    // the clock combines with the other word as the meter shows it now.
    if (covers(reg::clock) || covers(reg::clock + 1))
        publish_clock();
    for (std::size_t i = 0; i < values.size(); ++i)
        image_.holding[addr + i] = values[i];

    if (covers(reg::clock) || covers(reg::clock + 1))
        rebase_clock();
    if (covers(reg::cmd_init) && image_.holding[reg::cmd_init] == 1) {
        publish_clock();
        // load_start_state() zeroes the holding registers, so the clock is read out first, put
        // back afterwards and made the new base.
        const std::int32_t clock_now = RegisterImage::get_i32(image_.holding, reg::clock);
        load_start_state(true);
        RegisterImage::put_i32(image_.holding, reg::clock, clock_now);
        rebase_clock();
    }
    if (covers(reg::cmd_volume_reset) && image_.holding[reg::cmd_volume_reset] == 1) {
        for (auto &c : ch_)
            c.forward = c.reverse = 0.0;
    }
    parts_.on_write(image_, addr, values, views());
    // Command registers always read back 0.
    image_.holding[reg::cmd_init] = 0;
    image_.holding[reg::cmd_volume_reset] = 0;
    // Shows the effect of a write at once instead of at the next tick; a frozen model has no ticks
    // at all.
    publish();
}

}  // namespace ksim
