// Fault soak of the measurements page's reader on a noisy line.
//
// Two simulated meters with the same seed, frozen: a clean one gives the
// reference (what the page shows of each channel on a faultless line), a
// noisy one (--drop 0.1 --corrupt 0.1 by default) is read by the page at
// 115200 baud with 3 attempts and a 0.1 s response timeout for a fixed number
// of passes. A reader ended by a failed read is started again. Every channel
// column shown is compared with the reference.
//
// Usage: bench_soak_live [passes] [drop] [corrupt]   (defaults 250 0.1 0.1;
// one pass is 40 register exchanges)
// Prints: values shown, wrong values (must be 0), readers ended by failures,
// resident memory at start and end.
#include "config.h"
#include "device_link.h"
#include "pages/measure/measure.h"
#include "registers.h"
#include "sim_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace {

long resident_kb()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(1 << 20, '\n');
    }
    return -1;
}

bool open_on(DeviceLink *link, const SimProcess &sim)
{
    link->close_connection();
    if (link->build_server(1, sim.link().c_str(), 115200, 'N', 0, 100000, 0, 20000) != 0) {
        std::fprintf(stderr, "cannot open %s\n", sim.link().c_str());
        return false;
    }
    return_code = 0;
    return true;
}

// Runs the page's reader until `passes` passes over four channels were shown
// (channel 4 closes a pass) or `ms` elapse; `shown` sees every column.
void run_reader(Tab5 &page, int passes, int ms, const std::function<void(int, const measure::ChannelTexts &)> &shown,
                int &ended_by_failure)
{
    int done = 0;
    auto *start = page.findChild<QPushButton *>(QStringLiteral("startread"));
    auto *stop = page.findChild<QPushButton *>(QStringLiteral("stopread"));
    const auto shown_connection =
        QObject::connect(&page, &Tab5::channel_shown, [&](int channel, const measure::ChannelTexts &texts) {
            shown(channel, texts);
            if (channel == 4)
                ++done;
        });
    bool stopping = false;
    const auto reading_connection = QObject::connect(&page, &Tab5::reading_changed, [&](bool reading) {
        if (!reading && !stopping)
            ++ended_by_failure;
    });
    QElapsedTimer clock;
    clock.start();
    while (done < passes && clock.elapsed() < ms) {
        if (start->isEnabled())
            start->click();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    stopping = true;
    stop->click();
    while (!start->isEnabled() && clock.elapsed() < ms + 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QObject::disconnect(shown_connection);
    QObject::disconnect(reading_connection);
}

}  // namespace

int main(int argc, char **argv)
{
    const int passes = argc > 1 ? std::atoi(argv[1]) : 250;
    const std::string drop = argc > 2 ? argv[2] : "0.1";
    const std::string corrupt = argc > 3 ? argv[3] : "0.1";
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    LinkLoadResult loaded = load_device_link(config::so_file);
    if (!loaded.link) {
        std::fprintf(stderr, "%s\n", loaded.error.c_str());
        return 2;
    }
    DeviceLink *link = loaded.link.get();
    set_device_link(link);
    config::configuration_device = 0;
    config::configuration_dev = 0;
    config::number_channel = 4;
    config::tab_num = Tab5::page_index;
    const long rss_start = resident_kb();

    SimProcess clean({"--freeze", "--seed", "7"});
    SimProcess noisy({"--freeze", "--seed", "7", "--drop", drop, "--corrupt", corrupt});
    Tab5 page(nullptr);
    int ignored = 0;

    // The reference: one pass on the clean line.
    config::number_of_retries = 1;
    if (!open_on(link, clean))
        return 2;
    std::map<int, measure::ChannelTexts> reference;
    run_reader(
        page, 1, 10000, [&](int c, const measure::ChannelTexts &t) { reference[c] = t; }, ignored);
    if (reference.size() != 4) {
        std::fprintf(stderr, "no reference pass from the clean meter\n");
        return 2;
    }

    // The soak on the noisy line.
    config::number_of_retries = 3;
    if (!open_on(link, noisy))
        return 2;
    long shown = 0, wrong = 0;
    int ended = 0;
    QElapsedTimer clock;
    clock.start();
    run_reader(
        page, passes, passes * 2000,
        [&](int c, const measure::ChannelTexts &t) {
            const measure::ChannelTexts &want = reference[c];
            for (size_t i = 0; i < t.values.size(); ++i) {
                ++shown;
                if (t.values[i] != want.values[i])
                    ++wrong;
            }
            ++shown;
            if (t.alarm != want.alarm)
                ++wrong;
        },
        ended);
    link->close_connection();
    return_code = -1;

    std::printf("soak: %d passes asked at drop %s corrupt %s, %.1f s\n", passes, drop.c_str(), corrupt.c_str(),
                clock.elapsed() / 1000.0);
    std::printf("values shown %ld, wrong values %ld, readers ended by failed reads %d\n", shown, wrong, ended);
    std::printf("resident memory: %ld kB at start, %ld kB at end\n", rss_start, resident_kb());
    set_device_link(nullptr);
    return wrong == 0 ? 0 : 1;
}
