// The line scan through c_files/main.so against a simulated multi-drop line.
#include "device_link.h"
#include "meter_scan.h"
#include "built_link.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

DeviceLink &library()
{
    return built_device_link();
}

// Both ends of the address range are scanned, so a last_address of 24 gives 24 probes at each
// rate. Fields not set here keep the defaults of ScanOptions, among them answer_allowance_us,
// which the cancel test reads back to work out its time limit.
ScanOptions line_options(const SimProcess &sim, QList<int> bauds, int last_address)
{
    ScanOptions o;
    o.port = QString::fromStdString(sim.link());
    o.bauds = std::move(bauds);
    o.first_address = 1;
    o.last_address = last_address;
    return o;
}

TEST(MeterScan, FindsEveryDeviceOnTheLineWithItsNameAndNothingElse)
{
    // Each slave answers at one rate only, so finding all three takes a pass at both 9600 and
    // 19200.
    SimProcess sim({"--bus", "5:19200:Расходомер 5,12:9600:Расходомер 12", "--foreign", "17:19200", "--channels",
                    "3", "--config-type", "1", "--freeze"});
    CancelToken cancel;
    QList<FoundMeter> reported;
    int progress_calls = 0;
    const ScanResult r = scan_line(
        library(), line_options(sim, {9600, 19200}, 24), cancel, [&](const ScanProgress &) { ++progress_calls; },
        [&](const FoundMeter &m) { reported << m; });

    EXPECT_EQ(r.end, ScanEnd::finished);
    // A probe counts whether or not it is answered: 2 rates times 24 addresses is 48, with one
    // progress call for each.
    EXPECT_EQ(r.probes, 2 * 24);
    EXPECT_EQ(progress_calls, 2 * 24);
    // These two checks stop the test on a wrong size, because the loop below indexes both lists up
    // to 2.
    ASSERT_EQ(r.found.size(), 3);
    ASSERT_EQ(reported.size(), 3);
    struct Expected {
        int address, baud, address_register;
        bool identified;
        const char *name;
        int channels, device_type;
    };
    // The current rate (19200) is scanned first.
    const Expected expected[] = {
        {5, 19200, 5, true, "Расходомер 5", 3, 1},
        {17, 19200, 4660, false, "", -1, -1},  // the third-party slave: no identification,
        {12, 9600, 12, true, "Расходомер 12", 3, 1},
    };
    for (int i = 0; i < 3; ++i) {
        const FoundMeter &m = r.found[i];
        const Expected &e = expected[i];
        EXPECT_EQ(m.address, e.address) << i;
        EXPECT_EQ(m.baud, e.baud) << i;
        // The value the probe read from holding register 400001: a meter holds its own address
        // there, the third-party slave a fixed 4660.
        EXPECT_EQ(m.address_register, e.address_register) << i;
        EXPECT_EQ(m.identified, e.identified) << i;
        EXPECT_EQ(m.name, QString::fromUtf8(e.name)) << i;
        // An expected -1 compares the field with itself, so the channel count is left open for the
        // slave that gave no identification.
        EXPECT_EQ(m.channels, e.channels == -1 ? m.channels : e.channels) << i;
        if (e.identified)
            EXPECT_EQ(m.device_type, e.device_type) << i;
        EXPECT_EQ(reported[i].address, m.address);
    }
    EXPECT_EQ(describe(r.found[0]), QStringLiteral("адрес 5, 19200 бит/с: Расходомер 5, каналов 3, Многолучевой"));

    // Only reads reached the line: the probes (holding 400001), the
    // identification reads and function 17; nothing written.
    const auto log = sim.log_lines();
    ASSERT_FALSE(log.empty());
    int probes_answered = 0;
    for (const std::string &line : log) {
        // The comma after 3 and 4 keeps longer function codes that begin with the same digit from
        // matching.
        const bool read = line.find("\"fc\":3,") != std::string::npos || line.find("\"fc\":4,") != std::string::npos ||
                          line.find("\"fc\":17") != std::string::npos;
        EXPECT_TRUE(read) << line;
        if (line.find("\"fc\":3,\"addr\":0,\"count\":1") != std::string::npos)
            ++probes_answered;
    }
    EXPECT_EQ(probes_answered, 3);
}

TEST(MeterScan, CancelEndsWithinOneProbe)
{
    // 1200 bit/s: a probe of an empty address takes about half a second.
    SimProcess sim({"--bus", "5:19200", "--freeze"});
    CancelToken cancel;
    // Atomic because the scan's thread stores the progress while this thread polls it.
    std::atomic<int> probes_at_cancel{-1};
    std::atomic<int> probes_seen{0};
    ScanOptions o = line_options(sim, {1200}, 247);
    auto scan = std::async(std::launch::async, [&] {
        return scan_line(library(), o, cancel, [&](const ScanProgress &p) { probes_seen = p.done; }, {});
    });
    while (probes_seen.load() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // inside the third probe
    // Taken before the cancel, so the probe then under way is the one extra allowed below: with 2
    // done, r.probes may be at most 3.
    probes_at_cancel = probes_seen.load();
    cancel.cancel();
    // A generous bound that only guards against a scan that goes on.
    const int probe_ms = 2 * probe_timeout_us(1200, o.answer_allowance_us) / 1000;
    // Checked before get(), which would otherwise block for as long as the scan ran on.
    ASSERT_EQ(scan.wait_for(std::chrono::milliseconds(probe_ms + 2000)), std::future_status::ready);
    const ScanResult r = scan.get();
    EXPECT_EQ(r.end, ScanEnd::cancelled);
    EXPECT_LE(r.probes, probes_at_cancel.load() + 1);
    // The only meter listens at 19200, so nothing answers at 1200.
    EXPECT_TRUE(r.found.isEmpty());
}

TEST(MeterScan, APortThatCannotBeOpenedEndsTheScanAtOnce)
{
    CancelToken cancel;
    ScanOptions o;
    o.port = QStringLiteral("/tmp/ketran-no-such-port");
    const ScanResult r = scan_line(library(), o, cancel, {}, {});
    EXPECT_EQ(r.end, ScanEnd::port_failed);
    EXPECT_EQ(r.open_error, -4);
    EXPECT_EQ(r.probes, 0);
}

}  // namespace
