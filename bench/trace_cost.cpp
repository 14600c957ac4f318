// Cost of the traffic trace on one register read through the program's whole
// stack (register access layer -> loader -> c_files/main.so -> libmodbus)
// against the simulated meter: the traffic window closed (no hook) and open
// (hook on, frames queued and moved into the window's ring as its timer
// does), each against a raw libmodbus loop on the same meter, rounds
// interleaved so the machine's drift hits all three.
#include "link_trace.h"
#include "read_pair.h"

#include <cstdlib>

using namespace bench;

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const int calls = argc > 2 ? std::atoi(argv[2]) : 200;
    SimProcess sim({"--freeze"});
    ReadPair pair(sim);
    if (!pair.ok)
        return 1;
    auto ours = [&] { pair.ours(); };
    auto theirs = [&] { pair.theirs(); };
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

    const double closed = median(closed_us), open = median(open_us), base = median(raw_us);
    std::printf("register read, traffic window closed: %.1f us per call\n", closed);
    std::printf("register read, traffic window open:   %.1f us per call (%zu frames traced)\n", open,
                static_cast<std::size_t>(ring.counters().requests * 2));
    std::printf("raw modbus_read_input_registers:      %.1f us per call\n", base);
    std::printf("ratio closed/raw %.3f, open/raw %.3f, open/closed %.3f (at most 1.05 expected), %d failed calls\n",
                closed / base, open / base, open / closed, pair.failures);
    return pair.failures == 0 ? 0 : 1;
}
