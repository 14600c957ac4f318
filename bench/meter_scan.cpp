// The line scan of one whole rate (addresses 1-247) through c_files/main.so
// against ketran-sim, at 115200 and 9600 bit/s. One meter sits on the line at
// another rate, so every probe of the scanned rate goes unanswered: the case
// that decides how long a search takes.
//
// Per rate it prints
//   scan_ms    time of the whole rate
//   model_ms   247 x (wire time of one probe's two frames + its timeout)
//   ratio      scan_ms / model_ms
// An unanswered probe costs its timeout and nothing more: the next probe goes
// to another address, whose answers a late one from this address cannot pass
// for, so the device link sends it at once. Run it a few times on a busy
// machine: the figures are wall times.
#include "config.h"
#include "device_link.h"
#include "meter_scan.h"
#include "sim_fixture.h"

#include <chrono>
#include <cstdio>

int main()
{
    const LinkLoadResult loaded = load_device_link(config::so_file);
    if (!loaded.link) {
        std::fprintf(stderr, "%s\n", loaded.error.c_str());
        return 1;
    }
    for (int baud : {115200, 9600}) {
        SimProcess sim({"--bus", baud == 9600 ? "5:19200" : "5:9600", "--freeze"});
        ScanOptions o;
        o.port = QString::fromStdString(sim.link());
        o.bauds = {baud};
        o.current_baud = baud;
        CancelToken cancel;
        const auto start = std::chrono::steady_clock::now();
        const ScanResult r = scan_line(*loaded.link, o, cancel, {}, {});
        const double scan_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const double model_ms =
            247 * (probe_wire_us(baud, o.parity) + probe_wait_us(o, baud)) / 1000.0;
        std::printf("scan %6d bit/s: probes %d found %lld scan_ms %.0f model_ms %.0f ratio %.2f\n", baud, r.probes,
                    static_cast<long long>(r.found.size()), scan_ms, model_ms, scan_ms / model_ms);
    }
    return 0;
}
