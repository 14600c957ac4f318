/*
 * Searches one port for meters and lists the answers as they arrive. The constructor takes hold of
 * the line, builds the widgets and starts a single worker pass. That pass touches no widget: it
 * posts copies of its progress and finds, which on_progress() and on_found() show on the GUI
 * thread, and on_end() closes the run. Accepting and rejecting both go through done(), which has
 * to join the worker before it gives the line back. found_ and the table rows grow together, so a
 * row number is also an index into found_.
 */
#include "scan_dialog.h"

#include "config.h"
#include "maps/connection.h"
#include "shared/bindings.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

// `options` and `chosen` are moved from in the initializer list, so the body has to read options_.
// hold_ is declared ahead of worker_ in the class, so destruction takes worker_ apart first;
// swapping the two members would release the line while the worker still exists.
ScanDialog::ScanDialog(QWidget *parent, LineGate &gate, ScanOptions options,
                       std::function<void(const FoundMeter &)> chosen)
    : QDialog(parent), options_(std::move(options)), chosen_(std::move(chosen)),
      hold_(std::make_unique<LineGate::Hold>(gate)), worker_(this, -1)
{
    setObjectName(QStringLiteral("meter_scan_dialog"));
    setWindowTitle(QStringLiteral("Поиск прибора"));
    auto *column = new QVBoxLayout(this);
    column->addWidget(new QLabel(QStringLiteral("Порт: %1; адреса %2–%3; скорости: %4")
                                     .arg(options_.port)
                                     .arg(options_.first_address)
                                     .arg(options_.last_address)
                                     .arg([this] {
                                         QStringList r;
                                         for (int b : scan_bauds(options_))
                                             r << QString::number(b);
                                         return r.join(QStringLiteral(", "));
                                     }()),
                                 this));
    if (network_port(options_.port)) {
        auto *network = named(
            new QLabel(QStringLiteral("Поиск по сети: скорость задаёт сервер, перебираются только адреса"), this),
            QStringLiteral("scan_network"));
        network->setWordWrap(true);
        column->addWidget(network);
    }
    // The timeout is kept in microseconds and shown in seconds: 2500000 gives 2.5, with a dot
    // whatever the system locale, since QLocale::c() formats it. Zero or less picks the text
    // without a fixed minimum.
    column->addWidget(named(
        new QLabel(options_.response_timeout_us > 0
                       ? QStringLiteral("Ожидание ответа: %1 с, но не меньше времени передачи и ещё %2 мс")
                             .arg(QLocale::c().toString(options_.response_timeout_us / 1e6, 'g', 6))
                             .arg(options_.answer_allowance_us / 1000)
                       : QStringLiteral("Ожидание ответа: время передачи и ещё %1 мс")
                             .arg(options_.answer_allowance_us / 1000),
                   this),
        QStringLiteral("scan_wait")));

    auto *grid = new QGridLayout;
    rate_label_ = named(new QLabel(this), QStringLiteral("scan_rate"));
    address_label_ = named(new QLabel(this), QStringLiteral("scan_address"));
    found_label_ = named(new QLabel(QStringLiteral("0"), this), QStringLiteral("scan_found"));
    grid->addWidget(caption(QStringLiteral("Скорость, бит/с:"), rate_label_, this), 0, 0);
    grid->addWidget(rate_label_, 0, 1);
    grid->addWidget(caption(QStringLiteral("Адрес:"), address_label_, this), 1, 0);
    grid->addWidget(address_label_, 1, 1);
    grid->addWidget(caption(QStringLiteral("Найдено:"), found_label_, this), 2, 0);
    grid->addWidget(found_label_, 2, 1);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);

    bar_ = named(new QProgressBar(this), QStringLiteral("scan_progress"));
    // One step for each entry of scan_order(), so that the probe counts from the scan can be set
    // on the bar as they are.
    bar_->setRange(0, static_cast<int>(scan_order(options_).size()));
    bar_->setValue(0);
    column->addWidget(bar_);

    state_label_ = named(new QLabel(QStringLiteral("Идёт поиск…"), this), QStringLiteral("scan_state"));
    state_label_->setWordWrap(true);
    column->addWidget(state_label_);

    table_ = named(new QTableWidget(0, 3, this), QStringLiteral("found_meters"));
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Адрес"), QStringLiteral("Скорость, бит/с"), QStringLiteral("Прибор")});
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    table_->verticalHeader()->setVisible(false);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setMinimumHeight(160);
    column->addWidget(table_);

    auto *buttons = new QHBoxLayout;
    cancel_button_ = named(new QPushButton(QStringLiteral("Остановить"), this), QStringLiteral("scan_cancel"));
    choose_button_ = named(new QPushButton(QStringLiteral("Выбрать"), this), QStringLiteral("scan_choose"));
    auto *close_button = named(new QPushButton(QStringLiteral("Закрыть"), this), QStringLiteral("scan_close"));
    buttons->addWidget(cancel_button_);
    buttons->addStretch();
    buttons->addWidget(choose_button_);
    buttons->addWidget(close_button);
    column->addLayout(buttons);
    connect(cancel_button_, &QPushButton::clicked, this, [this] { cancel(); });
    connect(choose_button_, &QPushButton::clicked, this, [this] { choose(); });
    connect(close_button, &QPushButton::clicked, this, [this] { reject(); });
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { update_buttons(); });
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { choose(); });
    resize(560, 420);
    update_buttons();

    // One pass of the dialog's worker: every result goes back to the GUI
    // thread through the worker's inbox, in order.
    auto result = std::make_shared<std::optional<ScanResult>>();
    Worker::Plan plan;
    plan.wanted = [] { return true; };
    // The line is taken by reference here, on the GUI thread, so the pass does not touch hold_
    // itself; done() joins the worker before it resets hold_, which keeps the reference valid. `p`
    // and `m` are captured by value because the scan has moved on by the time the inbox runs them.
    plan.pass = [this, result, &line = hold_->line()] {
        *result = scan_line(
            line, options_, worker_.stop_token(),
            [this](const ScanProgress &p) { worker_.post([this, p] { on_progress(p); }); },
            [this](const FoundMeter &m) { worker_.post([this, m] { on_found(m); }); });
        return Worker::PassEnd::done;
    };
    plan.on_end = [this, result](Worker::Ending) {
        // Stopped before its first probe: nothing was sent.
        ScanResult stopped;
        stopped.end = ScanEnd::cancelled;
        on_end(result->value_or(stopped));
    };
    worker_.start(std::move(plan));
}

