// CPU time of the GUI thread while the measurements page reads four channels
// from ketran-sim at 115200 baud, as a share of wall time (100% = one core):
//   reading        the page alone, shown
//   trend open     the trend window shown too, its 10-minute window filled
//                  (ten minutes of samples at the page's own pass rate are put
//                  in its history before it is shown)
// Targets: reading <= 5%, trend open <= 10%. The program prints one line per
// phase: GUI-thread CPU share, passes per second, and CPU ms per pass.
#include "config.h"
#include "device_link.h"
#include "pages/measure/measure.h"
#include "registers.h"
#include "sim_fixture.h"
#include "trend/trend_window.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

double thread_cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Phase {
    double cpu_share = 0;  // GUI-thread CPU / wall
    double passes_per_s = 0;
    double cpu_ms_per_pass = 0;
};

// Runs the event loop for `seconds` and measures the GUI thread meanwhile.
Phase run_for(double seconds, const int &passes)
{
    const int passes_before = passes;
    const double cpu_before = thread_cpu_seconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    const double elapsed = wall.nsecsElapsed() / 1e9;
    const double cpu = thread_cpu_seconds() - cpu_before;
    const int n = passes - passes_before;
    Phase p;
    p.cpu_share = cpu / elapsed;
    p.passes_per_s = n / elapsed;
    p.cpu_ms_per_pass = n > 0 ? cpu * 1e3 / n : 0;
    return p;
}

void print(const char *what, const Phase &p, double target)
{
    std::printf("%-12s GUI thread CPU %5.1f%% of a core (target <= %.0f%%), %5.1f passes/s, %6.2f ms CPU per pass\n",
                what, p.cpu_share * 100, target, p.passes_per_s, p.cpu_ms_per_pass);
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;

    LinkLoadResult loaded =
        load_device_link((QCoreApplication::applicationDirPath() + "/c_files/main.so").toStdString());
    if (!loaded.link) {
        std::fprintf(stderr, "c_files/main.so not found beside the program\n");
        return 1;
    }
    SimProcess sim({"--channels", "4", "--line-baud", "115200"});
    set_device_link(loaded.link.get());
    if (loaded.link->build_server(1, sim.link().c_str(), 19200, 'N', 1, 0, 0, 20000) != 0) {
        std::fprintf(stderr, "cannot open the simulator's link\n");
        return 1;
    }
    return_code = 0;
    config::number_of_retries = 1;
    config::configuration_device = 0;
    config::configuration_dev = 0;
    config::number_channel = 4;
    config::tab_num = Tab5::page_index;

    auto page = std::make_unique<Tab5>(nullptr);
    page->resize(900, 500);
    page->show();
    int passes = 0;
    QObject::connect(page.get(), &Tab5::channel_shown, [&](int channel, const measure::ChannelTexts &) {
        if (channel == 4)
            ++passes;
    });
    // The trend window exists from the start, as in the program (hidden, it
    // only collects points).
    auto trend = std::make_unique<TrendWindow>(page.get(), nullptr);

    page->findChild<QPushButton *>(QStringLiteral("startread"))->click();
    run_for(1.0, passes);  // warm-up
    const Phase reading = run_for(seconds, passes);

    // Ten minutes of history at the measured pass rate, ending now: a slow
    // wave with a spike every 500 samples, so the curves are not flat.
    auto &store = const_cast<trend::Store &>(trend->store());
    const double rate = reading.passes_per_s > 0 ? reading.passes_per_s : 15.0;
    const int count = int(rate * 600);
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < count; ++i)
        for (int c = 1; c <= trend::channel_count; ++c) {
            trend::Sample s;
            s.ms = now - 600'000 + std::int64_t(i * 600'000.0 / count);
            const double wave = std::sin(i / 300.0 + c) + (i % 500 == 0 ? 3.0 : 0.0) + 0.05 * ((i * 7919) % 13);
            s.values = {10.0 * c + wave, 1.0 * c + wave / 10, 1.48 + wave / 100};
            store.append(c, s);
        }
    trend->resize(1000, 600);
    trend->show();
    run_for(1.0, passes);
    const Phase with_trend = run_for(seconds, passes);

    page->stopread();
    trend.reset();
    page.reset();
    loaded.link->close_connection();
    return_code = -1;
    set_device_link(nullptr);

    print("reading", reading, 5);
    print("trend open", with_trend, 10);
    std::printf("trend history: %d samples per channel before reading on\n", count);
    return 0;
}
