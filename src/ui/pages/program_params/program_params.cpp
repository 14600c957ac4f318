#include "program_params.h"

#include "config.h"
#include "device_link.h"
#include "maps/connection.h"
#include "registers.h"
#include "scan_dialog.h"
#include "shared/gui_wait.h"
#include "text_values.h"
#include "shared/bindings.h"

#include <QDir>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include <climits>

namespace {

const QString text_connect = QStringLiteral("Соединение");
const QString text_close = QStringLiteral("Закрыть");
// "Ожидание ответа" as the page starts (textvariable_wait_response), seconds.
constexpr double initial_wait_response = 2.0;

// A whole number text as a value; out-of-range texts saturate, which every
// check below then rejects.
long long whole(const QString &text)
{
    bool ok = false;
    const long long v = text.trimmed().toLongLong(&ok);
    if (ok)
        return v;
    return text.trimmed().startsWith('-') ? LLONG_MIN : LLONG_MAX;
}

bool timeout_ok(const QString &text)
{
    if (!is_float(text))
        return false;
    const double v = *float_text_value(text);
    return v > 0 && v < 10;
}

}  // namespace

void PortChoice::mousePressEvent(QMouseEvent *event)
{
    if (on_press)
        on_press();
    QComboBox::mousePressEvent(event);
}

QStringList Tab11::usb_ports(const QString &folder)
{
    // Every adapter, also one this user may not open: choosing it then says
    // "Нет доступа к порту" instead of showing no port at all.
    // The names are compared as they are: a name filter would compile a
    // pattern, which costs the window's start more than the listing itself.
    QStringList ports;
    const QDir dev(folder);
    for (const QString &name : dev.entryList(QDir::System | QDir::Files | QDir::Hidden, QDir::Unsorted))
        if (name.startsWith(QLatin1String("ttyUSB")))
            ports << dev.filePath(name);
    return ports;
}

