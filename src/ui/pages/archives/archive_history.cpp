// The archives page's hand-off to the archive history: the records of a read
// go to the history writer when the read ends, and the note under the buttons
// ("history_note") shows what the history made of them: how many were new,
// how many it held already, and the records read otherwise than before.
#include "archives.h"

#include "history/writer.h"
#include "workers/worker.h"

#include <QCoreApplication>
#include <QLabel>

namespace {

using LineOfKey = std::vector<std::pair<int64_t, QString>>;

// The outcome reaches the GUI thread through a locked inbox living as long as
// the application (the writer ends before it); none without an application.
WorkerInbox *history_inbox()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    auto *inbox = app->findChild<WorkerInbox *>(QStringLiteral("history_inbox"), Qt::FindDirectChildrenOnly);
    if (!inbox) {
        inbox = new WorkerInbox;
        inbox->setObjectName(QStringLiteral("history_inbox"));
        inbox->setParent(app);
    }
    return inbox;
}

// The note's text and colour for the writer's result; the records read
// otherwise than stored before are named by their line numbers.
void show_outcome(QLabel *note, const history::Writer::Result &r, const LineOfKey &lines)
{
    if (!r.error.isEmpty()) {
        note->setText(QStringLiteral("История не сохранена: %1").arg(r.error));
        note->setStyleSheet(QStringLiteral("color: #b00000;"));
    } else if (r.added.conflicts > 0) {
        QStringList numbers;
        for (int64_t key : r.conflict_keys)
            for (const auto &[k, line] : lines)
                if (k == key && !numbers.contains(line))
                    numbers << line;
        // One line on the page: the first ten, then how many more.
        if (numbers.size() > 10)
            numbers = numbers.mid(0, 10) << QStringLiteral("… ещё %1").arg(numbers.size() - 10);
        note->setText(QStringLiteral("История: новых записей %1, уже были %2. Расхождение с историей: "
                                     "записи № %3 прочитаны иначе, чем сохранены ранее "
                                     "(сохранены обе версии)")
                          .arg(r.added.added)
                          .arg(r.added.same)
                          .arg(numbers.join(QStringLiteral(", "))));
        note->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold;"));
    } else {
        note->setText(QStringLiteral("История: новых записей %1, уже были %2").arg(r.added.added).arg(r.added.same));
        note->setStyleSheet(QString());
    }
}

}  // namespace

void Tab4::store_read()
{
    PendingHistory read = std::exchange(history_pending_, PendingHistory{history_pending_.meter, {}, {}});
    if (!history_writer || read.records.empty())
        return;
    QPointer<Tab4> self(this);
    auto lines = std::make_shared<LineOfKey>(std::move(read.line_of_key));
    WorkerInbox *inbox = history_inbox();
    if (!inbox)
        return;
    history_writer->submit(read.meter, std::move(read.records), [inbox, self, lines](const history::Writer::Result &r) {
        inbox->put([self, lines, r] {
            if (!self || !self->history_note_)
                return;
            QLabel *note = self->history_note_;
            show_outcome(note, r, *lines);
            note->setToolTip(
                history::Store::display_location(self->history_writer ? self->history_writer->location() : QString()));
            note->setVisible(true);
        });
    });
}
