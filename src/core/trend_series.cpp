/*
 * Keeps a bounded, time-ordered sample history per channel and picks from it what a plot needs.
 * Samples enter through Store::append, which passes them to the channel's Series, where the
 * history is compacted whenever it fills up. The free functions work on the result without
 * changing it: since cuts a time window, while thinned and drawn reduce the number of points. Both
 * since and drawn rely on the non-decreasing times that Series::append maintains.
 */
#include "trend_series.h"

#include <algorithm>
#include <cmath>

namespace trend {

void Series::append(Sample s)
{
    if (!samples_.empty() && s.ms < samples_.back().ms)
        s.ms = samples_.back().ms;
    samples_.push_back(s);
    if (samples_.size() < capacity_)
        return;
    // Every second sample of the older half goes.
    const std::size_t older = samples_.size() / 2;
    // Compacts in place: out never passes i, so no sample is overwritten before it is read. With
    // capacity 8, indices 0, 2 and 4-7 stay, leaving 6. The minimum capacity of 4 makes the older
    // half at least 2, so each pass frees a slot.
    std::size_t out = 0;
    for (std::size_t i = 0; i < older; i += 2)
        samples_[out++] = samples_[i];
    for (std::size_t i = older; i < samples_.size(); ++i)
        samples_[out++] = samples_[i];
    samples_.resize(out);
}

Store::Store(std::size_t capacity) : series_{Series(capacity), Series(capacity), Series(capacity), Series(capacity)} {}

void Store::append(int channel, Sample s)
{
    // Channels count from 1; a sample for any other number is dropped silently.
    if (channel >= 1 && channel <= channel_count)
        series_[channel - 1].append(s);
}

void Store::clear()
{
    for (Series &s : series_)
        s.clear();
}

std::int64_t Store::last_ms() const
{
    std::int64_t last = 0;
    for (const Series &s : series_)
        if (!s.samples().empty())
            last = std::max(last, s.samples().back().ms);
    return last;
}

std::vector<Sample> since(const Series &s, std::int64_t from_ms)
{
    const auto &all = s.samples();
    auto first =
        std::lower_bound(all.begin(), all.end(), from_ms, [](const Sample &x, std::int64_t ms) { return x.ms < ms; });
    return {first, all.end()};
}

std::vector<Sample> thinned(const std::vector<Sample> &samples, std::size_t max_points)
{
    if (max_points < 2 || samples.size() <= max_points)
        return samples;
    std::vector<Sample> out;
    out.reserve(max_points);
    // Step exceeds 1 here, so no index repeats: 11 samples cut to 4 points give step 3.33 and
    // indices 0, 3, 7, 10.
    const double step = double(samples.size() - 1) / double(max_points - 1);
    for (std::size_t i = 0; i < max_points; ++i)
        out.push_back(samples[std::min(samples.size() - 1, std::size_t(i * step + 0.5))]);
    out.back() = samples.back();
    return out;
}

std::vector<std::size_t> drawn(const std::vector<Sample> &samples, int q, std::int64_t from_ms, std::int64_t to_ms,
                               int columns)
{
    std::vector<std::size_t> out;
    std::size_t valued = 0;
    for (const Sample &s : samples)
        if (!std::isnan(s.values[q]))
            ++valued;
    columns = std::max(columns, 1);
    if (valued <= 2 * std::size_t(columns)) {
        out.reserve(valued);
        for (std::size_t i = 0; i < samples.size(); ++i)
            if (!std::isnan(samples[i].values[q]))
                out.push_back(i);
        return out;
    }
    out.reserve(2 * std::size_t(columns) + 1);
    const std::int64_t span = std::max<std::int64_t>(to_ms - from_ms, 1);
    auto column_of = [&](std::int64_t ms) {
        // Times outside the window fall into the edge columns; to_ms itself would give `columns`
        // and is clamped to the last one.
        return int(std::clamp<std::int64_t>((ms - from_ms) * columns / span, 0, columns - 1));
    };
    std::size_t last = samples.size();
    for (std::size_t i = 0; i < samples.size();) {
        const int column = column_of(samples[i].ms);
        std::size_t low = samples.size(), high = samples.size(), count = 0, first = samples.size(), second = 0;
        std::size_t j = i;
        for (; j < samples.size() && column_of(samples[j].ms) == column; ++j) {
            const double v = samples[j].values[q];
            if (std::isnan(v))
                continue;
            if (count == 0)
                first = j;
            else if (count == 1)
                second = j;
            ++count;
            if (low == samples.size() || v < samples[low].values[q])
                low = j;
            if (high == samples.size() || v > samples[high].values[q])
                high = j;
            last = j;
        }
        if (count == 1) {
            out.push_back(first);
        } else if (count == 2) {
            // Two samples bypass low and high, which coincide when the values are equal and would
            // lose one.
            out.push_back(first);
            out.push_back(second);
        } else if (count > 2) {
            out.push_back(std::min(low, high));
            if (high != low)
                out.push_back(std::max(low, high));
        }
        i = j;
    }
    // The newest value may lie between its column's extremes; this adds it, hence the extra slot
    // reserved.
    if (last < samples.size() && (out.empty() || out.back() != last))
        out.push_back(last);
    return out;
}

}  // namespace trend
