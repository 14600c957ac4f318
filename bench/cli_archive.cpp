// A year of hourly records downloaded by ketran-cli (the program itself, as a
// timer starts it) from ketran-sim at an emulated line speed.
//
//   bench_cli_archive [records] [baud] [transport]   (defaults 8760, 115200, pty)
//
// transport: pty (the simulator's pty), tcp (tcp://127.0.0.1:PORT, RTU frames
// inside TCP) or modbus-tcp (modbus-tcp://127.0.0.1:PORT, the simulator as a
// Modbus TCP gateway in front of the emulated line).
//
// Figures printed:
//   cli_s      wall time of `ketran-cli archive hourly ... --out FILE`, start to exit
//   model_s    wire time of the same exchanges: per record (14 request bytes +
//              69 answer bytes) x 10 bits / baud + 2 x 3.5 character times
//   ratio      cli_s / model_s (target <= 1.05)
//   floor      the same requests made in this process back to back, without
//              decoding or writing (what the link and the simulator cost on this
//              machine now): its time / its wire model
//   rss        the tool's peak resident memory for a month and for the whole
//              range: flat when the records go to the file as they are read
#include "cli_run_timed.h"
#include "config.h"
#include "device_link.h"
#include "maps/archives.h"
#include "registers.h"
#include "sim_fixture.h"
#include "text_values.h"

#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <variant>
#include <string>
#include <vector>


int main(int argc, char **argv)
{
    const long records = argc > 1 ? std::atol(argv[1]) : 8760;
    const int baud = argc > 2 ? std::atoi(argv[2]) : 115200;
    const std::string transport = argc > 3 ? argv[3] : "pty";
    if (transport != "pty" && transport != "tcp" && transport != "modbus-tcp") {
        std::fprintf(stderr, "transport: pty, tcp or modbus-tcp\n");
        return 1;
    }

    std::vector<std::string> sim_args{"--freeze", "--line-baud", std::to_string(baud)};
    if (transport != "pty")
        sim_args.insert(sim_args.end(), {"--" + transport, "0"});
    SimProcess sim(sim_args);
    const std::string where = transport == "tcp"          ? sim.tcp_url()
                              : transport == "modbus-tcp" ? sim.modbus_tcp_url()
                                                          : sim.link();
    // The last hourly record's time, read once beforehand.
    int64_t last = 0;
    {
        LinkLoadResult loaded = load_device_link(config::so_file);
        if (!loaded.link) {
            std::fprintf(stderr, "%s\n", loaded.error.c_str());
            return 1;
        }
        set_device_link(loaded.link.get());
        if (loaded.link->build_server(1, where.c_str(), baud, 'N', 1, 0, 0, 20000) != 0) {
            std::fprintf(stderr, "cannot open %s\n", where.c_str());
            return 1;
        }
        return_code = 0;
        const Reading<int> t = reg::read_discrete32_input(archives::time_last_write_date_hour_reg);
        loaded.link->close_connection();
        return_code = -1;
        set_device_link(nullptr);
        if (!t) {
            std::fprintf(stderr, "no last-write time\n");
            return 1;
        }
        last = *t;
    }

    QTemporaryDir dir;
    auto download = [&](long n) {
        const std::string from = unix_to_datetime_text(last - 3600 * (n - 1)).toStdString();
        const std::string to = unix_to_datetime_text(last + 3600).toStdString();
        return run_cli_timed({"--port", where, "--baud", std::to_string(baud), "--timeout", "1", "archive", "hourly",
                        "--from", from, "--to", to, "--out", dir.filePath(QStringLiteral("hourly.csv")).toStdString()});
    };
    const long month = std::min<long>(records, 720);
    const TimedRun small = download(month);
    const TimedRun full = download(records);
    if (small.code != 0 || full.code != 0) {
        std::fprintf(stderr, "ketran-cli ended with %d / %d\n", small.code, full.code);
        return 1;
    }
    const double model_s = records * ((14.0 + 69.0) * 10.0 + 2 * 3.5 * 10.0) / baud;

    // The floor: the same keys, read in this process with nothing else done.
    const long raw_records = std::min<long>(records, 2000);
    double raw_s = 0;
    {
        LinkLoadResult loaded = load_device_link(config::so_file);
        set_device_link(loaded.link.get());
        loaded.link->build_server(1, where.c_str(), baud, 'N', 1, 0, 0, 20000);
        archives::ReadFields fields;
        fields.date_from = unix_to_datetime_text(last - 3600 * (raw_records - 1));
        fields.date_to = unix_to_datetime_text(last + 3600);
        const auto job = std::get<archives::ReadJob>(archives::plan_read(archives::hourly, fields));
        QElapsedTimer clock;
        clock.start();
        for (int64_t k = 0; k < job.count; ++k)
            if (archives::read_record(*loaded.link, job, k, 1, 1).empty()) {
                std::fprintf(stderr, "raw read failed\n");
                return 1;
            }
        raw_s = clock.nsecsElapsed() / 1e9;
        loaded.link->close_connection();
        set_device_link(nullptr);
    }
    const double raw_model_s = model_s * raw_records / records;
    std::printf("floor: %ld records read back to back in-process: %.2f s / wire model %.2f s = ratio %.3f\n",
                raw_records, raw_s, raw_model_s, raw_s / raw_model_s);
    std::printf("ketran-cli archive over %s: %ld hourly records at %d baud: %.2f s / wire model %.2f s = ratio %.3f; "
                "peak memory %ld kB (%ld records: %ld kB)\n",
                transport.c_str(), records, baud, full.seconds, model_s, full.seconds / model_s, full.max_rss_kb, month,
                small.max_rss_kb);
    return 0;
}
