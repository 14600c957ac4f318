// The archives page's hand-off to the archive history: the records of a read
// go to the history writer when the read ends, and the note under the buttons
// ("history_note") shows what the history made of them: how many were new,
// how many it held already, and the records read otherwise than before.
// A meter is stored under the label the engineer gives it: the first read
// stored from a port and address asks for it ("history_label_dialog"). A read
// the history did not take is kept and stored again with the next read or
// by "Сохранить в историю"; the driver's own text is behind "Подробнее…".
#include "archives.h"

#include "history/writer.h"
#include "shared/message_boxes.h"
#include "workers/worker.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace {

using LineOfKey = std::vector<std::pair<int64_t, QString>>;

// The inbox the writer's outcomes reach the GUI thread through. The last
// callback holding it may end on the writer's thread: it is deleted on the
// GUI thread all the same, never while it drains.
std::shared_ptr<WorkerInbox> new_history_inbox()
{
    return std::shared_ptr<WorkerInbox>(new WorkerInbox, [](WorkerInbox *inbox) {
        if (QThread::currentThread() == inbox->thread())
            delete inbox;
        else
            inbox->deleteLater();
    });
}

// The note's text and colour for the writer's result; the records read
// otherwise than stored before are named by their line numbers.
void show_outcome(QLabel *note, const history::Writer::Result &r, const LineOfKey &lines)
{
    if (!r.error.isEmpty()) {
        note->setText(QStringLiteral("История не сохранена: %1. Записи не потеряны: они сохранятся при следующем "
                                     "чтении или по кнопке «Сохранить в историю»")
                          .arg(history::error_summary(r.error)));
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
        note->setText(QStringLiteral("История «%4»: новых записей %1, уже были %2. Расхождение с историей: "
                                     "записи № %3 прочитаны иначе, чем сохранены ранее "
                                     "(сохранены обе версии)")
                          .arg(r.added.added)
                          .arg(r.added.same)
                          .arg(numbers.join(QStringLiteral(", ")))
                          .arg(r.label));
        note->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold;"));
    } else {
        note->setText(QStringLiteral("История «%3»: новых записей %1, уже были %2")
                          .arg(r.added.added)
                          .arg(r.added.same)
                          .arg(r.label));
        note->setStyleSheet(QString());
    }
}

}  // namespace

void Tab4::add_history_row(QWidget *frame, QGridLayout *grid, int row)
{
    auto *line = new QHBoxLayout;
    history_note_ = new QLabel(frame);
    history_note_->setObjectName(QStringLiteral("history_note"));
    history_note_->setVisible(false);
    history_note_->setWordWrap(true);
    history_details_ = new QPushButton(QStringLiteral("Подробнее…"), frame);
    history_details_->setObjectName(QStringLiteral("history_details"));
    history_details_->setVisible(false);
    history_retry_ = new QPushButton(QStringLiteral("Сохранить в историю"), frame);
    history_retry_->setObjectName(QStringLiteral("history_retry"));
    history_retry_->setVisible(false);
    line->addWidget(history_note_, 1);
    line->addWidget(history_details_);
    line->addWidget(history_retry_);
    grid->addLayout(line, row, 0, 1, -1);
    connect(history_details_, &QPushButton::clicked, this, [this] {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("История архивов"),
                        history_note_ ? history_note_->text() : QString(), QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("history_details_box"));
        box.setDetailedText(history_error_details_);
        box.exec();
    });
    connect(history_retry_, &QPushButton::clicked, this, &Tab4::retry_history);
}

void Tab4::store_read()
{
    PendingHistory read = std::exchange(history_pending_, PendingHistory{history_pending_.meter, {}, {}});
    if (!history_writer)
        return;
    // While the engineer names the meter, reads wait with the one asked about.
    if (history_label_dialog_) {
        if (!read.records.empty())
            history_unsaved_.push_back(std::move(read));
        return;
    }
    // What the history did not take before goes first.
    retry_history();
    if (!read.records.empty())
        submit_history(std::move(read));
}

