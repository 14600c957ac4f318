#include "report_module.h"

#include "commissioning_report.h"

#include <QGuiApplication>

#include <cstring>
#include <memory>

namespace {

void put_error(const QString &text, char *error, int error_size)
{
    if (!error || error_size <= 0)
        return;
    QByteArray bytes = text.toUtf8();
    // Cut on a character boundary: never half a UTF-8 sequence.
    int n = std::min<int>(bytes.size(), error_size - 1);
    while (n > 0 && n < bytes.size() && (uchar(bytes[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(error, bytes.constData(), size_t(n));
    error[n] = '\0';
}

// Qt's own notes from the platform and font set-up are no business of the
// command line's stderr, which carries the tool's messages alone.
void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ketran_write_report(const char *version, unsigned snapshot_size,
                                                                          unsigned entry_size,
                                                                          const meter_config::Snapshot *snapshot,
                                                                          const char *path, char *error, int error_size)
{
    if (!version || std::strcmp(version, KETRAN_VERSION) != 0 || snapshot_size != sizeof(meter_config::Snapshot) ||
        entry_size != sizeof(meter_config::Entry)) {
        put_error(QStringLiteral("Модуль отчёта c_files/report.so от другой версии программы (%1, нужна %2)")
                      .arg(QStringLiteral(KETRAN_VERSION), QString::fromUtf8(version ? version : "?")),
                  error, error_size);
        return -1;
    }
    const QtMessageHandler previous = qInstallMessageHandler(quiet);
    // The report needs fonts, not a screen. The application takes its
    // options out of argv: a fresh one for every application made here.
    char arg0[] = "ketran-cli", arg1[] = "-platform", arg2[] = "offscreen";
    char *argv[] = {arg0, arg1, arg2, nullptr};
    int argc = 3;
    std::unique_ptr<QGuiApplication> app;
    if (!QCoreApplication::instance()) {
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        qInstallMessageHandler(previous);
        put_error(QStringLiteral("Отчёт требует графического приложения Qt"), error, error_size);
        return -1;
    }
    QString why;
    const bool ok = report::write_report_pdf(*snapshot, QString::fromUtf8(path), &why);
    app.reset();
    qInstallMessageHandler(previous);
    if (!ok) {
        put_error(why, error, error_size);
        return -1;
    }
    return 0;
}
