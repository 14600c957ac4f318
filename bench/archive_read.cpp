// A year of hourly records read by the archives page from ketran-sim at an
// emulated line speed, then saved as a CSV file.
//
//   bench_archive_read [records] [baud]        (defaults 8760, 115200)
//
// Figures printed:
//   read_s     time from "Прочитать" to "Чтение завершено"
//   model_s    wire time of the same exchanges: per record (14 request bytes +
//              69 answer bytes) x 10 bits / baud + 2 x 3.5 character times
//   ratio      read_s / model_s (the reader's own overhead; target <= 1.10)
//   late_ms    worst lateness of a 10 ms timer on the GUI thread while the
//              read runs and the table is scrolled to its end every 50 ms
//   save_ms    writing the lines as a CSV file
#include "archives_page.h"
#include "config.h"
#include "device_link.h"
#include "pages/archives/archives.h"
#include "registers.h"
#include "sim_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    const long records = argc > 1 ? std::atol(argv[1]) : 8760;
    const int baud = argc > 2 ? std::atoi(argv[2]) : 115200;
    QApplication app(argc, argv);

    SimProcess sim({"--freeze", "--line-baud", std::to_string(baud)});
    LinkLoadResult loaded = load_device_link(config::so_file);
    if (!loaded.link) {
        std::fprintf(stderr, "%s\n", loaded.error.c_str());
        return 1;
    }
    set_device_link(loaded.link.get());
    if (loaded.link->build_server(1, sim.link().c_str(), baud, 'N', 1, 0, 0, 20000) != 0) {
        std::fprintf(stderr, "cannot open %s\n", sim.link().c_str());
        return 1;
    }
    return_code = 0;

    ArchivesPageWindow window({1200, 670});
    Tab4 *page = window.page;
    const int64_t last = window.last_write();
    window.set_range(last - 3600 * (records - 1), last + 3600);

    auto *read = page->findChild<QPushButton *>(QStringLiteral("process_archive_settings"));
    auto *progress = page->findChild<QLabel *>(QStringLiteral("textvariable_progress"));
    auto *table = page->findChild<QTableView *>(QStringLiteral("table"));

    QElapsedTimer tick_clock;
    double late_ms = 0;
    long ticks = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (tick_clock.isValid())
            late_ms = std::max(late_ms, tick_clock.nsecsElapsed() / 1e6 - 10.0);
        // An engineer dragging the scroll bar: a new position every 50 ms.
        if (++ticks % 5 == 0)
            table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
        tick_clock.restart();
    });

    QElapsedTimer elapsed;
    elapsed.start();
    ticker.start();
    read->click();
    while (progress->text() != QStringLiteral("Чтение завершено")) {
        app.processEvents(QEventLoop::AllEvents, 50);
        if (!read->isEnabled())
            continue;
        if (progress->text() != QStringLiteral("Чтение завершено") && read->isEnabled() && elapsed.elapsed() > 1000) {
            std::fprintf(stderr, "the read ended early: %s\n", progress->text().toUtf8().constData());
            return 1;
        }
    }
    const double read_s = elapsed.nsecsElapsed() / 1e9;
    ticker.stop();

    const double model_s = records * ((14.0 + 69.0) * 10.0 + 2 * 3.5 * 10.0) / baud;
    QTemporaryDir dir;
    page->choose_file = [&] { return dir.filePath(QStringLiteral("hourly.csv")); };
    QElapsedTimer save_clock;
    save_clock.start();
    QTimer::singleShot(0, [] {
        // Close the "Архив сохранен" box as soon as it shows.
        QTimer *closer = new QTimer;
        QObject::connect(closer, &QTimer::timeout, [closer] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->inherits("QMessageBox") && w->isVisible()) {
                    w->close();
                    closer->deleteLater();
                }
        });
        closer->start(1);
    });
    page->findChild<QPushButton *>(QStringLiteral("write_data_to_file"))->click();
    const double save_ms = save_clock.nsecsElapsed() / 1e6;

    // The floor: the same number of requests made directly, back to back.
    const long raw_records = std::min<long>(records, 1000);
    QElapsedTimer raw_clock;
    raw_clock.start();
    for (long k = 0; k < raw_records; ++k) {
        const uint8_t archive[2] = {0, 0}, count[2] = {0, 1};
        const uint8_t key[6] = {0, 0, uint8_t(k % 24), uint8_t(1 + k / 24 % 28), 1, 23};
        uint8_t response[67] = {};
        if (loaded.link->read_archive(archive, count, key, 1, response, 1) == -1) {
            std::fprintf(stderr, "raw read failed\n");
            return 1;
        }
    }
    const double raw_s = raw_clock.nsecsElapsed() / 1e9;
    const double raw_model_s = model_s * raw_records / records;
    std::printf("raw read_archive: %ld records: %.2f s / wire model %.2f s = ratio %.3f\n", raw_records, raw_s,
                raw_model_s, raw_s / raw_model_s);
    // The same for a standard two-register read (FC04: 8 + 9 bytes), as a
    // reference for what this machine's scheduling costs an exchange.
    QElapsedTimer reg_clock;
    reg_clock.start();
    for (long k = 0; k < raw_records; ++k) {
        uint16_t w[2];
        loaded.link->read_discrete_input32(w, 32774);
    }
    const double reg_s = reg_clock.nsecsElapsed() / 1e9;
    const double reg_model_s = raw_records * ((8.0 + 9.0) * 10.0 + 2 * 3.5 * 10.0) / baud;
    std::printf("raw read_discrete_input32: %ld reads: %.2f s / wire model %.2f s = ratio %.3f\n", raw_records, reg_s,
                reg_model_s, reg_s / reg_model_s);
    std::printf("archive read: %ld hourly records at %d baud: read %.2f s / wire model %.2f s = ratio %.3f; "
                "lines %d; GUI timer late at most %.1f ms; CSV save %.0f ms\n",
                records, baud, read_s, model_s, read_s / model_s, table->model()->rowCount(), late_ms, save_ms);
    loaded.link->close_connection();
    set_device_link(nullptr);
    return 0;
}
