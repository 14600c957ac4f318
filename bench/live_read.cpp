// The measurements page's background reader against ketran-sim at an emulated
// line speed, four channels multichannel.
//
// Figures (counters of BM_MeasurePass/<baud>; BM_RawPass/<baud> gives
// pass_ms, model_ms and ratio of the same reads made directly, as the floor).
// After the benchmark table the program prints one summary line per run.
//   pass_ms    mean time of one reader pass (40 register reads)
//   model_ms   wire time of the same 40 exchanges: per exchange
//              (request + response bytes) x 10 bits / baud + 2 x 3.5
//              character times; FC04 of two registers is 8 + 9 bytes, of one
//              register 8 + 7 bytes
//   ratio      pass_ms / model_ms (the reader's own overhead; target <= 1.10)
//   late_ms    worst lateness of a 10 ms timer on the GUI thread while the
//              reader runs (target < 50)
#include "config.h"
#include "device_link.h"
#include "pages/measure/measure.h"
#include "registers.h"
#include "sim_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Summary lines printed after the benchmark table.
std::vector<std::string> summary;

std::string figures(const char *what, int baud, double pass, double model)
{
    char line[200];
    std::snprintf(line, sizeof line, "%s at %6d baud: pass %8.2f ms / wire model %8.2f ms = ratio %.3f", what, baud,
                  pass * 1e3, model * 1e3, pass / model);
    return line;
}

// Forwards every operation to the real library and notes when the last read
// of a four-channel pass (channel 4's state word) completes.
class PassClock : public DeviceLink {
public:
    PassClock(DeviceLink *real, QObject *gui) : real_(real), gui_(gui) {}

    std::function<void()> on_pass;  // runs on the GUI thread

    int build_server(int a, const char *p, int b, char par, uint32_t rs, uint32_t rus, uint32_t bs,
                     uint32_t bus) override
    {
        return real_->build_server(a, p, b, par, rs, rus, bs, bus);
    }
    int close_connection() override { return real_->close_connection(); }
    int read_discrete_output_type(uint16_t *b, int a) override { return real_->read_discrete_output_type(b, a); }
    int read_discrete_output_type32(uint16_t *b, int a) override { return real_->read_discrete_output_type32(b, a); }
    int read_reg_entry(uint16_t *b, int a) override { return real_->read_reg_entry(b, a); }
    int read_discrete_input(uint16_t *b, int a) override
    {
        const int r = real_->read_discrete_input(b, a);
        if (a == last_read_address) {
            const auto t = Clock::now();
            QMetaObject::invokeMethod(
                gui_,
                [this, t] {
                    if (on_pass) {
                        last_ = t;
                        on_pass();
                    }
                },
                Qt::QueuedConnection);
        }
        return r;
    }
    int read_discrete_input32(uint16_t *b, int a) override { return real_->read_discrete_input32(b, a); }
    int read_reg_entry_input(uint16_t *b, int a) override { return real_->read_reg_entry_input(b, a); }
    int write_discrete_output_type(const uint16_t *b, int a) override
    {
        return real_->write_discrete_output_type(b, a);
    }
    int write_discrete_output_type32(const uint16_t *b, int a) override
    {
        return real_->write_discrete_output_type32(b, a);
    }
    int write_reg_entry(const uint16_t *b, int a) override { return real_->write_reg_entry(b, a); }
    int read_archive(const uint8_t *ar, const uint8_t *c, const uint8_t *k, int m, uint8_t *r, int d) override
    {
        return real_->read_archive(ar, c, k, m, r, d);
    }
    int read_date(uint16_t *b, int w) override { return real_->read_date(b, w); }
    int write_date(const uint16_t *b, int w) override { return real_->write_date(b, w); }
    int read_time_mode(uint16_t *b) override { return real_->read_time_mode(b); }
    int write_time_mode(const uint16_t *b) override { return real_->write_time_mode(b); }

    Clock::time_point last() const { return last_; }  // GUI thread

    static constexpr int last_read_address = 16495;  // input register 316496

private:
    DeviceLink *real_;
    QObject *gui_;
    Clock::time_point last_{};
};

// Wire time of one four-channel pass: 36 two-register and 4 one-register reads.
double model_seconds(double baud)
{
    auto exchange = [baud](int request, int response) { return ((request + response) * 10.0 + 2 * 3.5 * 10.0) / baud; };
    return 36 * exchange(8, 9) + 4 * exchange(8, 7);
}

// The simulator for a run: on the pty (transport 0) or listening on a free
// TCP port of 127.0.0.1 (transport 1, RTU frames inside TCP); where to connect.
std::unique_ptr<SimProcess> start_sim(int baud, int transport, std::string &where)
{
    std::vector<std::string> args{"--channels", "4", "--line-baud", std::to_string(baud)};
    if (transport == 1)
        args.insert(args.end(), {"--tcp", "0"});
    auto sim = std::make_unique<SimProcess>(args);
    where = transport == 1 ? sim->tcp_url() : sim->link();
    return sim;
}

