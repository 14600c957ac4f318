// The archives page's "Сохранить архив": the table of the shown archive into
// a CSV file chosen by the engineer. A file that holds more records than the
// table is replaced only when the engineer says so, and a table of a read that
// stopped early is saved with a word about how much of it was read.
#include "archives.h"

#include "archive_csv.h"
#include "shared/message_boxes.h"

#include <QFileInfo>

using namespace archives;

void Tab4::write_data_to_file()
{
    const SubPage page = current_page();
    if (page == cleaning)
        return;
    const QString path = choose_file ? choose_file() : QString();
    if (path.isEmpty())
        return;
    const std::vector<QStringList> &lines = saved_lines_of_page(page);
    if (QFileInfo::exists(path)) {
        // A file with more records than the table (a whole day, and now a
        // read that stopped early) is never replaced without saying so.
        const int64_t held = archive::records_in_file(path);
        const int64_t saving = int64_t(lines.size());
        const QString question =
            held > saving ? QStringLiteral("В файле записей: %1, в сохраняемом архиве: %2%3.\n"
                                           "Перезаписать файл архивом, в котором меньше записей?")
                                .arg(held)
                                .arg(saving)
                                .arg(extent_of(lines).complete ? QString()
                                                               : QStringLiteral(" (чтение было прервано)"))
                          : QStringLiteral("Файл существует. Перезаписать ?");
        if (!message::ask(this, QStringLiteral("Предупреждение"), question))
            return;
    }
    // The old file is replaced only by a completely written new one.
    if (archive::save_csv(path, archive::file_header(page_kind(page)), lines)) {
        // A read that ended early leaves a partial table: the file says so.
        const ReadExtent &extent = extent_of(lines);
        if (extent.complete)
            message::information(this, QStringLiteral("Архив сохранен"));
        else
            message::information(this, QStringLiteral("Архив сохранен не полностью: чтение было прервано, "
                                                      "прочитано %1 из %2 %3")
                                           .arg(extent.read)
                                           .arg(extent.asked)
                                           .arg(extent.asked % 10 == 1 && extent.asked % 100 != 11
                                                    ? QStringLiteral("записи")
                                                    : QStringLiteral("записей")));
    } else {
        message::error(this, QStringLiteral("Ошибка сохранения файла"));
        show_state();
    }
}
