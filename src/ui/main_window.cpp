#include "main_window.h"

#include "pages/archives/archives.h"
#include "pages/calibration/calibration.h"
#include "config.h"
#include "pages/current_outputs/current_outputs.h"
#include "pages/doser/doser.h"
#include "pages/measure/measure.h"
#include "pages/parameters/parameters.h"
#include "pages/periphery/periphery.h"
#include "pages/program_params/program_params.h"
#include "pages/status/status.h"
#include "pages/system_settings/system_settings.h"
#include "device_link.h"
#include "meter_scan.h"
#include "registers.h"
#include "shared/bindings.h"
#include "shared/message_boxes.h"
#include "shared/screen_fit.h"
#include "meter_config/config_window.h"
#include "traffic/traffic_window.h"
#include "trend/trend_window.h"
#include "workers/worker.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const QString text_connect = QStringLiteral("Соединение");
const QString text_close = QStringLiteral("Закрыть");
}  // namespace

MainWindow::MainWindow()
{
    setObjectName(QStringLiteral("window"));
    setWindowTitle(QStringLiteral("Монитор для расходомера КЕТРАН (исполнение ОЛМИ-7)"));
    // The window's own size where the screen holds it. On a smaller screen
    // it opens as large as the screen allows: the connection bar stays whole
    // and the pages scroll.
    const QSize full(1250, 760), pages(1200, 670);
    const bool whole = size_on_screen(this, full) == full;
    if (whole)
        setFixedSize(full);
    else
        fit_on_screen(this, full);

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(10, 10, 10, 10);

    auto *scroll = named(new QScrollArea(this), QStringLiteral("pages_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *pages_area = new QWidget(scroll);
    auto *pages_layout = new QVBoxLayout(pages_area);
    pages_layout->setContentsMargins(0, 0, 0, 0);
    notebook = named(new QTabWidget(pages_area), QStringLiteral("notebook"));
    if (whole) {
        notebook->setFixedSize(pages);
        pages_layout->addWidget(notebook, 0, Qt::AlignLeft | Qt::AlignTop);
    } else {
        notebook->setMaximumSize(pages);
        notebook->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        pages_layout->addWidget(notebook, 1);
        pages_layout->addStretch(0);
    }
    scroll->setWidget(pages_area);

    // The connection page now, every other page on first use (page()).
    parametres_prog_tab = new Tab11(notebook);
    pages_[0] = parametres_prog_tab;
    notebook->addTab(parametres_prog_tab, QStringLiteral("Параметры программы"));
    for (const char *caption : {"Периферия", "Токовые выходы", "Дозатор", "Архивы", "Измерения", "Состояние",
                                "Калибровка", "Параметры", "Сист. настр."})
        notebook->addTab(new QWidget, QString::fromUtf8(caption));

    // Connection bar in row 0, the notebook in row 1.
    cont1 = new QWidget(this);
    cont1->setObjectName(QStringLiteral("cont1"));
    auto *bar = new QHBoxLayout(cont1);
    bar->setContentsMargins(0, 0, 0, 0);
    open_close_channel = named(new QPushButton(cont1), QStringLiteral("open_close_channel"));
    bind_button(open_close_channel, textvariable_connection);
    status_channel = named(new QLineEdit(cont1), QStringLiteral("status_channel"));
    device_name = named(new QLineEdit(cont1), QStringLiteral("device_name"));
    status_channel->setFixedWidth(160);
    device_name->setFixedWidth(260);
    bar->addWidget(open_close_channel);
    bar->addWidget(status_channel);
    bar->addWidget(device_name);
    bar->addStretch();
    auto *traffic = named(new QPushButton(QStringLiteral("Обмен"), cont1), QStringLiteral("traffic"));
    bar->addWidget(traffic);
    connect(traffic, &QPushButton::clicked, this, [this] { TrafficWindow::show_for(this); });
    // The trend follows the measurements page from when it is built, shown on demand.
    auto *trend = new TrendWindow(nullptr, this);
    trend_ = trend;
    auto *trend_button = named(new QPushButton(QStringLiteral("График"), cont1), QStringLiteral("trend_open"));
    connect(trend_button, &QPushButton::clicked, trend, [trend] {
        trend->show();
        trend->raise();
        trend->activateWindow();
    });
    bar->addWidget(trend_button);
    // The meter's configuration as a whole: backup, compare, restore, report.
    config_window = new ConfigWindow(
        [this] {
            meter_config::ReadRequest r;
            r.name = parametres_prog_tab->answer_parsed.trimmed();
            r.address = parametres_prog_tab->textvariable_adress.get().trimmed().toInt();
            r.baud = parametres_prog_tab->textvariable_rate.get().trimmed().toInt();
            r.program_version = QStringLiteral(KETRAN_VERSION);
            return r;
        },
        [] { return return_code.load() == 0; }, this);
    auto *config_button = named(new QPushButton(QStringLiteral("Конфигурация"), cont1), QStringLiteral("config_open"));
    connect(config_button, &QPushButton::clicked, config_window, [w = config_window] {
        w->show();
        w->raise();
        w->activateWindow();
    });
    bar->addWidget(config_button);
    bar_action = [this] { submit_change(); };
    connect(open_close_channel, &QPushButton::clicked, this, [this] { bar_action(); });

    grid->addWidget(cont1, 0, 0);
    grid->addWidget(scroll, 1, 0);
    grid->setRowStretch(1, 1);

    connect(notebook, &QTabWidget::currentChanged, this, &MainWindow::on_tab_change);

    textvariable_connection.subscribe([this](const QString &t) { change_connection_params(t); });
    parametres_prog_tab->textvariable_connection.subscribe([this](const QString &t) { change_connection(t); });
    connect(notebook, &QTabWidget::currentChanged, this, &MainWindow::tab_changed);

    // A failed port is reported on whichever thread saw it; the window
    // handles it on its own thread, through its inbox (a locked queue that
    // thread drains).
    auto *inbox = new WorkerInbox;
    inbox->setParent(this);
    set_port_failed_handler([this, inbox] { inbox->put([this] { port_lost(); }); });

    // The initial selection of page 0 counts as a page change once the event
    // loop runs.
    QTimer::singleShot(0, this, [this] {
        on_tab_change(notebook->currentIndex());
        tab_changed(notebook->currentIndex());
    });
}

MainWindow::~MainWindow()
{
    // The notebook's tabs go with it: no page is built or told meanwhile.
    notebook->disconnect(this);
    set_port_failed_handler(nullptr);
}

bool MainWindow::page_built(int index) const
{
    return index >= 0 && index < int(pages_.size()) && pages_[index];
}

QWidget *MainWindow::page(int index)
{
    if (index < 0 || index >= int(pages_.size()))
        return nullptr;
    if (!pages_[index]) {
        build_page(index);
        if (auto *refreshed = dynamic_cast<PageRefresh *>(pages_[index])) {
            emit page_notified(index);
            refreshed->notify();
        }
    }
    return pages_[index];
}

template <class Page>
Page *MainWindow::make_page(PageSlot<Page> &slot)
{
    slot.page_ = new Page(notebook);
    return slot.page_;
}

void MainWindow::build_page(int index)
{
    QWidget *built = nullptr;
    switch (index) {
    case 1: {
        // The peripherals page's columns follow their output and slot types.
        Tab1 *periphery = make_page(peripheral_tab);
        periphery->textvariable_type_reg.subscribe([periphery](const QString &) { periphery->change_type_exit(); });
        periphery->textvariable_type_slot1.subscribe(
            [periphery](const QString &) { periphery->change_add_type_slot1(); });
        periphery->textvariable_type_reg_slot1.subscribe(
            [periphery](const QString &) { periphery->change_add_type_slot1(); });
        periphery->textvariable_type_slot2.subscribe(
            [periphery](const QString &) { periphery->change_add_type_slot2(); });
        periphery->textvariable_type_reg_slot2.subscribe(
            [periphery](const QString &) { periphery->change_add_type_slot2(); });
        built = periphery;
        break;
    }
    case 2:
        built = make_page(current_outputs_tab);
        break;
    case 3:
        built = make_page(dispenser_tab);
        break;
    case 4: {
        Tab4 *archives = make_page(archives_tab);
        if (archives_built)
            archives_built(archives);
        built = archives;
        break;
    }
    case 5: {
        Tab5 *measure = make_page(measure_tab);
        trend_->follow(measure);
        built = measure;
        break;
    }
    case 6:
        built = make_page(status_tab);
        break;
    case 7:
        built = make_page(calibration_tab);
        break;
    case 8: {
        Tab8 *parameters = make_page(parameters_tab);
        // Read when selected (notify_pages), not also on its first turn.
        parameters->read_on_first_turn = false;
        built = parameters;
        break;
    }
    case 9: {
        Tab10 *settings = make_page(settings_tab);
        settings->textvariable_configuration_device.subscribe(
            [this](const QString &t) { on_system_settings_change(t); });
        built = settings;
        break;
    }
    default:
        return;
    }
    pages_[index] = built;
    // What the page queued for its first turn of the event loop (its first
    // sub-page selection) runs now, before it is selected: as for a page
    // built with the window at start, the selection that follows is the one
    // that reads, once.
    QCoreApplication::sendPostedEvents(built, QEvent::MetaCall);

    // The page takes its placeholder's tab. The notebook's own change
    // signals stay quiet: the selection is the same before and after.
    QWidget *placeholder = notebook->widget(index);
    const QString caption = notebook->tabText(index);
    const int current = notebook->currentIndex();
    {
        const QSignalBlocker quiet(notebook);
        notebook->removeTab(index);
        notebook->insertTab(index, built, caption);
        notebook->setCurrentIndex(current);
    }
    delete placeholder;
}

void MainWindow::port_lost()
{
    // Only the open link's failure counts, once: later reports of the same
    // failure find the link closed.
    if (textvariable_connection.get() != text_close || telling_port_lost_)
        return;
    // Closing waits on the link and the message on the engineer: reports
    // handled meanwhile find this one under way.
    telling_port_lost_ = true;
    close_connection();
    const QString port = parametres_prog_tab->textvariable_port.get();
    message::error(this, network_port(port)
                             ? QStringLiteral("Связь с прибором потеряна: соединение с %1 разорвано.\n"
                                              "Канал закрыт. Проверьте сеть и нажмите \"Соединение\".")
                                   .arg(port)
                             : QStringLiteral("Связь с прибором потеряна: порт %1 недоступен (адаптер отключен?).\n"
                                              "Канал закрыт. Подключите адаптер и нажмите \"Соединение\".")
                                   .arg(port));
    telling_port_lost_ = false;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Procedures are started from the calibration page only: unbuilt, none runs.
    if (calibration_tab.built() && calibration_tab->calibrating()) {
        if (!message::ask(this, QStringLiteral("Подтверждение"),
                          QStringLiteral("Идёт калибровка. Остановить и закрыть?"))) {
            event->ignore();
            return;
        }
        // Bounded: a meter that stopped answering cannot hold the window open.
        if (!calibration_tab->end_procedures(std::chrono::seconds(5)))
            message::warning(this, QStringLiteral("Калибровка не остановлена: прибор не ответил.\n"
                                                  "Остановите её после восстановления связи."));
    }
    QWidget::closeEvent(event);
}

void MainWindow::on_tab_change(int index)
{
    // A page first selected is built before anything hears of the change,
    // and hears of it with the others.
    if (index >= 0 && !page_built(index))
        build_page(index);
    config::tab_num = index;
    notify_pages();
}

void MainWindow::tab_changed(int index)
{
    config::tab_num = index;
}

void MainWindow::on_system_settings_change(const QString &text)
{
    if (text == QStringLiteral("Многоканальный"))
        config::configuration_device = 0;
    else if (text == QStringLiteral("Многолучевой"))
        config::configuration_device = 1;
    notify_pages();
}

void MainWindow::notify_pages()
{
    // Pages not built yet are told when they are built.
    for (int index : refreshed_order_) {
        auto *page = dynamic_cast<PageRefresh *>(pages_[index]);
        if (!page)
            continue;
        emit page_notified(index);
        page->notify();
    }
}

void MainWindow::submit_change()
{
    if (parametres_prog_tab->submit())
        change_con_state();
}

void MainWindow::change_con_state()
{
    bar_action = [this] {
        if (link_may_close())
            close_connection();
    };
    textvariable_connection = text_close;
}

void MainWindow::close_connection()
{
    parametres_prog_tab->end_link();
    bar_action = [this] { parametres_prog_tab->submit(); };
    textvariable_connection = text_connect;
}

bool MainWindow::link_may_close()
{
    if (!config_window || !config_window->writing())
        return true;
    if (!message::ask(this, QStringLiteral("Подтверждение"),
                      QStringLiteral("Идёт запись конфигурации в прибор. Остановить запись и закрыть канал?")))
        return false;
    // Bounded: a meter that stopped answering cannot hold the link open.
    if (!config_window->end_work(std::chrono::seconds(10)))
        message::warning(this,
                         QStringLiteral("Запись конфигурации не остановлена: прибор не ответил. Канал закрывается."));
    return true;
}

void MainWindow::show_link_state(bool open)
{
    // Another meter (or none) from now on: the live pages drop the values and
    // alarm marks of the previous one.
    if (link_shown_ != open) {
        link_shown_ = open;
        if (config_window)
            config_window->link_changed(open);
        if (Tab5 *measure = measure_tab.built())
            measure->clear_values();
        if (Tab6 *status = status_tab.built())
            status->clear_values();
    }
    status_channel->setText(open ? QStringLiteral("Канал открыт") : QStringLiteral("Канал закрыт"));
    device_name->setText(open ? parametres_prog_tab->answer_parsed : QString());
}

void MainWindow::change_connection_params(const QString &text)
{
    Tab11 *page = parametres_prog_tab;
    if (text == text_close) {
        show_link_state(true);
        page->button_action = [this, page] {
            if (link_may_close())
                page->close_connection();
        };
        page->textvariable_connection = text_close;
    } else if (text == text_connect) {
        show_link_state(false);
        page->button_action = [page] { page->submit(); };
        page->textvariable_connection = text_connect;
    }
}

void MainWindow::change_connection(const QString &text)
{
    if (text == text_close) {
        show_link_state(true);
        bar_action = [this] {
            if (link_may_close())
                close_connection();
        };
        textvariable_connection = text_close;
    } else if (text == text_connect) {
        show_link_state(false);
        bar_action = [this] { parametres_prog_tab->submit(); };
        textvariable_connection = text_connect;
    }
}
