// Cost of one register read through the program's whole stack (register
// access layer -> device link loader -> c_files/main.so -> libmodbus) against
// a raw libmodbus loop on the same simulated meter. Prints the ratio of the
// median per-call times; ours should stay within 5% of raw libmodbus.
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
    // Warm both paths, then interleave rounds so drift of the machine hits both.
    per_call_us(50, ours);
    per_call_us(50, theirs);
    std::vector<double> ours_us, raw_us;
    for (int r = 0; r < rounds; ++r) {
        ours_us.push_back(per_call_us(calls, ours));
        raw_us.push_back(per_call_us(calls, theirs));
    }

    const double a = median(ours_us), b = median(raw_us);
    std::printf("read_entry_input through the stack: %.1f us per call\n", a);
    std::printf("raw modbus_read_input_registers:    %.1f us per call\n", b);
    std::printf("ratio %.3f (at most 1.05 expected), %d failed calls\n", a / b, pair.failures);
    return pair.failures == 0 ? 0 : 1;
}