Tab11::Tab11(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("program_params"));
    auto *column = new QVBoxLayout(this);

    auto *version = named(new QLabel(QStringLiteral("Версия ПО: 2.6.4"), this), QStringLiteral("version_label"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(16);
    version->setFont(mono);
    // Blue through the palette: the same look without a style sheet's cost at start.
    QPalette blue = version->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    version->setPalette(blue);
    column->addWidget(version);

    auto *button = named(new QPushButton(this), QStringLiteral("chanel_connection"));
    bind_button(button, textvariable_connection);
    button->setFixedWidth(160);
    auto *search = named(new QPushButton(QStringLiteral("Поиск прибора"), this), QStringLiteral("meter_scan"));
    search->setFixedWidth(160);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(button);
    buttons->addWidget(search);
    buttons->addStretch();
    column->addLayout(buttons);
    button_action = [this] { submit(); };
    connect(button, &QPushButton::clicked, this, [this] { button_action(); });
    connect(search, &QPushButton::clicked, this, [this] { find_meter(); });

    auto *params = new QGroupBox(QStringLiteral("Параметры соединения"), this);
    auto *form = new QFormLayout(params);
    auto add_entry = [&](const QString &label, const QString &name, WatchedText &value) {
        auto *edit = bound_entry(value, name, params, 200);
        form->addRow(caption(label, edit, params), edit);
    };
    add_entry(QStringLiteral("Адрес прибора"), QStringLiteral("adress_device"), textvariable_adress);

    COM_port_choice_ = named(new PortChoice(params), QStringLiteral("COM_port_choice"));
    COM_port_choice_->setEditable(true);
    COM_port_choice_->setFixedWidth(200);
    const QStringList ports = usb_ports();
    COM_port_choice_->addItems(ports);
    textvariable_port.set(ports.isEmpty() ? QString() : ports.first());
    bind_combo(COM_port_choice_, textvariable_port);
    COM_port_choice_->on_press = [this] { update_ports(); };
    form->addRow(caption(QStringLiteral("COM-порт"), COM_port_choice_, params), COM_port_choice_);

    auto *rate =
        bound_choice(textvariable_rate, config::rate_settings_list(), QStringLiteral("rate_choice"), params, 200);
    form->addRow(caption(QStringLiteral("Скорость обмена, бит/с"), rate, params), rate);

    add_entry(QStringLiteral("Байтовый таймаут, с"), QStringLiteral("bite_time"), textvariable_bite_time);
    add_entry(QStringLiteral("Ожидание ответа, с"), QStringLiteral("wait_response"), textvariable_wait_response);
    add_entry(QStringLiteral("Количество повторов"), QStringLiteral("count_request"), textvariable_count_request);

    auto *answer = bound_label(answer_label, QStringLiteral("answer_label"), params);
    answer->setMinimumHeight(2 * answer->fontMetrics().height() + 4);
    form->addRow(answer);
    // How to get access to a port, shown while the answer says there is none.
    auto *hint = named(new QLabel(connection::access_hint(), params), QStringLiteral("access_hint"));
    hint->setWordWrap(true);
    hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    hint->setVisible(false);
    answer_label.subscribe(
        [hint](const QString &text) { hint->setVisible(text == QStringLiteral("Нет доступа к порту\n")); });
    form->addRow(hint);
    params->setFixedWidth(460);
    column->addWidget(params);

    auto *about = new QGroupBox(QStringLiteral("О проекте"), this);
    auto *about_column = new QVBoxLayout(about);
    for (const QString &t : {QStringLiteral("Данный проект предназначен для работы с:"),
                             QStringLiteral("расходомер КЕТРАН (исполнение ОЛМИ-7)")}) {
        auto *l = new QLabel(t, about);
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        about_column->addWidget(l);
    }
    about->setFixedWidth(460);
    column->addWidget(about);
    column->addStretch();
}

void Tab11::update_ports()
{
    const QString kept = COM_port_choice_->currentText();
    COM_port_choice_->blockSignals(true);
    COM_port_choice_->clear();
    COM_port_choice_->addItems(usb_ports());
    COM_port_choice_->setEditText(kept);
    COM_port_choice_->blockSignals(false);
}

bool Tab11::submit()
{
    const QString address_text = textvariable_adress.get();
    const QString wait_text = textvariable_wait_response.get();
    const QString count_text = textvariable_count_request.get();
    const QString byte_text = textvariable_bite_time.get();

    if (!is_int(address_text) || whole(address_text) < 0 || whole(address_text) >= 256) {
        answer_label = QStringLiteral("Неверно введен\nномер устройства");
        return false;
    }
    if (!timeout_ok(wait_text)) {
        answer_label = QStringLiteral("Неверно введено\nвремя ожидания ответа");
        return false;
    }
    // No upper bound, but a count an int cannot hold (a long run of digits)
    // is no count the engineer meant: it would retry every failed exchange
    // about two thousand million times and leave the program unusable.
    if (!is_int(count_text) || whole(count_text) <= 0 || whole(count_text) > INT_MAX) {
        answer_label = QStringLiteral("Неверно введено\nколичество повторов");
        return false;
    }
    if (!timeout_ok(byte_text)) {
        answer_label = QStringLiteral("Межбайтовый таймаут\n введен неверно");
        return false;
    }
    connection::LinkSettings settings;
    settings.port = textvariable_port.get();
    settings.address = static_cast<int>(whole(address_text));
    settings.baud =
        config::rate_settings_list().contains(textvariable_rate.get()) ? textvariable_rate.get().toInt() : 19200;
    settings.response_timeout = *float_text_value(wait_text);
    settings.byte_timeout = *float_text_value(byte_text);
    settings.attempts = static_cast<int>(whole(count_text));

    BusyCursor busy;
    connection::OpenSteps steps;
    steps.opened = [this] { answer_label = connection::outcome_text(connection::Opened::ok, {}, true); };
    steps.wait = [](const std::function<void()> &exchange) { run_while_painting(exchange); };
    steps.identified = [this](const connection::Identity &identity) {
        answer_parsed = identity.name;
        change_con_state();
    };
    const connection::OpenResult opened = connection::open_and_identify(device_link(), settings, steps);
    if (opened.outcome != connection::Opened::ok) {
        answer_label = connection::outcome_text(opened.outcome, settings.port, true);
        return false;
    }
    return true;
}

ScanDialog *Tab11::scan_dialog() const
{
    return scan_dialog_.data();
}

void Tab11::find_meter()
{
    // The scan opens the port at every address and rate itself: an open link
    // would lose its settings under it.
    if (return_code.load() == 0) {
        answer_label = QStringLiteral("Закройте соединение\nперед поиском прибора");
        return;
    }
    const QString port = textvariable_port.get();
    if (port.isEmpty()) {
        answer_label = connection::outcome_text(connection::Opened::port_not_chosen, port, true);
        return;
    }
    if (scan_dialog_ || !line_gate)
        return;
    ScanOptions options = scan_limits;
    options.port = port;
    const QString address_text = textvariable_adress.get();
    if (is_int(address_text) && whole(address_text) >= 1 && whole(address_text) <= 247)
        options.current_address = static_cast<int>(whole(address_text));
    if (config::rate_settings_list().contains(textvariable_rate.get()))
        options.current_baud = textvariable_rate.get().toInt();
    // A wait the engineer entered holds for every probe. The field's initial
    // 2 s are meant for connecting: a search of every address and rate with
    // it would take an hour, so the probes then wait their wire time and the
    // allowance for USB adapters.
    const QString wait_text = textvariable_wait_response.get();
    if (timeout_ok(wait_text) && *float_text_value(wait_text) != initial_wait_response)
        options.response_timeout_us = static_cast<int>(*float_text_value(wait_text) * 1e6);
    auto *dialog = new ScanDialog(this, *line_gate, options, [this](const FoundMeter &m) {
        textvariable_adress.set(QString::number(m.address));
        textvariable_rate.set(QString::number(m.baud));
        answer_label = QStringLiteral("Выбран прибор: адрес %1, %2 бит/с.\nНажмите «Соединение»").arg(m.address).arg(m.baud);
    });
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    scan_dialog_ = dialog;
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
}

void Tab11::end_link()
{
    connection::close_link(device_link());
    answer_label = QStringLiteral("Соединение\nзакрыто");
}

void Tab11::close_connection()
{
    end_link();
    button_action = [this] { submit(); };
    textvariable_connection = text_connect;
}

void Tab11::change_con_state()
{
    button_action = [this] { close_connection(); };
    textvariable_connection = text_close;
}
