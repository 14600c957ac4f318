// The commissioning report: the meter's identity, the date and every setting
// of a configuration snapshot, grouped as the pages show them (page, then
// channel, output or doser), with room to sign. A4, Russian.
//
// report_html() is plain text work (Qt Core). report_document() and
// write_report_pdf() lay the text out with QTextDocument and QPdfWriter, which
// need fonts, so a QGuiApplication (any platform; offscreen will do) must exist.
#pragma once

#include "meter_config/snapshot.h"

#include <QDateTime>
#include <QString>

#include <memory>

class QTextDocument;

namespace report {

// The report's title line.
QString title();

// The pages in notebook order, each with its groups in the order the snapshot
// first names them and each group's entries in snapshot order.
struct Group {
    QString name;  // "Канал 1", "Выход №3", ... or empty
    std::vector<const meter_config::Entry *> entries;
};
struct Page {
    QString name;
    std::vector<Group> groups;
};
std::vector<Page> grouped(const meter_config::Snapshot &snapshot);

// The report as rich text; `made_at` is the date it carries as made.
QString report_html(const meter_config::Snapshot &snapshot, const QDateTime &made_at);

// The laid-out document (for a preview or for reading its text back).
std::unique_ptr<QTextDocument> report_document(const meter_config::Snapshot &snapshot, const QDateTime &made_at);

// Writes the report to `path` as PDF, whole or not at all (a temporary file
// put in place when complete). False with the reason in `error`.
bool write_report_pdf(const meter_config::Snapshot &snapshot, const QString &path, QString *error,
                      const QDateTime &made_at = QDateTime::currentDateTime());

}  // namespace report
