// Order of the line scan's probes.
#include "meter_scan.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using Probe = std::pair<int, int>;  // baud, address

// Three rates times four addresses give twelve pairs, and each may appear once. The pairs moved to
// the front must therefore be missing from the rest: 19200 ends with addresses 2 and 4, because 3
// was the current pair and 1 went out in the second group.
TEST(ScanOrder, MostLikelyFirstThenEveryPairOnce)
{
    ScanOptions o;
    o.bauds = {9600, 19200, 115200};
    o.first_address = 1;
    o.last_address = 4;
    o.current_address = 3;
    o.current_baud = 19200;
    const std::vector<Probe> order = scan_order(o);
    // The fields' own values, then address 1 at every rate (the current rate,
    // then fastest first), then the rest rate by rate.
    const std::vector<Probe> expected{
        {19200, 3}, {19200, 1}, {115200, 1}, {9600, 1}, {19200, 2},  {19200, 4},
        {115200, 2}, {115200, 3}, {115200, 4}, {9600, 2}, {9600, 3}, {9600, 4},
    };
    EXPECT_EQ(order, expected);
}

TEST(ScanOrder, WholeLineAndFieldsOutsideTheScan)
{
    struct Case {
        const char *what;
        int current_address, current_baud;
        std::size_t size;
        Probe first;
    };
    // The defaults span 8 rates by 247 addresses, 1976 probes. A current address outside the range
    // falls back to 1 and keeps the current rate. An unknown rate drops the current pair
    // altogether, so address 5 is not tried first.
    const Case cases[] = {
        {"defaults", 1, 19200, 8u * 247u, {19200, 1}},
        {"address beyond the line", 250, 19200, 8u * 247u, {19200, 1}},
        {"rate the meter lacks", 5, 14400, 8u * 247u, {115200, 1}},
        {"last address", 247, 1200, 8u * 247u, {1200, 247}},
    };
    for (const Case &c : cases) {
        ScanOptions o;
        o.current_address = c.current_address;
        o.current_baud = c.current_baud;
        const std::vector<Probe> order = scan_order(o);
        EXPECT_EQ(order.size(), c.size) << c.what;
        // The set drops duplicates, so an equal size proves that no pair is repeated.
        EXPECT_EQ(std::set<Probe>(order.begin(), order.end()).size(), c.size) << c.what;
        ASSERT_FALSE(order.empty());
        EXPECT_EQ(order.front(), c.first) << c.what;
        for (const auto &[baud, address] : order) {
            EXPECT_GE(address, 1);
            EXPECT_LE(address, 247);
        }
    }
}

TEST(ScanOrder, ProbeTimeoutCoversTheSimulatedAnswerAtEveryRate)
{
    // ketran-sim answers a probe after (8 + 7 + 2 x 3.5) characters of 10 bits.
    for (int baud : meter_bauds()) {
        // At 9600 baud 220 bits take about 22917 us, so the timeout must lie between that and
        // 45833 us.
        const double answer_us = 22 * 10 * 1e6 / baud;
        EXPECT_GT(probe_timeout_us(baud, 0), answer_us) << baud;
        EXPECT_LT(probe_timeout_us(baud, 0), 2 * answer_us) << baud;
    }
}

}  // namespace
