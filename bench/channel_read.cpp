// The parameters page's channel read ("Прочитать" under "Обработка
// результатов") against ketran-sim at an emulated line speed, one channel of
// each layout, through the link as the program uses it (device calls of the
// GUI thread wait in a local event loop that keeps painting).
//
// Figures, per layout (counters of BM_ChannelRead/<channel>/<baud>):
//   read_ms    mean time of one channel read (30-37 register reads; the
//              panel stands, its layout unchanged)
//   model_ms   wire time of the exchanges the read made, counted as they
//              pass: per exchange (request + response bytes) x 10 bits / baud
//              + 2 x 3.5 character times; FC03/FC04 of one register is 8 + 7
//              bytes, of two registers 8 + 9
//   ratio      read_ms / model_ms (the page's own overhead; target <= 1.10)
//   late_ms    worst lateness of a 10 ms timer on the GUI thread while reading
#include "config.h"
#include "device_link.h"
#include "pages/parameters/parameters.h"
#include "registers.h"
#include "shared/gui_wait.h"
#include "sim_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> summary;

// Forwards every operation to the real library and adds up the wire time of
// the register reads it makes.
class WireCount : public DeviceLink {
public:
    explicit WireCount(DeviceLink *real) : real_(real) {}

    using ReadOp = int (DeviceLink::*)(uint16_t *, int);
    struct Read {
        ReadOp op;
        int address;
    };

    void reset(double baud)
    {
        baud_ = baud;
        wire_ = 0;
        exchanges_ = 0;
        reads_.clear();
    }
    // The reads since the last reset, in order.
    const std::vector<Read> &reads() const { return reads_; }
    double wire_seconds() const { return wire_; }
    int exchanges() const { return exchanges_; }

    int build_server(int a, const char *p, int b, char par, uint32_t rs, uint32_t rus, uint32_t bs,
                     uint32_t bus) override
    {
        return real_->build_server(a, p, b, par, rs, rus, bs, bus);
    }
    int close_connection() override { return real_->close_connection(); }
    int read_discrete_output_type(uint16_t *b, int a) override
    {
        count(&DeviceLink::read_discrete_output_type, a, 1);
        return real_->read_discrete_output_type(b, a);
    }
    int read_discrete_output_type32(uint16_t *b, int a) override
    {
        count(&DeviceLink::read_discrete_output_type32, a, 2);
        return real_->read_discrete_output_type32(b, a);
    }
    int read_reg_entry(uint16_t *b, int a) override
    {
        count(&DeviceLink::read_reg_entry, a, 2);
        return real_->read_reg_entry(b, a);
    }
    int read_discrete_input(uint16_t *b, int a) override
    {
        count(&DeviceLink::read_discrete_input, a, 1);
        return real_->read_discrete_input(b, a);
    }
    int read_discrete_input32(uint16_t *b, int a) override
    {
        count(&DeviceLink::read_discrete_input32, a, 2);
        return real_->read_discrete_input32(b, a);
    }
    int read_reg_entry_input(uint16_t *b, int a) override
    {
        count(&DeviceLink::read_reg_entry_input, a, 2);
        return real_->read_reg_entry_input(b, a);
    }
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

private:
    // Read request 8 bytes; answer 5 + 2 per register.
    void count(ReadOp op, int address, int registers)
    {
        reads_.push_back({op, address});
        const int bytes = 8 + 5 + 2 * registers;
        wire_ += (bytes * 10.0 + 2 * 3.5 * 10.0) / baud_;
        ++exchanges_;
    }

    DeviceLink *real_;
    double baud_ = 19200;
    // Written by the device call while the GUI thread waits for it.
    double wire_ = 0;
    int exchanges_ = 0;
    std::vector<Read> reads_;
};

DeviceLink *library()
{
    static LinkLoadResult loaded =
        load_device_link((QCoreApplication::applicationDirPath() + "/c_files/main.so").toStdString());
    return loaded.link.get();
}

// Channel k of the simulated meter has layout k - 1.
void BM_ChannelRead(benchmark::State &state)
{
    const int channel = static_cast<int>(state.range(0));
    const int baud = static_cast<int>(state.range(1));
    if (!library()) {
        state.SkipWithError("c_files/main.so not found beside the program");
        return;
    }
    SimProcess sim({"--channels", "4", "--line-baud", std::to_string(baud)});
    WireCount counted(library());
    GuiWaitLink link(&counted);
    set_device_link(&link);
    if (link.build_server(1, sim.link().c_str(), 19200, 'N', 1, 0, 0, 20000) != 0) {
        state.SkipWithError("cannot open the simulator's link");
        return;
    }
    return_code = 0;
    config::number_of_retries = 1;
    config::number_channel = 4;

    auto page = std::make_unique<Tab8>(nullptr);
    page->resize(1200, 640);
    page->show();
    QCoreApplication::processEvents();  // the first selection reads channel 1
    page->tab_id = channel;
    page->procresultread(channel);  // warms up the link
    const int layout = page->shown_panel();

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
    tick.start();
    since_tick.restart();

    // Building the panel alone, no device traffic: in another channel's
    // frame and back, as a change of channel tab does.
    const int other = channel % 4 + 1;
    const auto rebuild_start = Clock::now();
    for (int i = 0; i < 5; ++i) {
        page->create_channel_param(other, Tab8::panel);
        page->create_channel_param(channel, Tab8::panel);
    }
    const double rebuild = std::chrono::duration<double>(Clock::now() - rebuild_start).count() / 10;

    double total = 0, model = 0;
    int exchanges = 0;
    for (auto _ : state) {
        counted.reset(baud);
        const auto start = Clock::now();
        page->procresultread(channel);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
        model += counted.wire_seconds();
        exchanges = counted.exchanges();
    }
    tick.stop();

    // The same exchanges as plain library calls, no page and no GUI wait:
    // the floor that the link itself (library, pty, simulator) sets.
    const std::vector<WireCount::Read> reads = counted.reads();
    double floor = 0;
    uint16_t buf[2];
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        for (const auto &r : reads)
            (library()->*r.op)(buf, r.address);
        floor += std::chrono::duration<double>(Clock::now() - start).count() / 5;
    }
    page.reset();
    link.close_connection();
    return_code = -1;
    set_device_link(nullptr);

    const double n = static_cast<double>(state.iterations());
    const double read = total / n, wire = model / n;
    char line[400];
    std::snprintf(line, sizeof line,
                  "channel read, layout %d (%2d reads) at %6d baud: read %8.2f ms / wire model %8.2f ms = "
                  "ratio %.3f (target <= 1.10); library floor ratio %.3f; panel rebuild %.2f ms; "
                  "worst 10 ms GUI timer lateness %.2f ms",
                  layout, exchanges, baud, read * 1e3, wire * 1e3, read / wire, floor / wire, rebuild * 1e3,
                  worst_late_ms);
    summary.push_back(line);
    state.counters["floor_ratio"] = floor / wire;
    state.counters["rebuild_ms"] = rebuild * 1e3;
    state.counters["read_ms"] = read * 1e3;
    state.counters["model_ms"] = wire * 1e3;
    state.counters["ratio"] = read / wire;
    state.counters["late_ms"] = worst_late_ms;
}
BENCHMARK(BM_ChannelRead)
    ->ArgsProduct({{1, 2, 3, 4}, {19200}})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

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
