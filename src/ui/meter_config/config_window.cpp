/*
 * Reads a meter's settings into a snapshot, shows, saves and compares snapshots, writes a file's
 * settings to the meter and makes a PDF protocol. Each task that needs the meter starts in
 * read_then(), which takes a fresh reading and hands it to a continuation. run() does the slow
 * part on worker_ and gets back a closure to call on the window's thread, where the widgets live.
 * file_ holds the opened file and meter_ the last reading, which a link change or a write drops.
 * One piece of work runs at a time, and update_state() sets the buttons and labels to match.
 */
#include "config_window.h"

#include "meter_config/catalogue.h"
#include "meter_config/file.h"
#include "meter_config/report_file.h"
#include "shared/bindings.h"
#include "shared/message_boxes.h"
#include "shared/screen_fit.h"
#include "write_confirm_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

using namespace meter_config;

namespace {

// An invalid time gives a dash, so a snapshot without a reading time still gets a readable label.
// A valid one is converted to local time first.
QString date_text(const QDateTime &t)
{
    return t.isValid() ? t.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) : QStringLiteral("—");
}

// The default behind ask_path. A cancelled dialog gives an empty string, which the button handlers
// take as "do nothing".
QString dialog_path(QWidget *parent, ConfigWindow::Ask ask)
{
    const QString json = QStringLiteral("Конфигурация (*.json);;Все файлы (*)");
    switch (ask) {
    case ConfigWindow::Ask::save_config:
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Сохранить конфигурацию"), QString(), json);
    case ConfigWindow::Ask::open_config:
        return QFileDialog::getOpenFileName(parent, QStringLiteral("Открыть файл конфигурации"), QString(), json);
    case ConfigWindow::Ask::open_second:
        return QFileDialog::getOpenFileName(parent, QStringLiteral("Сравнить с файлом"), QString(), json);
    case ConfigWindow::Ask::save_report:
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Сохранить протокол"), QString(),
                                            QStringLiteral("PDF (*.pdf)"));
    }
    return QString();
}

// A name typed without its extension gets it, as the dialog's filter says.
QString with_suffix(const QString &path, const QString &suffix)
{
    // An empty path stays empty, so a cancelled dialog does not turn into a file called ".json".
    // "backup" becomes "backup.json", while a name that already has a suffix is left as typed.
    return path.isEmpty() || !QFileInfo(path).suffix().isEmpty() ? path : path + QLatin1Char('.') + suffix;
}

// "В файле A.json" inside a sentence: only its first letter changes.
QString lower_first(const QString &s)
{
    return s.isEmpty() ? s : s.left(1).toLower() + s.mid(1);
}

// The table takes ownership of the new items. The row and column counts must be set before this
// call, because setItem() does not place an item outside them.
void set_row(QTableWidget *t, int row, const QStringList &cells)
{
    for (int c = 0; c < cells.size(); ++c)
        t->setItem(row, c, new QTableWidgetItem(cells[c]));
}

// The columns before `first_stretched` (where, which group, which setting,
// ...) keep the width of their widest text whatever is shown; the columns
// from it on share the rest of the table's width: the values compared side
// by side at equal widths, or the register or note at the end.
void fit_columns(QTableWidget *t, int first_stretched)
{
    // The columns must exist by now, as the modes are set by index. With five columns and
    // `first_stretched` 3, columns 0 to 2 fit their text and columns 3 and 4 share the rest
    // equally.
    QHeaderView *header = t->horizontalHeader();
    for (int c = 0; c < t->columnCount(); ++c)
        header->setSectionResizeMode(c, c < first_stretched ? QHeaderView::ResizeToContents : QHeaderView::Stretch);
}

}  // namespace

