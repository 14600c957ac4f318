// History of the trend window: bounded memory over hours of reading, recent
// samples kept whole, the first and newest samples never lost.
#include "trend_series.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

trend::Sample at(std::int64_t ms, double v)
{
    return {ms, {v, -v, 1.48}};
}

struct History {
    std::size_t capacity;
    int samples;  // one every 200 ms
};

class TrendHistory : public ::testing::TestWithParam<History> {};

TEST_P(TrendHistory, StaysBoundedAndKeepsRecentSamplesWhole)
{
    const History r = GetParam();
    trend::Series s(r.capacity);
    std::size_t largest = 0;
    for (int i = 0; i < r.samples; ++i) {
        s.append(at(200LL * i, i));
        largest = std::max(largest, s.samples().size());
    }
    const auto &all = s.samples();
    EXPECT_LT(largest, r.capacity);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().ms, 0);
    EXPECT_EQ(all.back().ms, 200LL * (r.samples - 1));
    EXPECT_EQ(all.back().values[trend::flow], r.samples - 1);
    EXPECT_EQ(all.back().values[trend::velocity], -(r.samples - 1));
    for (std::size_t i = 1; i < all.size(); ++i)
        ASSERT_LT(all[i - 1].ms, all[i].ms) << i;
    // The newest quarter of the capacity is at full resolution.
    const std::size_t recent = std::min<std::size_t>(r.capacity / 4, all.size());
    for (std::size_t i = all.size() - recent + 1; i < all.size(); ++i)
        ASSERT_EQ(all[i].ms - all[i - 1].ms, 200) << i;
}

INSTANTIATE_TEST_SUITE_P(Runs, TrendHistory,
                         ::testing::Values(History{100, 50},          // below capacity: everything kept
                                           History{100, 10000},       // many compactions
                                           History{20000, 4 * 18000}  // four hours at 0.2 s per pass
                                           ));

TEST(TrendHistory, BelowCapacityEverySampleIsKept)
{
    trend::Series s(100);
    for (int i = 0; i < 50; ++i)
        s.append(at(200LL * i, i));
    ASSERT_EQ(s.samples().size(), 50u);
}

TEST(TrendHistory, ClockGoingBackDoesNotReorderSamples)
{
    trend::Series s(100);
    s.append(at(1000, 1));
    s.append(at(400, 2));
    ASSERT_EQ(s.samples().size(), 2u);
    EXPECT_EQ(s.samples()[1].ms, 1000);
    EXPECT_EQ(s.samples()[1].values[trend::flow], 2);
}

TEST(TrendHistory, WindowAndThinningKeepTheNewestSample)
{
    trend::Series s(1000);
    for (int i = 0; i < 500; ++i)
        s.append(at(200LL * i, i));
    const auto last_minute = trend::since(s, 200LL * 499 - 60000);
    ASSERT_EQ(last_minute.size(), 301u);
    EXPECT_EQ(last_minute.front().values[trend::flow], 199);
    const auto few = trend::thinned(s.samples(), 10);
    ASSERT_EQ(few.size(), 10u);
    EXPECT_EQ(few.front().ms, 0);
    EXPECT_EQ(few.back().values[trend::flow], 499);
}

TEST(TrendStore, ChannelsOutsideOneToFourAreIgnored)
{
    trend::Store store(100);
    store.append(0, at(5, 1));
    store.append(5, at(5, 1));
    store.append(3, at(7, 2));
    EXPECT_EQ(store.last_ms(), 7);
    for (int c = 1; c <= 4; ++c)
        EXPECT_EQ(store.channel(c).samples().size(), c == 3 ? 1u : 0u) << c;
}

}  // namespace

// What the trend draws across a plot of a few pixel columns: every sample
// while they are few, otherwise at most the lowest and the highest of each
// column (peaks stay visible) and always the newest sample.
struct Drawing {
    const char *name;
    int samples;      // one every 10 ms from 0
    int columns;      // across [0, 10 ms x (samples - 1)]
    bool all_drawn;   // few enough samples to draw every one
};

class TrendDrawing : public ::testing::TestWithParam<Drawing> {};

TEST_P(TrendDrawing, AtMostLowestAndHighestPerColumnPeaksAndNewestKept)
{
    const Drawing d = GetParam();
    std::vector<trend::Sample> samples;
    for (int i = 0; i < d.samples; ++i)
        samples.push_back(at(10LL * i, i % 7));  // values 0..6 in every column
    // A spike up, a dip down, a sample without a value, a newest sample in
    // the middle of its column's range.
    samples[d.samples / 3].values[trend::flow] = 1000;
    samples[d.samples / 2].values[trend::flow] = -1000;
    samples[d.samples / 4].values[trend::flow] = std::numeric_limits<double>::quiet_NaN();
    samples.back().values[trend::flow] = 3;
    const std::int64_t to = samples.back().ms;

    const std::vector<std::size_t> picked = trend::drawn(samples, trend::flow, 0, to, d.columns);
    ASSERT_FALSE(picked.empty());
    EXPECT_EQ(picked.back(), samples.size() - 1);  // the newest sample
    std::vector<double> drawn_values;
    std::map<int, int> per_column;
    for (std::size_t k = 0; k < picked.size(); ++k) {
        if (k > 0)
            ASSERT_LT(picked[k - 1], picked[k]);
        const trend::Sample &s = samples[picked[k]];
        ASSERT_FALSE(std::isnan(s.values[trend::flow]));
        drawn_values.push_back(s.values[trend::flow]);
        if (picked[k] != samples.size() - 1)
            ++per_column[std::min<int>(d.columns - 1, int(s.ms * d.columns / to))];
    }
    EXPECT_NE(std::find(drawn_values.begin(), drawn_values.end(), 1000.0), drawn_values.end());
    EXPECT_NE(std::find(drawn_values.begin(), drawn_values.end(), -1000.0), drawn_values.end());
    if (d.all_drawn) {
        EXPECT_EQ(picked.size(), samples.size() - 1);  // all but the one without a value
        return;
    }
    EXPECT_LE(picked.size(), 2u * d.columns + 1);
    for (const auto &[column, count] : per_column)
        EXPECT_LE(count, 2) << column;
    // Every column but the spike's and dip's shows 0 and 6, the lowest and highest.
    EXPECT_EQ(std::count(drawn_values.begin(), drawn_values.end(), 0.0) +
                  std::count(drawn_values.begin(), drawn_values.end(), -1000.0),
              d.columns);
}

INSTANTIATE_TEST_SUITE_P(Plots, TrendDrawing,
                         ::testing::Values(Drawing{"few", 50, 40, true},
                                           Drawing{"ten_per_column", 4000, 400, false},
                                           Drawing{"hundreds_per_column", 40000, 100, false}),
                         [](const auto &info) { return std::string(info.param.name); });
