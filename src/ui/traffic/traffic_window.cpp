/*
 * Shows traced frames live in a table with counters, and exports the rows on view. Showing the
 * window turns tracing on and starts a timer; each tick takes the queued frames, appends them to
 * the model and refreshes the counters. Hiding it turns tracing off, stops the timer and drains
 * once more. Pausing stops only the move into the table, not the tracing, so frames wait in the
 * queue until the pause ends.
 */
#include "traffic_window.h"

#include "archive_csv.h"
#include "link_trace.h"
#include "shared/bindings.h"
#include "shared/message_boxes.h"
#include "shared/screen_fit.h"
#include "traffic_model.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int drain_interval_ms = 100;
}

TrafficWindow::TrafficWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("traffic_window"));
    setWindowTitle(QStringLiteral("Обмен"));
    fit_on_screen(this, QSize(1100, 600));

    model_ = new TrafficModel(100000, this);

    auto *layout = new QVBoxLayout(this);
    auto *counters = new QHBoxLayout;
    // Makes a named label and adds it to the counter row, so the order of the calls below is the
    // order on screen.
    const auto counter = [&](const QString &name) {
        auto *label = named(new QLabel(this), name);
        counters->addWidget(label);
        counters->addSpacing(16);
        return label;
    };
    requests_ = counter(QStringLiteral("requests_count"));
    timeouts_ = counter(QStringLiteral("timeouts_count"));
    crc_errors_ = counter(QStringLiteral("crc_errors_count"));
    exceptions_ = counter(QStringLiteral("exceptions_count"));
    answer_mean_ = counter(QStringLiteral("answer_mean"));
    answer_worst_ = counter(QStringLiteral("answer_worst"));
    counters->addStretch();
    layout->addLayout(counters);

    auto *buttons = new QHBoxLayout;
    pause_ = named(new QPushButton(QStringLiteral("Пауза"), this), QStringLiteral("pause"));
    pause_->setCheckable(true);
    clear_ = named(new QPushButton(QStringLiteral("Очистить"), this), QStringLiteral("clear"));
    errors_only_ = named(new QCheckBox(QStringLiteral("Только ошибки"), this), QStringLiteral("errors_only"));
    save_ = named(new QPushButton(QStringLiteral("Сохранить CSV"), this), QStringLiteral("save_csv"));
    note_ = named(new QLabel(this), QStringLiteral("trace_note"));
    buttons->addWidget(pause_);
    buttons->addWidget(clear_);
    buttons->addWidget(errors_only_);
    buttons->addWidget(save_);
    buttons->addSpacing(16);
    buttons->addWidget(note_);
    buttons->addStretch();
    layout->addLayout(buttons);

    table_ = named(new QTableView(this), QStringLiteral("traffic_table"));
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setAlternatingRowColors(true);
    // Rows get one fixed height from the font instead of being measured by content, which would be
    // costly with up to 100000 rows.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->horizontalHeader()->setStretchLastSection(true);
    // One width per model column, so a new column needs an entry here and a higher loop limit.
    // Widths are set after setModel(), because before it the header has no sections to size.
    const int widths[] = {100, 90, 330, 400, 80, 110};
    for (int c = 0; c < 6; ++c)
        table_->setColumnWidth(c, widths[c]);
    layout->addWidget(table_, 1);

    // Only prepared here; showEvent() starts it.
    timer_ = new QTimer(this);
    timer_->setInterval(drain_interval_ms);
    connect(timer_, &QTimer::timeout, this, &TrafficWindow::drain);
    // Ending the pause moves the waiting frames at once instead of at the next tick.
    connect(pause_, &QPushButton::toggled, this, [this](bool paused) {
        if (!paused)
            drain();
    });
    // The queue is emptied too, otherwise frames recorded before the click would reappear at the
    // next tick. This also works during a pause.
    connect(clear_, &QPushButton::clicked, this, [this] {
        link_trace::take();
        model_->clear();
        update_counters();
    });
    connect(errors_only_, &QCheckBox::toggled, model_, &TrafficModel::set_errors_only);
    connect(save_, &QPushButton::clicked, this, &TrafficWindow::save);
    update_counters();
}

