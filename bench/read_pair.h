// The two read paths the register benchmarks compare against one simulated
// meter: the program's whole stack (register access layer -> loader ->
// c_files/main.so -> libmodbus) and a raw libmodbus context, plus the timing
// helpers they share.
#pragma once

#include "config.h"
#include "device_link.h"
#include "registers.h"
#include "sim_fixture.h"

#include <modbus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace bench {

using clock_type = std::chrono::steady_clock;

// Mean time of one call of `f` over `calls` calls, in microseconds.
template <class F> double per_call_us(int calls, F &&f)
{
    const auto t0 = clock_type::now();
    for (int i = 0; i < calls; ++i)
        f();
    return std::chrono::duration<double, std::micro>(clock_type::now() - t0).count() / calls;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Both paths opened on `sim` at 115200 baud; `ok` false (and a line on
// stderr) when either could not be opened.
struct ReadPair {
    LinkLoadResult loaded;
    modbus_t *raw = nullptr;
    bool ok = false;
    int failures = 0;

    explicit ReadPair(const SimProcess &sim)
    {
        loaded = load_device_link(config::so_file);
        if (!loaded.link) {
            std::fprintf(stderr, "%s\n", loaded.error.c_str());
            return;
        }
        set_device_link(loaded.link.get());
        if (loaded.link->build_server(1, sim.link().c_str(), 115200, 'N', 1, 0, 0, 20000) != 0) {
            std::fprintf(stderr, "cannot open %s\n", sim.link().c_str());
            return;
        }
        raw = modbus_new_rtu(sim.link().c_str(), 115200, 'N', 8, 1);
        modbus_set_slave(raw, 1);
        modbus_set_response_timeout(raw, 1, 0);
        if (modbus_connect(raw) != 0) {
            std::fprintf(stderr, "raw libmodbus cannot open %s\n", sim.link().c_str());
            return;
        }
        ok = true;
    }
    ~ReadPair()
    {
        if (raw) {
            modbus_close(raw);
            modbus_free(raw);
        }
        if (loaded.link)
            loaded.link->close_connection();
        set_device_link(nullptr);
    }
    ReadPair(const ReadPair &) = delete;
    ReadPair &operator=(const ReadPair &) = delete;

    // Channel 1's flow rate through the program's stack.
    void ours()
    {
        if (reg::read_entry_input(349577, format_float5).is_error())
            ++failures;
    }
    // The same two input registers straight through libmodbus.
    void theirs()
    {
        uint16_t words[2];
        if (modbus_read_input_registers(raw, 49576, 2, words) != 2)
            ++failures;
    }
};

}  // namespace bench
