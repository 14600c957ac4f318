// How the window behaves while the meter answers slowly or not at all.
//
// Figures printed, one line each:
//   sequence   "Прочитать параметры" of "Сист. настр." run from the GUI thread
//              against ketran-sim at 9600 baud, and against a silent one
//              (0.3 s response timeout, 2 attempts): the sequence's time and the
//              worst lateness of a 10 ms timer on the GUI thread meanwhile
//              (target < 50 ms: the window keeps painting).
//   restart    "Старт чтения" pressed right after "Стоп чтения" while the
//              reader waits on a silent meter (response timeout 1 s): the
//              worst time the click handler held the GUI thread (target
//              < 50 ms: a start never waits for the finishing pass).
#include "config.h"
#include "device_link.h"
#include "pages/measure/measure.h"
#include "pages/system_settings/system_settings.h"
#include "registers.h"
#include "shared/gui_wait.h"
#include "sim_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Worst lateness of a 10 ms timer while `work` runs on the GUI thread.
double worst_timer_lateness_ms(const std::function<void()> &work)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last - 10'000'000);
        last = now;
    });
    tick.start(10);
    work();
    tick.stop();
    return worst / 1e6;
}

// `what` names the meter; `sim_args` make it; a silent one gets a 0.3 s
// response timeout and 2 attempts per read.
void sequence_figures(DeviceLink *real, const char *what, std::vector<std::string> sim_args, bool silent)
{
    SimProcess sim(std::move(sim_args));
    const uint32_t response_us = silent ? 300000 : 0;
    if (real->build_server(1, sim.link().c_str(), 9600, 'N', silent ? 0 : 1, response_us, 0, 20000) != 0) {
        std::printf("sequence: cannot open %s\n", sim.link().c_str());
        return;
    }
    return_code = 0;
    config::number_of_retries = silent ? 2 : 3;
    QWidget holder;
    auto *page = new Tab10(&holder);
    holder.show();
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer t;
        t.start();
        const double late = worst_timer_lateness_ms([&] { page->readparameters(); });
        std::printf("sequence   %s, run %d: %7.1f ms, GUI timer late by at most %5.1f ms\n", what, run + 1,
                    t.nsecsElapsed() / 1e6, late);
    }
    real->close_connection();
    return_code = -1;
}

void restart_figures(DeviceLink *real)
{
    SimProcess sim({"--drop", "1"});
    if (real->build_server(1, sim.link().c_str(), 115200, 'N', 1, 0, 0, 20000) != 0) {
        std::printf("restart: cannot open %s\n", sim.link().c_str());
        return;
    }
    return_code = 0;
    config::number_of_retries = 1;
    config::number_channel = 4;
    config::tab_num = Tab5::page_index;
    Tab5 page(nullptr);
    page.show();
    auto *start = page.findChild<QPushButton *>(QStringLiteral("startread"));
    auto *stop = page.findChild<QPushButton *>(QStringLiteral("stopread"));
    double worst = 0;
    for (int run = 0; run < 5; ++run) {
        start->click();
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        stop->click();
        QElapsedTimer t;
        t.start();
        start->click();  // the previous pass still waits on the meter
        worst = std::max(worst, t.nsecsElapsed() / 1e6);
        stop->click();
    }
    std::printf("restart    start after stop on a silent meter: click handled in at most %5.2f ms\n", worst);
    real->close_connection();
    return_code = -1;
    config::tab_num = 0;
}

}  // namespace

int main(int argc, char **argv)
{
    LinkLoadResult loaded = load_device_link(config::so_file);
    if (!loaded.link) {
        std::fprintf(stderr, "%s\n", loaded.error.c_str());
        return 2;
    }
    GuiWaitLink link(loaded.link.get());
    set_device_link(&link);
    QApplication app(argc, argv);
    sequence_figures(loaded.link.get(), "meter at 9600 baud", {"--line-baud", "9600"}, false);
    sequence_figures(loaded.link.get(), "silent meter", {"--drop", "1"}, true);
    restart_figures(loaded.link.get());
    set_device_link(nullptr);
    return 0;
}