// Once this destructor has run, a hide made by the QWidget base no longer reaches hideEvent()
// here, so a window destroyed while visible must turn tracing off itself.
TrafficWindow::~TrafficWindow()
{
    if (isVisible())
        link_trace::set_enabled(false);
}

// Closing the window only hides it, so a later call finds the same object with its rows and filter
// intact. `owner` must not be null, and owns the window as its parent.
TrafficWindow *TrafficWindow::show_for(QWidget *owner)
{
    auto *window = owner->findChild<TrafficWindow *>(QString(), Qt::FindDirectChildrenOnly);
    if (!window)
        window = new TrafficWindow(owner);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void TrafficWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // False means the link library passes no frames, and the note tells the user so. The timer
    // starts anyway, since identification frames still arrive.
    const bool traced = link_trace::set_enabled(true);
    note_->setText(traced ? QString()
                          : QStringLiteral("Библиотека связи не передаёт кадры: видна только идентификация"));
    timer_->start();
}

void TrafficWindow::hideEvent(QHideEvent *event)
{
    // Tracing stops before the last drain, so that drain picks up what was queued until then. If
    // paused, it does nothing and the frames stay queued.
    link_trace::set_enabled(false);
    timer_->stop();
    drain();
    QWidget::hideEvent(event);
}

void TrafficWindow::drain()
{
    if (pause_->isChecked())
        return;
    auto frames = link_trace::take();
    if (frames.empty())
        return;
    // Measured before the append, which changes the scroll maximum. The table follows new rows
    // only if the user was at the end: at 400 of 400 it follows, at 250 it does not jump.
    const bool at_bottom = table_->verticalScrollBar() == nullptr ||
                           table_->verticalScrollBar()->value() == table_->verticalScrollBar()->maximum();
    model_->append(std::move(frames));
    update_counters();
    if (at_bottom)
        table_->scrollToBottom();
}

void TrafficWindow::update_counters()
{
    // Taken from the ring rather than the visible rows, so the errors-only filter does not change
    // them.
    const link_trace::Counters &c = model_->ring().counters();
    requests_->setText(QStringLiteral("Запросы: %1").arg(c.requests));
    timeouts_->setText(QStringLiteral("Таймауты: %1").arg(c.timeouts));
    crc_errors_->setText(QStringLiteral("Ошибки CRC: %1").arg(c.crc_errors));
    exceptions_->setText(QStringLiteral("Исключения: %1").arg(c.exceptions));
    answer_mean_->setText(QStringLiteral("Среднее время ответа: %1 мс").arg(c.mean_answer_ms(), 0, 'f', 1));
    answer_worst_->setText(QStringLiteral("Наибольшее: %1 мс").arg(c.worst_answer_ms(), 0, 'f', 1));
}

// Exports the rows of the current filter, with the same texts as the table. Frames still waiting
// in the queue, as during a pause, are not included.
bool TrafficWindow::save_csv(const QString &path) const
{
    std::vector<QStringList> lines;
    const int rows = model_->rowCount();
    lines.reserve(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r)
        lines.push_back(model_->row_texts(r));
    return archive::save_csv(path, TrafficModel::header_texts(), lines);
}

void TrafficWindow::save()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить CSV"),
                                                      QStringLiteral("обмен.csv"), QStringLiteral("CSV (*.csv)"));
    // An empty path means the dialog was cancelled. Rows are read after the dialog closes, so
    // frames added while it was open are saved too.
    if (path.isEmpty())
        return;
    if (!save_csv(path))
        message::error(this, QStringLiteral("Не удалось записать файл %1").arg(path));
}