void Tab4::retry_history()
{
    if (!history_writer)
        return;
    std::vector<PendingHistory> unsaved = std::exchange(history_unsaved_, {});
    for (PendingHistory &read : unsaved)
        submit_history(std::move(read));
}

void Tab4::submit_history(PendingHistory read)
{
    QPointer<Tab4> self(this);
    if (!history_inbox_)
        history_inbox_ = new_history_inbox();
    std::shared_ptr<WorkerInbox> inbox = history_inbox_;
    auto lines = std::make_shared<LineOfKey>(std::move(read.line_of_key));
    const history::MeterKey meter = read.meter;
    history_writer->submit(meter, std::move(read.records), [inbox, self, lines, meter](const history::Writer::Result &r) {
        inbox->put([self, lines, meter, r] {
            if (!self)
                return;
            if (r.unsaved) {
                PendingHistory again{meter, std::move(*r.unsaved), *lines};
                if (r.needs_label) {
                    self->ask_history_label(std::move(again), r.offered, r.labels);
                    return;
                }
                self->history_unsaved_.push_back(std::move(again));
            }
            if (!self->history_note_)
                return;
            QLabel *note = self->history_note_;
            show_outcome(note, r, *lines);
            note->setToolTip(
                history::Store::display_location(self->history_writer ? self->history_writer->location() : QString()));
            note->setVisible(true);
            self->history_error_details_ = history::error_details(r.error);
            if (self->history_details_)
                self->history_details_->setVisible(!self->history_error_details_.isEmpty());
            if (self->history_retry_)
                self->history_retry_->setVisible(!self->history_unsaved_.empty());
        });
    });
}

void Tab4::ask_history_label(PendingHistory read, const QString &offered, const QStringList &labels)
{
    auto *dialog = new QDialog(this);
    history_label_dialog_ = dialog;
    dialog->setObjectName(QStringLiteral("history_label_dialog"));
    dialog->setWindowTitle(QStringLiteral("Прибор в истории архивов"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    auto *text = new QLabel(
        QStringLiteral("Архивы прибора «%1» (адрес %2, порт %3) сохраняются в истории впервые. "
                       "Под каким названием хранить их? Приборы одной модели на адресе 1 различаются "
                       "только этим названием; оно запоминается для этого порта и адреса.")
            .arg(read.meter.name)
            .arg(read.meter.address)
            .arg(read.meter.port),
        dialog);
    text->setWordWrap(true);
    text->setMinimumWidth(520);
    layout->addWidget(text);
    auto *choice = new QComboBox(dialog);
    choice->setObjectName(QStringLiteral("history_label"));
    choice->setEditable(true);
    choice->addItem(offered);
    for (const QString &label : labels)
        if (label != offered)
            choice->addItem(label);
    choice->setCurrentText(offered);
    layout->addWidget(choice);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Сохранить"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Не сохранять"));
    layout->addWidget(buttons);
    auto *ok = buttons->button(QDialogButtonBox::Ok);
    connect(choice, &QComboBox::currentTextChanged, ok,
            [ok](const QString &t) { ok->setEnabled(!t.trimmed().isEmpty()); });
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    auto pending = std::make_shared<PendingHistory>(std::move(read));
    connect(dialog, &QDialog::finished, this, [this, pending, choice](int result) {
        const QString label = choice->currentText().trimmed();
        if (result == QDialog::Accepted && !label.isEmpty()) {
            pending->meter.label = label;
            submit_history(std::move(*pending));
            retry_history();  // reads kept meanwhile find the label remembered
            return;
        }
        // Kept: asked again with the next read.
        history_unsaved_.push_back(std::move(*pending));
        if (history_note_) {
            history_note_->setText(QStringLiteral("История не сохранена: прибор не назван. Записи сохранятся "
                                                  "при следующем чтении или по кнопке «Сохранить в историю»"));
            history_note_->setStyleSheet(QStringLiteral("color: #b00000;"));
            history_note_->setVisible(true);
        }
        if (history_retry_)
            history_retry_->setVisible(true);
        if (history_details_)
            history_details_->setVisible(false);
    });
    dialog->open();
}
