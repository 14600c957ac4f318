/*
 * Reads the meter's configuration into a snapshot, has the report module write it to the given
 * file, and prints one result line in the chosen format. The order is module, read, write; a
 * failure at one of these steps is told on stderr and ends the command with partial, so stdout
 * carries nothing but a successful result. target_problem is a separate check of the path, which
 * config_report does not repeat.
 */
#include "config_report.h"

#include "commands.h"
#include "meter_config/reader.h"
#include "meter_config/report_file.h"

#include "archive_csv.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>

#include <unistd.h>

#include <cstdio>

namespace cli {

namespace {

// Text goes out as UTF-8 whatever the locale, and the flush makes it appear before the next slow
// step.
void say(std::FILE *to, const QString &text)
{
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

}  // namespace

std::optional<QString> target_problem(const QString &path, const QString &what)
{
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("%1 — это папка; укажите имя %2").arg(path, what);
    // A bare name such as r.pdf resolves to the working folder, so it passes here.
    if (!info.absoluteDir().exists())
        return QStringLiteral("Нет папки %1").arg(info.absolutePath());
    return std::nullopt;
}

int config_report(const Options &o, const connection::Identity &identity)
{
    const QString path = o.config.files.value(0);
    // The module first: a missing one costs no read of the meter.
    if (const auto problem = meter_config::load_report_module()) {
        say(stderr, *problem);
        return partial;
    }
    meter_config::ReadRequest request;
    request.name = identity.name.trimmed();
    request.address = o.link.address;
    request.baud = o.link.baud;
    request.program_version = QStringLiteral(KETRAN_VERSION);
    const bool terminal = ::isatty(STDERR_FILENO);
    meter_config::Progress progress;
    // With stderr redirected, progress stays empty and no carriage-return lines end up in a log.
    if (terminal)
        progress = [](int done_count, int total, const QString &) {
            if (total > 0)
                std::fprintf(stderr, "\rЧтение конфигурации: %d из %d", done_count, total);
        };
    const meter_config::ReadOutcome r = meter_config::read_snapshot(request, progress, interrupted);
    // Wipes the progress line, so that the next message does not start on top of its remains.
    if (terminal)
        std::fputs("\r\033[K", stderr);
    if (!r.ok) {
        say(stderr, QStringLiteral("Конфигурация не прочитана: %1").arg(r.error));
        say(stderr, QStringLiteral("Отчёт %1 не записан").arg(path));
        return partial;
    }
    if (const auto problem = meter_config::write_report(r.snapshot, path)) {
        say(stderr, *problem);
        return partial;
    }
    const QString done_text =
        QStringLiteral("Протокол настройки: %1 настроек в %2").arg(r.snapshot.entries.size()).arg(path);
    switch (o.format) {
    case Format::text:
        say(stdout, done_text);
        break;
    case Format::csv:
        // say() adds the line feed, so the trailing \r completes the same CRLF ending as the
        // header has.
        say(stdout, QStringLiteral("saved;file\r\n%1;%2\r").arg(r.snapshot.entries.size()).arg(archive::csv_field(path)));
        break;
    case Format::json:
        say(stdout, QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("saved"), qint64(r.snapshot.entries.size())},
                                                                {QStringLiteral("file"), path}})
                                          .toJson(QJsonDocument::Compact)));
        break;
    }
    return done;
}

}  // namespace cli