const char *transport_name(int transport) { return transport == 1 ? " tcp" : "    "; }

DeviceLink *library()
{
    static LinkLoadResult loaded =
        load_device_link((QCoreApplication::applicationDirPath() + "/c_files/main.so").toStdString());
    return loaded.link.get();
}

void BM_MeasurePass(benchmark::State &state)
{
    const int baud = static_cast<int>(state.range(0));
    const int transport = static_cast<int>(state.range(1));
    if (!library()) {
        state.SkipWithError("c_files/main.so not found beside the program");
        return;
    }
    std::string where;
    const auto sim = start_sim(baud, transport, where);
    QObject gui;
    PassClock link(library(), &gui);
    set_device_link(&link);
    if (link.build_server(1, where.c_str(), 19200, 'N', 1, 0, 0, 20000) != 0) {
        state.SkipWithError("cannot open the simulator's link");
        return;
    }
    return_code = 0;
    config::number_of_retries = 1;
    config::configuration_device = 0;
    config::configuration_dev = 0;
    config::number_channel = 4;
    config::tab_num = Tab5::page_index;

    auto page = std::make_unique<Tab5>(nullptr);
    page->show();

    // A 10 ms timer on the GUI thread: how late does it fire while reading?
    QElapsedTimer since_tick;
    double worst_late_ms = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (since_tick.isValid())
            worst_late_ms = std::max(worst_late_ms, since_tick.nsecsElapsed() / 1e6 - 10.0);
        since_tick.restart();
    });

    QEventLoop loop;
    link.on_pass = [&] { loop.quit(); };
    page->findChild<QPushButton *>(QStringLiteral("startread"))->click();
    loop.exec();  // the first pass warms up the link
    tick.start();
    since_tick.restart();

    double total = 0;
    for (auto _ : state) {
        const auto before = link.last();
        loop.exec();
        const double seconds = std::chrono::duration<double>(link.last() - before).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    tick.stop();
    page->stopread();
    link.on_pass = nullptr;
    page.reset();
    link.close_connection();
    return_code = -1;
    set_device_link(nullptr);

    const double pass = total / static_cast<double>(state.iterations());
    const double model = model_seconds(baud);
    char late[120];
    std::snprintf(late, sizeof late, " (target <= 1.10); worst 10 ms GUI timer lateness %.2f ms (target < 50)",
                  worst_late_ms);
    summary.push_back(figures((std::string("measurements reader     ") + transport_name(transport) + "    ").c_str(), baud,
                              pass, model) +
                      late);
    state.counters["pass_ms"] = pass * 1e3;
    state.counters["model_ms"] = model * 1e3;
    state.counters["ratio"] = pass / model;
    state.counters["late_ms"] = worst_late_ms;
}
// The same 40 exchanges as plain library calls in a loop, no page and no
// reader: the floor that the link itself (library, pty, simulator) sets.
void BM_RawPass(benchmark::State &state)
{
    const int baud = static_cast<int>(state.range(0));
    const int transport = static_cast<int>(state.range(1));
    DeviceLink *link = library();
    if (!link) {
        state.SkipWithError("c_files/main.so not found beside the program");
        return;
    }
    std::string where;
    const auto sim = start_sim(baud, transport, where);
    if (link->build_server(1, where.c_str(), 19200, 'N', 1, 0, 0, 20000) != 0) {
        state.SkipWithError("cannot open the simulator's link");
        return;
    }
    uint16_t buf[2];
    auto pass = [&] {
        for (int c = 0; c < 4; ++c) {
            for (int a : {49576, 49552, 49544, 49472, 49480})
                link->read_reg_entry_input(buf, a + 2 * c);
            for (int a : {32812, 32816})
                link->read_reg_entry_input(buf, a + 32 * c);
            for (int a : {32810, 32814})
                link->read_discrete_input32(buf, a + 32 * c);
            link->read_discrete_input(buf, 16492 + c);
        }
    };
    pass();
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        pass();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    link->close_connection();
    const double model = model_seconds(baud);
    const double mean = total / static_cast<double>(state.iterations());
    summary.push_back(
        figures((std::string("library floor") + transport_name(transport) + " (direct calls)").c_str(), baud, mean, model));
    state.counters["pass_ms"] = mean * 1e3;
    state.counters["model_ms"] = model * 1e3;
    state.counters["ratio"] = mean / model;
}
// Arguments: the simulated line's baud rate, the transport (0 the pty, 1
// tcp://127.0.0.1 to the simulator's TCP listener).
BENCHMARK(BM_RawPass)->Args({19200, 0})->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPass)->Args({115200, 0})->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPass)->Args({115200, 1})->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_MeasurePass)->Args({19200, 0})->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeasurePass)->Args({115200, 0})->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeasurePass)->Args({115200, 1})->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string &line : summary)
        std::printf("%s\n", line.c_str());
    return 0;
}
