// Cost of one register read through the program's whole stack (register
// access layer -> device link loader -> c_files/main.so -> libmodbus) against
// a raw libmodbus loop on the same simulated meter. Prints the ratio of the
// median per-call times; ours should stay within 5% of raw libmodbus.
#include "config.h"
#include "device_link.h"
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
    // Warm both paths, then interleave rounds so drift of the machine hits both.
    per_call_us(50, ours);
    per_call_us(50, theirs);
    std::vector<double> ours_us, raw_us;
    for (int r = 0; r < rounds; ++r) {
        ours_us.push_back(per_call_us(calls, ours));
        raw_us.push_back(per_call_us(calls, theirs));
    }
    modbus_close(raw);
    modbus_free(raw);
    loaded.link->close_connection();

    const double a = median(ours_us), b = median(raw_us);
    std::printf("read_entry_input through the stack: %.1f us per call\n", a);
    std::printf("raw modbus_read_input_registers:    %.1f us per call\n", b);
    std::printf("ratio %.3f (at most 1.05 expected), %d failed calls\n", a / b, failures);
    return failures == 0 ? 0 : 1;
}