ConfigWindow::ConfigWindow(std::function<ReadRequest()> request, std::function<bool()> link_open, QWidget *parent)
    : QWidget(parent, Qt::Window), request_(std::move(request)), link_open_(std::move(link_open)), worker_(this, -1)
{
    setObjectName(QStringLiteral("config_window"));
    setWindowTitle(QStringLiteral("Конфигурация прибора"));
    fit_on_screen(this, QSize(1100, 650));
    // The button handlers ask for paths only through this member, so replacing it supplies paths
    // without a dialog.
    ask_path = [this](Ask a) { return dialog_path(this, a); };

    auto *layout = new QVBoxLayout(this);
    auto *buttons = new QHBoxLayout;
    read_ = named(new QPushButton(QStringLiteral("Прочитать из прибора"), this), QStringLiteral("config_read"));
    save_ = named(new QPushButton(QStringLiteral("Сохранить в файл…"), this), QStringLiteral("config_save"));
    open_ = named(new QPushButton(QStringLiteral("Открыть файл…"), this), QStringLiteral("config_open_file"));
    compare_meter_ =
        named(new QPushButton(QStringLiteral("Сравнить с прибором"), this), QStringLiteral("config_compare_meter"));
    compare_file_ =
        named(new QPushButton(QStringLiteral("Сравнить с файлом…"), this), QStringLiteral("config_compare_file"));
    write_ = named(new QPushButton(QStringLiteral("Записать в прибор…"), this), QStringLiteral("config_write"));
    report_ = named(new QPushButton(QStringLiteral("Протокол PDF…"), this), QStringLiteral("config_report"));
    for (QPushButton *b : {read_, save_, open_, compare_meter_, compare_file_, write_, report_})
        buttons->addWidget(b);
    buttons->addStretch();
    layout->addLayout(buttons);

    meter_label_ = named(new QLabel(this), QStringLiteral("config_meter"));
    file_label_ = named(new QLabel(this), QStringLiteral("config_file"));
    meter_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    file_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(meter_label_);
    layout->addWidget(file_label_);

    auto *progress_row = new QHBoxLayout;
    progress_ = named(new QProgressBar(this), QStringLiteral("config_progress"));
    progress_text_ = named(new QLabel(this), QStringLiteral("config_progress_text"));
    cancel_button_ = named(new QPushButton(QStringLiteral("Отмена"), this), QStringLiteral("config_cancel"));
    progress_row->addWidget(progress_, 1);
    progress_row->addWidget(progress_text_, 2);
    progress_row->addWidget(cancel_button_);
    layout->addLayout(progress_row);

    view_label_ = named(new QLabel(this), QStringLiteral("config_view"));
    view_label_->setWordWrap(true);
    layout->addWidget(view_label_);
    table_ = named(new QTableWidget(this), QStringLiteral("config_table"));
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table_, 1);

    connect(read_, &QPushButton::clicked, this, [this] { read_meter(); });
    connect(save_, &QPushButton::clicked, this, [this] {
        const QString path = with_suffix(ask_path(Ask::save_config), QStringLiteral("json"));
        if (!path.isEmpty())
            save_file(path);
    });
    connect(open_, &QPushButton::clicked, this, [this] {
        const QString path = ask_path(Ask::open_config);
        if (!path.isEmpty())
            open_file(path);
    });
    connect(compare_meter_, &QPushButton::clicked, this, [this] { compare_with_meter(); });
    connect(compare_file_, &QPushButton::clicked, this, [this] {
        const QString path = ask_path(Ask::open_second);
        if (!path.isEmpty())
            compare_with_file(path);
    });
    connect(write_, &QPushButton::clicked, this, [this] { write_to_meter(); });
    connect(report_, &QPushButton::clicked, this, [this] {
        const QString path = with_suffix(ask_path(Ask::save_report), QStringLiteral("pdf"));
        if (!path.isEmpty())
            report(path);
    });
    // Only asks for the stop and returns. The work is over when run()'s end handler is called, and
    // until then the window stays busy and the other buttons stay disabled.
    connect(cancel_button_, &QPushButton::clicked, this, [this] {
        worker_.request_stop();
        progress_text_->setText(QStringLiteral("Прерывается…"));
    });
    // Comes last because it touches the buttons, labels and progress bar created above. With no
    // file open, it leaves both comparisons and the write disabled.
    update_state();
}

