// History of the trend window: bounded memory over hours of reading, recent
// samples kept whole, the first and newest samples never lost.
#include "trend_series.h"

#include <gtest/gtest.h>

#include <cstdint>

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
