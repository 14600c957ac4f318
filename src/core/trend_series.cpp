#include "trend_series.h"

#include <algorithm>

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
    const double step = double(samples.size() - 1) / double(max_points - 1);
    for (std::size_t i = 0; i < max_points; ++i)
        out.push_back(samples[std::min(samples.size() - 1, std::size_t(i * step + 0.5))]);
    out.back() = samples.back();
    return out;
}

}  // namespace trend