// The worker abandons a read or write under way: it ends within one register
// operation.
ConfigWindow::~ConfigWindow() = default;

// Called when the link opens or closes. The new generation number lets read_then() recognise a
// reading that began before the change. The last reading is dropped both ways, but a table that
// came from the meter stays readable after a close and goes only when a link opens. A table made
// from files alone is kept.
void ConfigWindow::link_changed(bool open)
{
    ++link_generation_;
    meter_.reset();
    if (open && view_from_meter_)
        clear_view();
    update_state();
}

// Stops the work under way and waits for it on the window's thread. True means nothing is running
// any more, false that `limit` ran out with the work still going on. The stop request stays in
// force after a false result.
bool ConfigWindow::end_work(std::chrono::milliseconds limit)
{
    if (!busy())
        return true;
    worker_.request_stop();
    progress_text_->setText(QStringLiteral("Прерывается…"));
    // The work's end reaches this thread as a posted call.
    QElapsedTimer waited;
    waited.start();
    // The end handler is itself an event of this thread, so a plain sleep here would never see
    // busy() turn false. User input is held back, so no click can start something new while
    // waiting. A limit of zero returns false at once if work is still running.
    while (busy()) {
        if (waited.elapsed() >= limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void ConfigWindow::clear_view()
{
    view_label_->clear();
    table_->clear();
    table_->setRowCount(0);
    table_->setColumnCount(0);
    view_from_meter_ = false;
}

// Refuses to close during an exchange and does not stop it: the engineer waits or cancels first.
// Otherwise closing just hides the window, so the opened file is still there when it is shown
// again.
void ConfigWindow::closeEvent(QCloseEvent *event)
{
    if (busy()) {
        message::warning(this, QStringLiteral("Идёт обмен с прибором. Дождитесь окончания или нажмите «Отмена»."));
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

// One line for the meter and file labels and the table's heading. A blank name is replaced by a
// fixed text. The call with three arguments fills %3 to %5 together and leaves %6 for the number
// of entries.
QString ConfigWindow::describe(const Snapshot &s) const
{
    return QStringLiteral("%1, каналов %2, %3, %4; прочитано %5; настроек %6")
        .arg(s.meter.name.trimmed().isEmpty() ? QStringLiteral("без имени") : s.meter.name.trimmed())
        .arg(s.meter.channels)
        .arg(s.meter.type_text, s.meter.configuration_text, date_text(s.read_at))
        .arg(s.entries.size());
}

// Derives the whole control state from busy(), file_ and meter_, so it has to be called after any
// of them changes.
void ConfigWindow::update_state()
{
    const bool running = busy();
    read_->setEnabled(!running);
    open_->setEnabled(!running);
    save_->setEnabled(!running);
    report_->setEnabled(!running);
    // These three need the opened file as one side. Saving and the protocol do not, and they need
    // no earlier reading either, since both take their own.
    for (QPushButton *b : {compare_meter_, compare_file_, write_})
        b->setEnabled(!running && file_.has_value());
    cancel_button_->setEnabled(running);
    progress_->setVisible(running);
    meter_label_->setText(meter_ ? QStringLiteral("Прибор: ") + describe(*meter_)
                                 : QStringLiteral("Прибор: конфигурация не прочитана"));
    file_label_->setText(
        file_ ? QStringLiteral("Файл: %1 (%2)").arg(QDir::toNativeSeparators(file_path_), describe(*file_))
              : QStringLiteral("Файл: не открыт"));
}

// Runs `work` on the worker thread. `work` must not touch widgets: it returns a closure that is
// called later on the window's thread. `stopped` is called instead when the worker ends without
// having produced one.
void ConfigWindow::run(const QString &what, std::function<Shown()> work, Shown stopped)
{
    // An empty range makes the bar a moving busy indicator until the first progress report brings
    // a total.
    progress_->setRange(0, 0);
    progress_text_->setText(what);
    setCursor(Qt::BusyCursor);
    // Shared by both handlers: the pass fills it on the worker thread and the end handler reads it
    // after the join, so the two never use it at the same time.
    auto shown = std::make_shared<Shown>();
    Worker::Plan plan;
    plan.wanted = [] { return true; };
    plan.pass = [work = std::move(work), shown] {
        *shown = work();
        return Worker::PassEnd::done;
    };
    plan.on_end = [this, shown, stopped = std::move(stopped)](Worker::Ending) {
        // The thread has done its work: joining waits only for it to return,
        // and what is shown may start the next work at once.
        worker_.stop_and_join();
        // Must come before the closure is called. After the reading for a write, that closure can
        // reach start_write(), which sets writing_ and starts the worker again; finishing
        // afterwards would clear the flag of the new work.
        finished();
        (*shown ? *shown : stopped)();
    };
    worker_.start(std::move(plan));
    // After the start, so that busy() already counts the new work and the buttons are disabled.
    update_state();
}

void ConfigWindow::finished()
{
    writing_ = false;
    unsetCursor();
    update_state();
}

// Takes a fresh reading and passes it to `then` on the window's thread. `then` is called only for
// a successful reading over the same link; a failed, cancelled or outdated one ends with a message
// here. A call while busy is dropped silently, and one without a link is answered with an error.
void ConfigWindow::read_then(const QString &why, Then then)
{
    if (busy())
        return;
    if (!link_open_()) {
        message::error(this, QStringLiteral("Нет связи с прибором. Откройте канал кнопкой \"Соединение\"."));
        return;
    }
    // Taken here, on the window's thread, because the callback may read input fields. The worker
    // gets its own copy.
    const ReadRequest request = request_();
    // If this is 3 and the link is closed and opened again during the reading, link_generation_ is
    // 5 at the end. The result is then dropped, although a link is open.
    const int generation = link_generation_;
    auto shown = [this, generation, then = std::move(then)](const ReadOutcome &r) {
        if (r.ok && generation != link_generation_) {
            // Read through a link since closed: another meter may answer now.
            progress_text_->setText(QStringLiteral("Чтение прервано: канал закрыт"));
        } else if (r.ok) {
            meter_ = r.snapshot;
            update_state();
            progress_text_->setText(QStringLiteral("Прочитано настроек: %1").arg(r.snapshot.entries.size()));
            // The count is written before this, so `then` can replace it with its own message, as
            // saving does. It gets the outcome's snapshot and not *meter_, because a link change
            // handled while a dialog is open resets meter_.
            then(r.snapshot);
        } else if (r.cancelled) {
            progress_text_->setText(QStringLiteral("Чтение прервано"));
        } else {
            progress_text_->setText(QStringLiteral("Конфигурация не прочитана"));
            message::error(this, QStringLiteral("Конфигурация не прочитана: %1").arg(r.error));
        }
    };
    // Stands in for the result when the worker ends before the reading returned one, so the same
    // handler reports it as interrupted.
    ReadOutcome stopped;
    stopped.cancelled = true;
    run(
        why,
        [this, request, shown] {
            const Progress progress = [this](int done, int total, const QString &item) {
                // Progress comes from the worker thread, while widgets may be used only on the
                // window's thread, hence the post. The values are captured by copy because the
                // call runs later.
                worker_.post([this, done, total, item] {
                    if (total == 0) {
                        // The meter's shape first: how many settings it has is not known yet.
                        progress_->setRange(0, 0);
                        progress_text_->setText(QStringLiteral("Чтение: состав конфигурации, %1").arg(item));
                        return;
                    }
                    progress_->setRange(0, total);
                    progress_->setValue(done);
                    progress_text_->setText(QStringLiteral("Чтение: %1 из %2 %3").arg(done).arg(total).arg(item));
                });
            };
            const ReadOutcome r = read_snapshot(request, progress, worker_.stop_token());
            // Only packs the result; `shown` itself runs after the worker has been joined.
            return Shown([shown, r] { shown(r); });
        },
        [shown, stopped] { shown(stopped); });
}

void ConfigWindow::read_meter()
{
    // What was shown goes at once: the view is the new reading's.
    if (!busy() && link_open_())
        clear_view();
    // Reached even when the view was not cleared above: read_then() repeats both checks and gives
    // the message about a missing link. If the reading fails or is cancelled, the table stays
    // empty.
    read_then(QStringLiteral("Чтение конфигурации…"), [this](const Snapshot &s) { show_entries(s, true); });
}

void ConfigWindow::save_file(const QString &path)
{
    const auto save = [this, path](const Snapshot &s) {
        // The qualified name is needed: inside this class plain save_file would find the member
        // function. A returned value is the error text, an empty optional means the file was
        // written.
        if (const auto problem = meter_config::save_file(s, path)) {
            message::error(this, *problem);
            return;
        }
        progress_text_->setText(QStringLiteral("Сохранено: %1").arg(QDir::toNativeSeparators(path)));
    };
    // A file that describes the meter: read it now, whatever was read before.
    read_then(QStringLiteral("Чтение конфигурации для сохранения…"), save);
}

// Needs no link. If loading fails, the file opened before stays in use together with its path and
// view.
bool ConfigWindow::open_file(const QString &path)
{
    Loaded loaded = load_file(path);
    if (!loaded.snapshot) {
        message::error(this, QStringLiteral("Файл %1 не открыт: %2").arg(QDir::toNativeSeparators(path), loaded.error));
        return false;
    }
    file_ = std::move(loaded.snapshot);
    file_path_ = path;
    update_state();
    show_entries(*file_, false);
    return true;
}

void ConfigWindow::compare_with_meter()
{
    if (!file_)
        return;
    read_then(QStringLiteral("Чтение конфигурации для сравнения…"), [this](const Snapshot &m) {
        // The meter is the first argument, so `before` is the meter's value and `after` the
        // file's, in the same order as the two captions. Swapping one without the other would
        // mislabel the columns.
        show_differences(compare(m, *file_), QStringLiteral("В приборе"),
                         QStringLiteral("В файле %1").arg(QFileInfo(file_path_).fileName()), true);
    });
}

// Shows its result at once without the worker, so it tests busy() itself. The second file is used
// for this comparison only: file_ stays the one that a later write takes.
bool ConfigWindow::compare_with_file(const QString &path)
{
    if (!file_ || busy())
        return false;
    const Loaded second = load_file(path);
    if (!second.snapshot) {
        message::error(this, QStringLiteral("Файл %1 не открыт: %2").arg(QDir::toNativeSeparators(path), second.error));
        return false;
    }
    show_differences(compare(*file_, *second.snapshot),
                     QStringLiteral("В файле %1").arg(QFileInfo(file_path_).fileName()),
                     QStringLiteral("В файле %1").arg(QFileInfo(path).fileName()), false);
    return true;
}

// Goes from a fresh reading to the table of differences, then the confirmation and finally
// start_write(). The plan is therefore based on what the meter holds now, not on an earlier
// reading.
void ConfigWindow::write_to_meter()
{
    if (!file_)
        return;
    read_then(QStringLiteral("Чтение конфигурации перед записью…"), [this](const Snapshot &m) {
        show_differences(compare(m, *file_), QStringLiteral("В приборе"),
                         QStringLiteral("В файле %1").arg(QFileInfo(file_path_).fileName()), true);
        WriteConfirmDialog dialog(*file_, m, this);
        // `confirm`, when set, answers in place of the modal dialog. The dialog object is built
        // either way, since the plan is taken from it.
        const bool yes = confirm ? confirm(dialog) : dialog.exec() == QDialog::Accepted;
        if (!yes) {
            progress_text_->setText(QStringLiteral("Запись отменена: ничего не записано"));
            return;
        }
        start_write(dialog.plan());
    });
}

// A refused plan or one with nothing to write ends here without a message and without starting the
// worker. The plan is copied into the work, because the dialog it came from is gone before the
// write ends.
void ConfigWindow::start_write(const Plan &plan)
{
    if (plan.refused || plan.to_write() == 0)
        return;
    // Set before run() and cleared by finished(), so it covers the write alone and not the reading
    // before it.
    writing_ = true;
    auto shown = [this](const WriteResult &r) {
        last_write_ = r;
        // What was read before no longer holds.
        meter_.reset();
        update_state();
        show_result(r);
        progress_text_->setText(r.complete    ? QStringLiteral("Запись завершена")
                                : r.cancelled ? QStringLiteral("Запись прервана")
                                              : QStringLiteral("Запись остановлена"));
        // The warning repeats the summary that show_result() has just put into the label, so it
        // has to follow that call.
        if (!r.complete)
            message::warning(this, view_label_->text());
        // A new address or rate: the open link no longer reaches the meter.
        QStringList link;
        // Counts only entries that were really written. A link setting that failed or was
        // unchanged gives no advice to reconnect, and a key without a known item is passed over.
        for (const Step &s : r.steps)
            if (s.status == Status::written)
                if (const Item *item = find_item(s.entry.key); item && item->link_setting)
                    link << QStringLiteral("%1: %2").arg(s.entry.caption, s.entry.text);
        if (!link.isEmpty())
            message::information(this, QStringLiteral("Прибор отвечает теперь по новым настройкам связи (%1).\n"
                                                      "Закройте канал и соединитесь с этими настройками.")
                                           .arg(link.join(QStringLiteral(", "))));
    };
    run(
        QStringLiteral("Запись в прибор…"),
        [this, plan, shown] {
            const Progress progress = [this](int done, int total, const QString &item) {
                worker_.post([this, done, total, item] {
                    // A total of 0 would make the range empty and turn the bar into a busy
                    // indicator, so the upper end is at least 1.
                    progress_->setRange(0, std::max(total, 1));
                    progress_->setValue(done);
                    progress_text_->setText(QStringLiteral("Запись: %1 из %2 %3").arg(done).arg(total).arg(item));
                });
            };
            const WriteResult r = execute(plan, progress, worker_.stop_token());
            return Shown([shown, r] { shown(r); });
        },
        [plan, shown] {
            // Cancelled before the first entry: nothing goes to the meter.
            CancelToken before_start;
            // The cancelled token makes execute() itself supply the result, so a write that never
            // began is shown by the same handler as others.
            before_start.cancel();
            shown(execute(plan, {}, before_start));
        });
}

void ConfigWindow::report(const QString &path)
{
    // The protocol describes the meter as it is now: read it for the protocol.
    read_then(QStringLiteral("Чтение конфигурации для протокола…"),
              [this, path](const Snapshot &s) { write_report_file(s, path); });
}

void ConfigWindow::write_report_file(const Snapshot &s, const QString &path)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::optional<QString> problem = write_report(s, path);
    // Restored before the error box can open, so the wait cursor does not stay over it. Each
    // override needs its own restore, which is why there is no return between the two calls.
    QApplication::restoreOverrideCursor();
    if (problem) {
        message::error(this, *problem);
        return;
    }
    progress_text_->setText(QStringLiteral("Протокол сохранён: %1").arg(QDir::toNativeSeparators(path)));
}

void ConfigWindow::show_entries(const Snapshot &s, bool from_meter)
{
    view_label_->setText(QStringLiteral("Настройки: %1").arg(describe(s)));
    // Remembered for link_changed(), which clears a view of the meter when a link opens.
    view_from_meter_ = from_meter;
    // clear() removes the header texts as well as the cells but keeps the table's size. Hence the
    // order here: column count, headers, row count, then the cells.
    table_->clear();
    table_->setColumnCount(5);
    table_->setHorizontalHeaderLabels({QStringLiteral("Вкладка"), QStringLiteral("Группа"), QStringLiteral("Параметр"),
                                       QStringLiteral("Значение"), QStringLiteral("Регистр")});
    table_->setRowCount(int(s.entries.size()));
    int row = 0;
    for (const Entry &e : s.entries)
        set_row(table_, row++, {e.page, e.group, e.caption, e.text, QString::number(e.reference)});
    fit_columns(table_, 4);
}

void ConfigWindow::show_differences(const std::vector<Difference> &d, const QString &left, const QString &right,
                                    bool from_meter)
{
    // With "В приборе" and "В файле A.json" an empty list reads "Различий нет: в приборе и в файле
    // A.json совпадают."
    view_label_->setText(
        d.empty() ? QStringLiteral("Различий нет: %1 и %2 совпадают.").arg(lower_first(left), lower_first(right))
                  : QStringLiteral("Различается настроек: %1").arg(d.size()));
    table_->clear();
    table_->setColumnCount(5);
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Вкладка"), QStringLiteral("Группа"), QStringLiteral("Параметр"), left, right});
    table_->setRowCount(int(d.size()));
    const QString none = QStringLiteral("(нет)");
    int row = 0;
    for (const Difference &x : d) {
        // A setting may be missing on one side, but each difference must have at least one. The
        // names come from the right side if it has the setting. One found only on the left shows
        // its value there and "(нет)" on the right.
        const Entry &e = x.after ? *x.after : *x.before;
        set_row(table_, row++,
                {e.page, e.group, e.caption, x.before ? x.before->text : none, x.after ? x.after->text : none});
    }
    // Stretches both value columns, so the two sides get equal widths.
    fit_columns(table_, 3);
    view_from_meter_ = from_meter;
}

void ConfigWindow::show_result(const WriteResult &r)
{
    QString text = r.summary();
    // Stopped by a meter that went silent: what the engineer does next.
    if (!r.complete && !r.cancelled && r.count(Status::unknown) > 0)
        text += QStringLiteral("\nЧто делать: проверьте связь, нажмите «Сравнить с прибором» и повторите запись: "
                               "запишутся только оставшиеся различия.");
    view_label_->setText(text);
    // A write result speaks of the meter too, so it goes when the next link opens.
    view_from_meter_ = true;
    table_->clear();
    table_->setColumnCount(6);
    table_->setHorizontalHeaderLabels({QStringLiteral("Результат"), QStringLiteral("Вкладка"), QStringLiteral("Группа"),
                                       QStringLiteral("Параметр"), QStringLiteral("Значение"),
                                       QStringLiteral("Примечание")});
    // The entries the write touched or left out first, in write order; the
    // unchanged ones after them.
    std::vector<const Step *> rows;
    // Two passes keep the write order within each group. Steps that are unchanged, written, failed
    // come out as written, failed, unchanged. The pointers refer to r.steps, which outlives this
    // function.
    for (const Step &s : r.steps)
        if (s.status != Status::unchanged)
            rows.push_back(&s);
    for (const Step &s : r.steps)
        if (s.status == Status::unchanged)
            rows.push_back(&s);
    table_->setRowCount(int(rows.size()));
    int row = 0;
    for (const Step *s : rows) {
        set_row(table_, row,
                {status_text(s->status), s->entry.page, s->entry.group, s->entry.caption, s->entry.text, s->reason});
        // Red marks the settings that failed, have an unknown outcome or were not written. The
        // cell exists because set_row() has just filled this row.
        if (s->status == Status::failed || s->status == Status::unknown || s->status == Status::not_written)
            table_->item(row, 0)->setForeground(QColor(0xb0, 0, 0));
        ++row;
    }
    fit_columns(table_, 5);
}