// Only asks for the stop and returns; the closing text comes from on_end(). The guard keeps the
// stopping message from overwriting that text once the scan is over.
void ScanDialog::cancel()
{
    if (ended_)
        return;
    worker_.request_stop();
    state_label_->setText(QStringLiteral("Поиск останавливается…"));
    update_buttons();
}

void ScanDialog::done(int result)
{
    // Closing the dialog stops the scan and waits for its last probe.
    if (worker_.busy()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        worker_.stop_and_join();
        QApplication::restoreOverrideCursor();
    }
    // The pass uses the line by reference, so the hold may go only after the join above. A second
    // call finds it empty, and reset() does nothing.
    hold_.reset();
    QDialog::done(result);
}

void ScanDialog::on_progress(const ScanProgress &p)
{
    rate_label_->setText(QString::number(p.baud));
    address_label_->setText(QString::number(p.address));
    bar_->setValue(p.done);
}

// Appends the meter to found_ and to the table in the same call, which keeps row n and found_[n]
// the same device; sorting the table or inserting elsewhere would make choose() pick the wrong
// one.
void ScanDialog::on_found(const FoundMeter &m)
{
    found_ << m;
    found_label_->setText(QString::number(found_.size()));
    const int row = table_->rowCount();
    table_->insertRow(row);
    const QString cells[] = {QString::number(m.address), QString::number(m.baud), meter_text(m, true)};
    for (int c = 0; c < 3; ++c)
        table_->setItem(row, c, new QTableWidgetItem(cells[c]));
    // The first find is selected at once, so it can be chosen straight away; later ones leave the
    // existing selection alone.
    if (table_->selectedItems().isEmpty())
        table_->selectRow(row);
    update_buttons();
}

void ScanDialog::on_end(const ScanResult &r)
{
    // Set before update_buttons() below, which switches the stop button off because of it;
    // scanning() is false from here on, even if the worker is still winding down.
    ended_ = true;
    bar_->setValue(r.probes);
    switch (r.end) {
    case ScanEnd::finished:
        bar_->setValue(bar_->maximum());
        state_label_->setText(found_.isEmpty() ? QStringLiteral("Поиск завершён: приборы не найдены")
                                               : QStringLiteral("Поиск завершён: найдено %1").arg(found_.size()));
        break;
    case ScanEnd::cancelled:
        state_label_->setText(QStringLiteral("Поиск остановлен: найдено %1").arg(found_.size()));
        break;
    case ScanEnd::port_failed:
        state_label_->setText(QStringLiteral("Поиск прерван. ") +
                              connection::open_error_text(r.open_error, options_.port));
        break;
        break;
    }
    update_buttons();
}

void ScanDialog::choose()
{
    const QList<QTableWidgetItem *> selected = table_->selectedItems();
    if (selected.isEmpty())
        return;
    const FoundMeter m = found_.value(selected.first()->row());
    // The callback runs before accept(), so the line is still held, and the scan may still be
    // running, while it works.
    if (chosen_)
        chosen_(m);
    accept();
}

void ScanDialog::update_buttons()
{
    cancel_button_->setEnabled(!ended_ && !worker_.stop_requested());
    // Choosing while the scan runs stops it first (done() waits for its last probe).
    choose_button_->setEnabled(!table_->selectedItems().isEmpty());
}
