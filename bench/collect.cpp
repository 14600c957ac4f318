// A year of hourly records collected by `ketran-cli collect` (the program
// itself, as the nightly timer starts it) from simulated meters on ports of
// their own at an emulated line speed, into a fresh SQLite history.
//
//   bench_collect [meters] [records] [baud]   (defaults 4, 8760, 115200)
//
// Figures printed:
//   one_s      wall time of collecting one meter alone, start to exit
//   all_s      wall time of collecting all the meters, one port each
//   model_s    the wire time of one meter's exchanges: per record (14 request
//              bytes + 69 answer bytes) x 10 bits / baud + 2 x 3.5 character
//              times; the meters are alike, so it is also the slowest one's
//   ratio      all_s / model_s (target <= 1.1: the ports are read at the
//              same time, so the run takes one meter's time, not the sum)
#include "cli_run_timed.h"
#include "sim_fixture.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Collects the first `n` meters into a new history; the run's figures.
TimedRun collect(const QTemporaryDir &dir, const std::vector<std::unique_ptr<SimProcess>> &sims, size_t n, int baud,
            long records, const QString &tag)
{
    QJsonArray meters;
    for (size_t i = 0; i < n; ++i)
        meters.append(QJsonObject{{QStringLiteral("label"), QStringLiteral("Узел %1").arg(i + 1)},
                                  {QStringLiteral("port"), QString::fromStdString(sims[i]->link())},
                                  {QStringLiteral("baud"), baud},
                                  {QStringLiteral("timeout"), 1.0},
                                  {QStringLiteral("archives"), QJsonArray{QStringLiteral("hourly")}}});
    const QString file = dir.filePath(tag + QStringLiteral(".json"));
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(QJsonDocument(QJsonObject{{QStringLiteral("meters"), meters}}).toJson());
    f.close();
    // The meter's clock (the computer's wall clock, frozen at its start) has
    // its last hourly record an hour before the current one: `records` of
    // them end there.
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime last = QDateTime(now.date(), QTime(now.time().hour(), 0)).addSecs(-3600);
    const QString since = last.addSecs(-3600 * (records - 1)).toString(QStringLiteral("dd/MM/yy HH:mm:ss"));
    return run_cli_timed({"collect", "--meters", file.toStdString(), "--history",
                    dir.filePath(tag + QStringLiteral(".sqlite")).toStdString(), "--spool",
                    dir.filePath(tag + QStringLiteral("-spool.sqlite")).toStdString(), "--since", since.toStdString()});
}

}  // namespace

int main(int argc, char **argv)
{
    const size_t meters = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4;
    const long records = argc > 2 ? std::atol(argv[2]) : 8760;
    const int baud = argc > 3 ? std::atoi(argv[3]) : 115200;
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (size_t i = 0; i < meters; ++i)
        sims.push_back(std::make_unique<SimProcess>(std::vector<std::string>{
            "--freeze", "--seed", std::to_string(i + 1), "--line-baud", std::to_string(baud)}));
    QTemporaryDir dir;
    const TimedRun one = collect(dir, sims, 1, baud, records, QStringLiteral("one"));
    const TimedRun all = collect(dir, sims, meters, baud, records, QStringLiteral("all"));
    if (one.code != 0 || all.code != 0) {
        std::fprintf(stderr, "ketran-cli collect ended with %d / %d\n", one.code, all.code);
        return 1;
    }
    const double model_s = records * ((14.0 + 69.0) * 10.0 + 2 * 3.5 * 10.0) / baud;
    std::printf("ketran-cli collect: %ld hourly records per meter at %d baud; wire model of one meter %.2f s\n",
                records, baud, model_s);
    std::printf("  one meter:            %.2f s = ratio %.3f of its wire model\n", one.seconds, one.seconds / model_s);
    std::printf("  %zu meters on %zu ports: %.2f s = ratio %.3f of the slowest meter's wire model (target <= 1.1); "
                "%.3f of the one-meter run\n",
                meters, meters, all.seconds, all.seconds / model_s, all.seconds / one.seconds);
    return 0;
}
