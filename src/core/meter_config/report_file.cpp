/*
 * Hands a snapshot to a shared library that lays out the PDF, resolving its one entry function at
 * run time. The lookup runs once and its result is kept, so a failed lookup gives the same error
 * on every later call.
 */
#include "meter_config/report_file.h"

#include "device_link.h"
#include "report_module.h"

#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

namespace meter_config {

namespace {

struct Module {
    ketran_write_report_fn write = nullptr;
    QString error;
};

// The first place where the file exists decides: if that file does not load or lacks the entry,
// its error is returned and the next place is not tried.
Module load()
{
    QStringList places;
    const std::string dir = program_dir();
    if (!dir.empty())
        places << QString::fromStdString(dir) + QStringLiteral("/c_files/report.so");
    places << QStringLiteral("./c_files/report.so");
    QStringList tried;
    for (const QString &path : places) {
        if (!QFileInfo::exists(path)) {
            tried << path;
            continue;
        }
        // Stays loaded for the rest of the process.
        QLibrary library(path);
        if (auto f = reinterpret_cast<ketran_write_report_fn>(library.resolve(KETRAN_REPORT_ENTRY)))
            return Module{f, QString()};
        return Module{nullptr, QStringLiteral("Не загружен модуль отчёта %1: %2").arg(path, library.errorString())};
    }
    return Module{nullptr, QStringLiteral("Не найден модуль отчёта: %1").arg(tried.join(QStringLiteral(", ")))};
}

const Module &module()
{
    static const Module loaded = load();
    return loaded;
}

}  // namespace

std::optional<QString> load_report_module()
{
    if (!module().write)
        return module().error;
    return std::nullopt;
}

std::optional<QString> write_report(const Snapshot &snapshot, const QString &path)
{
    if (auto problem = load_report_module())
        return problem;
    char why[1024] = "";
    const QByteArray target = path.toUtf8();
    // The snapshot crosses as a raw C++ object, so both sides must agree on its layout; the
    // version and both structure sizes go with it.
    if (module().write(KETRAN_VERSION, sizeof(Snapshot), sizeof(Entry), &snapshot, target.constData(), why,
                       sizeof why) != 0)
        return QString::fromUtf8(why);
    return std::nullopt;
}

}  // namespace meter_config
