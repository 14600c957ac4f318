// Timestamped history of the measured quantities of each channel, for the
// trend window. Memory stays bounded however long reading goes on: once a
// channel holds `capacity` samples, the older half of them is thinned to every
// second sample, so recent samples keep full resolution and older ones grow
// sparser the older they are. The newest sample is never dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace trend {

// The quantities plotted, in the order of Sample::values.
enum Quantity { flow, velocity, sound_speed };
constexpr int quantity_count = 3;
constexpr int channel_count = 4;

struct Sample {
    std::int64_t ms = 0;                          // milliseconds since the epoch
    std::array<double, quantity_count> values{};  // NaN where the meter's text was no number
};

class Series {
public:
    explicit Series(std::size_t capacity) : capacity_(capacity < 4 ? 4 : capacity) {}

    // Adds a sample; a time before the last sample's is taken as the last one's.
    void append(Sample s);
    const std::vector<Sample> &samples() const { return samples_; }
    void clear() { samples_.clear(); }

private:
    std::size_t capacity_;
    std::vector<Sample> samples_;
};

// Series of channels 1-4.
class Store {
public:
    static constexpr std::size_t default_capacity = 20000;

    explicit Store(std::size_t capacity = default_capacity);

    void append(int channel, Sample s);
    const Series &channel(int channel) const { return series_[channel - 1]; }
    void clear();
    // Time of the newest sample of any channel; 0 while there is none.
    std::int64_t last_ms() const;

private:
    std::array<Series, channel_count> series_;
};

// The samples at or after `from_ms`.
std::vector<Sample> since(const Series &s, std::int64_t from_ms);

// At most `max_points` of the samples, evenly picked, the first and last kept.
std::vector<Sample> thinned(const std::vector<Sample> &samples, std::size_t max_points);

// Indices of `samples` (in time order) to draw for quantity `q` across
// `columns` pixel columns spanning [from_ms, to_ms]. When there are more
// samples with a value than twice the columns, a column holding more than two
// of them is drawn as its lowest and highest value (in their time order), so
// peaks stay visible; otherwise every sample with a value is drawn. The
// newest sample with a value is always drawn. Samples without a value (NaN)
// are never drawn.
std::vector<std::size_t> drawn(const std::vector<Sample> &samples, int q, std::int64_t from_ms, std::int64_t to_ms,
                               int columns);

}  // namespace trend
