// Cost of the traffic trace on one register read through the program's whole
// stack (register access layer -> loader -> c_files/main.so -> libmodbus)
// against the simulated meter: the traffic window closed (no hook) and open
// (hook on, frames queued and moved into the window's ring as its timer
// does), each against a raw libmodbus loop on the same meter, rounds
// interleaved so the machine's drift hits all three.
#include "config.h"
#include "device_link.h"
#include "link_trace.h"
#include "registers.h"
#include "sim_fixture.h"

#include <modbus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

template <class F> double per_call_us(int calls, F &&f)
{
    const auto t0 = clock_type::now();
    for (int i = 0; i < calls; ++i)
        f();
    return std::chrono::duration<double, std::micro>(clock_type::now() - t0).count() / calls;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const int calls = argc > 2 ? std::atoi(argv[2]) : 200;
    SimProcess sim({"--freeze"});

    LinkLoadResult loaded = load_device_link(config::so_file);
    if (!loaded.link) {
        std::fprintf(stderr, "%s\n", loaded.error.c_str());
        return 1;
    }
    set_device_link(loaded.link.get());
    if (loaded.link->build_server(1, sim.link().c_str(), 115200, 'N', 1, 0, 0, 20000) != 0) {
        std::fprintf(stderr, "cannot open %s\n", sim.link().c_str());
        return 1;
    }
    modbus_t *raw = modbus_new_rtu(sim.link().c_str(), 115200, 'N', 8, 1);
    modbus_set_slave(raw, 1);
    modbus_set_response_timeout(raw, 1, 0);
    if (modbus_connect(raw) != 0) {
        std::fprintf(stderr, "raw libmodbus cannot open %s\n", sim.link().c_str());
        return 1;
    }

    int failures = 0;
    auto ours = [&] {
        if (reg::read_entry_input(349577, format_float5).is_error())
            ++failures;
    };
    auto theirs = [&] {
        uint16_t words[2];
        if (modbus_read_input_registers(raw, 49576, 2, words) != 2)
            ++failures;
    };
    link_trace::TraceRing ring;
    // The open window: the hook queues every frame; its timer moves them into
    // the ring (here once per round, counted in the round's time).
    auto open_round = [&] {
        const double us = per_call_us(calls, ours);
        const auto t0 = clock_type::now();
        for (auto &f : link_trace::take())
            ring.append(std::move(f));
        return us + std::chrono::duration<double, std::micro>(clock_type::now() - t0).count() / calls;
    };

    per_call_us(50, ours);
    per_call_us(50, theirs);
    std::vector<double> closed_us, open_us, raw_us;
    for (int r = 0; r < rounds; ++r) {
        link_trace::set_enabled(false);
        closed_us.push_back(per_call_us(calls, ours));
        if (!link_trace::set_enabled(true)) {
            std::fprintf(stderr, "the library has no trace hook\n");
            return 1;
        }
        open_us.push_back(open_round());
        link_trace::set_enabled(false);
        raw_us.push_back(per_call_us(calls, theirs));
    }
    modbus_close(raw);
    modbus_free(raw);
    loaded.link->close_connection();

    const double closed = median(closed_us), open = median(open_us), base = median(raw_us);
    std::printf("register read, traffic window closed: %.1f us per call\n", closed);
    std::printf("register read, traffic window open:   %.1f us per call (%zu frames traced)\n", open,
                static_cast<std::size_t>(ring.counters().requests * 2));
    std::printf("raw modbus_read_input_registers:      %.1f us per call\n", base);
    std::printf("ratio closed/raw %.3f, open/raw %.3f, open/closed %.3f (at most 1.05 expected), %d failed calls\n",
                closed / base, open / base, open / closed, failures);
    return failures == 0 ? 0 : 1;
}
