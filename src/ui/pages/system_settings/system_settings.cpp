/*
 * Shows and writes the meter's communication settings, clock, daylight-saving mode and
 * configuration type. Plain registers are described by Field constants and go through regmap,
 * which read_field() and write_field() join to the page's text values; the clock and the mode go
 * to the link directly, after a check that it is open. Reading the mode leads on to read_date()
 * and writing it to write_date(), so the mode code decides which dates are touched.
 * user_time_winter and user_time_summer keep the last switch dates while the mode hides them.
 */
#include "system_settings.h"

#include "shared/message_boxes.h"

#include "config.h"
#include "device_link.h"
#include "register_map/runner.h"
#include "text_values.h"
#include "shared/bindings.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>


using namespace system_settings;

namespace {

const QString text_no_connection = QStringLiteral("Нет соединения");
const QString text_bad_date = QStringLiteral("Считанная дата\n недопустима");

// One register the page shows: the quantity, the value that shows it and
// the application state that keeps its code (none: kept nowhere else).
struct Field {
    regmap::Quantity quantity;
    // A pointer to member rather than to a value: the constants below exist once, outside any
    // page, and are joined to a page by page.*(f.value).
    WatchedText Tab10::*value;
    std::atomic<int> *state = nullptr;
};

// "Настройка связи прибора" (maps/system_settings.h).
const Field adress_field{adress_quantity, &Tab10::textvariable_adress};
const Field rate_field{rate_quantity, &Tab10::textvariable_rate};
const Field rts_field{rts_quantity, &Tab10::textvariable_rts};
const Field *const settings_fields[] = {&adress_field, &rate_field, &rts_field};

// Read by "Прочитать параметры" after the clock.
const Field second_computer_field{second_computer_quantity, &Tab10::textvariable_second_computer};
const Field primary_computer_field{primary_computer_quantity, &Tab10::textvariable_primary_computer};
const Field work_mode_field{work_mode_quantity, &Tab10::textvariable_work_mode};
const Field configuration_field{configuration_quantity, &Tab10::textvariable_configuration,
                                &config::configuration_dev};
const Field configuration_device_field{configuration_device_quantity, &Tab10::textvariable_configuration_device,
                                       &config::configuration_device};
const Field *const device_fields[] = {&second_computer_field, &primary_computer_field, &work_mode_field,
                                      &configuration_field, &configuration_device_field};

// Reads one field and shows what it read; a code shown from a list is also
// kept in the application state the field names.
void read_field(Tab10 &page, const Field &f)
{
    const regmap::ReadResult r = regmap::read(f.quantity, 0);
    // Both parts have to be there: a read that lacks the text or the code leaves the earlier state
    // in place, while apply() below is called either way.
    if (f.state && r.text && r.code)
        *f.state = *r.code;
    regmap::apply(r, page.*(f.value));
}

// Taking the array by reference lets the compiler supply its length, so adding a field to
// settings_fields or device_fields needs no change here.
template <std::size_t N> void read_fields(Tab10 &page, const Field *const (&fields)[N])
{
    for (const Field *f : fields)
        read_field(page, *f);
}

// Passes on the text as the page holds it, with no check and no message of its own;
// write_bounded_field() adds a range for the fields that need one.
void write_field(Tab10 &page, const Field &f)
{
    regmap::write(f.quantity, 0, (page.*(f.value)).get());
}

// Clock operations go to the link directly, one attempt each.
using device_clock::device_time_in_range;
// `which` picks the date: 0 the clock, 1 the switch to winter time, 2 the switch to summer time.
// read_date() uses `seconds` only when the result is 0 and reports only -1; other results pass
// without a message.
int link_read_date(int which, int32_t &seconds)
{
    return device_clock::read_date(which, seconds);
}
int link_write_date(int which, int64_t seconds)
{
    return device_clock::write_date(which, seconds);
}

bool link_open()
{
    return return_code.load() == 0;
}

QPushButton *button(const QString &text, const QString &name, QWidget *parent)
{
    auto *b = named(new QPushButton(text, parent), name);
    b->setAutoDefault(false);
    return b;
}

// Widths of the page's entries and choice lists (dates need the wider one).
constexpr int settings_field_width = 140;
constexpr int wide_field_width = 160;

QLabel *value_label(WatchedText &value, const QString &name, QWidget *parent)
{
    auto *l = bound_label(value, name, parent);
    l->setMinimumWidth(160);
    return l;
}

}  // namespace

Tab10::Tab10(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("system_settings"));
    // Entries the program fills (switch times outside mode "пользоват.") look
    // like the page background, so the engineer sees they take no typing.
    setStyleSheet(QStringLiteral("QLineEdit[readOnly=\"true\"] { background: palette(window); }"));
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(12, 12, 12, 12);
    page->setSpacing(10);

    auto *read_all = button(QStringLiteral("Прочитать параметры"), QStringLiteral("readparameters"), this);
    connect(read_all, &QPushButton::clicked, this, [this] { readparameters(); });
    page->addWidget(read_all, 0, Qt::AlignLeft);

    // Communication settings and, beside them, the clock.
    auto *top = new QHBoxLayout;
    top->setSpacing(12);
    page->addLayout(top);

    auto *comm = new QGroupBox(QStringLiteral("Настройка связи прибора"), this);
    comm->setObjectName(QStringLiteral("frame_settings"));
    auto *cg = new QGridLayout(comm);
    {
        auto *adress = bound_entry(textvariable_adress, QStringLiteral("textvariable_adress"), comm, settings_field_width);
        auto *rate = bound_choice(textvariable_rate, rate_settings_list(), QStringLiteral("textvariable_rate"), comm,
                                  settings_field_width);
        auto *rts = bound_entry(textvariable_rts, QStringLiteral("textvariable_rts"), comm, settings_field_width);
        auto *w_adress = button(QStringLiteral("Записать"), QStringLiteral("writeadress"), comm);
        auto *w_rate = button(QStringLiteral("Записать"), QStringLiteral("writerate"), comm);
        auto *w_rts = button(QStringLiteral("Записать"), QStringLiteral("writerts"), comm);
        auto *read = button(QStringLiteral("Прочитать"), QStringLiteral("readsettings"), comm);
        cg->addWidget(caption(QStringLiteral("Адрес"), adress, comm), 0, 0);
        cg->addWidget(adress, 0, 1);
        cg->addWidget(w_adress, 0, 2);
        cg->addWidget(caption(QStringLiteral("Скорость, бод"), rate, comm), 1, 0);
        cg->addWidget(rate, 1, 1);
        cg->addWidget(w_rate, 1, 2);
        cg->addWidget(caption(QStringLiteral("RTS, мс"), rts, comm), 2, 0);
        cg->addWidget(rts, 2, 1);
        cg->addWidget(w_rts, 2, 2);
        cg->addWidget(read, 3, 0, 1, 3, Qt::AlignLeft);
        cg->setRowStretch(4, 1);
        connect(w_adress, &QPushButton::clicked, this, [this] { writeadress(); });
        connect(w_rate, &QPushButton::clicked, this, [this] { writerate(); });
        connect(w_rts, &QPushButton::clicked, this, [this] { writerts(); });
        connect(read, &QPushButton::clicked, this, [this] { readsettings(); });
    }
    top->addWidget(comm);

    auto *clock = new QGroupBox(QStringLiteral("Установка часов"), this);
    clock->setObjectName(QStringLiteral("frame_date"));
    auto *kg = new QGridLayout(clock);
    {
        auto *date = bound_entry(textvariable_date, QStringLiteral("textvariable_date"), clock, wide_field_width);
        auto *mode = bound_choice(textvariable_time_mode, translation_mode_list(),
                                  QStringLiteral("textvariable_time_mode"), clock, wide_field_width);
        // These two entries are kept as members, unlike the others, because
        // set_switch_entries_editable() changes their read-only state later.
        winter_entry_ =
            bound_entry(textvariable_winter, QStringLiteral("textvariable_winter"), clock, wide_field_width);
        summer_entry_ =
            bound_entry(textvariable_summer, QStringLiteral("textvariable_summer"), clock, wide_field_width);
        auto *write = button(QStringLiteral("Записать"), QStringLiteral("writetime"), clock);
        auto *write_system =
            button(QStringLiteral("Записать системное время"), QStringLiteral("writesystemtime"), clock);
        kg->addWidget(caption(QStringLiteral("Дата/Время"), date, clock), 0, 0);
        kg->addWidget(date, 0, 1, Qt::AlignLeft);
        kg->addWidget(caption(QStringLiteral("Режим перевода"), mode, clock), 1, 0);
        kg->addWidget(mode, 1, 1, Qt::AlignLeft);
        kg->addWidget(caption(QStringLiteral("На зимнее время"), winter_entry_, clock), 2, 0);
        kg->addWidget(winter_entry_, 2, 1, Qt::AlignLeft);
        kg->addWidget(caption(QStringLiteral("На летнее время"), summer_entry_, clock), 3, 0);
        kg->addWidget(summer_entry_, 3, 1, Qt::AlignLeft);
        auto *buttons = new QHBoxLayout;
        buttons->addWidget(write);
        buttons->addWidget(write_system);
        buttons->addStretch();
        kg->addLayout(buttons, 4, 0, 1, 2);
        kg->setColumnStretch(1, 1);
        kg->setRowStretch(5, 1);
        // The value is written first (binding), then the mode's entries follow.
        connect(mode, &QComboBox::textActivated, this, [this](const QString &t) { time_mode_selected(t); });
        connect(write, &QPushButton::clicked, this, [this] { writetime(); });
        connect(write_system, &QPushButton::clicked, this, [this] { writesystemtime(); });
    }
    top->addWidget(clock);
    top->addStretch();

    // Device values and the configuration type.
    auto *info = new QFrame(this);
    info->setObjectName(QStringLiteral("frame_device"));
    info->setFrameShape(QFrame::StyledPanel);
    auto *ig = new QGridLayout(info);
    {
        struct Row {
            const char *caption;
            WatchedText *value;
            const char *name;
        };
        const Row rows[] = {
            {"Вторичного вычислителя", &textvariable_second_computer, "textvariable_second_computer"},
            {"Первичного вычислителя", &textvariable_primary_computer, "textvariable_primary_computer"},
            {"Режим работы", &textvariable_work_mode, "textvariable_work_mode"},
            {"Конфигурация прибора", &textvariable_configuration, "textvariable_configuration"},
        };
        int r = 0;
        // `r` ends at 4 after the four rows and then places the type choice below them.
        for (const Row &row : rows) {
            auto *l = value_label(*row.value, QString::fromUtf8(row.name), info);
            ig->addWidget(caption(QString::fromUtf8(row.caption), l, info), r, 0);
            ig->addWidget(l, r, 1, 1, 2);
            ++r;
        }
        // The same caption as the last label but a separate value: the label shows what the meter
        // reports, this choice is what writedevice() sends.
        auto *type = bound_choice(textvariable_configuration_device, config::configuration_device_list(),
                                  QStringLiteral("textvariable_configuration_device"), info, wide_field_width);
        auto *write = button(QStringLiteral("Записать"), QStringLiteral("writedevice"), info);
        ig->addWidget(caption(QStringLiteral("Конфигурация прибора"), type, info), r, 0);
        ig->addWidget(type, r, 1);
        ig->addWidget(write, r, 2, Qt::AlignLeft);
        ig->setColumnStretch(3, 1);
        connect(write, &QPushButton::clicked, this, [this] { writedevice(); });
    }
    auto *info_row = new QHBoxLayout;
    info_row->addWidget(info);
    info_row->addStretch();
    page->addLayout(info_row);

    auto *init = button(QStringLiteral("Инициализация"), QStringLiteral("initdevice"), this);
    auto *null = button(QStringLiteral("Обнуление объёмов"), QStringLiteral("nulldevice"), this);
    connect(init, &QPushButton::clicked, this, [this] { initdevice(); });
    connect(null, &QPushButton::clicked, this, [this] { nulldevice(); });
    page->addWidget(init, 0, Qt::AlignLeft);
    page->addWidget(null, 0, Qt::AlignLeft);
    page->addStretch();
}

// ---- Communication settings, device values, configuration type ----

void Tab10::readparameters()
{
    // The steps do not depend on one another: read_time_mode() may give up early with a warning,
    // and the device fields are still read. It reads the dates too, through read_date().
    BusyCursor busy;
    read_fields(*this, settings_fields);
    read_time_mode();
    read_fields(*this, device_fields);
}

void Tab10::readsettings()
{
    BusyCursor busy;
    read_fields(*this, settings_fields);
}

namespace {
// A whole number outside [low, high] is refused with a warning and nothing is
// written: the meter keeps only the low eight bits, so 300 would move it to
// address 44 and 0 or 248-255 to an address it can no longer be reached at.
// Other texts follow the usual rule (nothing written, nothing said).
void write_bounded_field(Tab10 &page, const Field &f, long long low, long long high, const QString &refusal)
{
    const QString text = (page.*(f.value)).get();
    if (is_int(text)) {
        // `fits` catches whole numbers too long for 64 bits, which toLongLong() turns into 0; for
        // RTS, where 0 is allowed, the range test alone would let them through.
        bool fits = false;
        const long long v = text.trimmed().toLongLong(&fits);
        if (!fits || v < low || v > high) {
            message::warning(&page, refusal);
            return;
        }
    }
    write_field(page, f);
}
}  // namespace

void Tab10::writeadress()
{
    write_bounded_field(*this, adress_field, 1, 247, QStringLiteral("Адрес должен быть\nот 1 до 247"));
}
void Tab10::writerate()
{
    write_field(*this, rate_field);
}
void Tab10::writerts()
{
    write_bounded_field(*this, rts_field, 0, 255, QStringLiteral("RTS должен быть\nот 0 до 255"));
}

void Tab10::writedevice()
{
    BusyCursor busy;
    // The position in the list is the code written. A text that is not in the list gives -1 and
    // ends the call before anything is sent.
    const int code = config::configuration_device_list().indexOf(textvariable_configuration_device.get());
    if (code < 0)
        return;
    regmap::write_value(configuration_device_field.quantity, 0, static_cast<long long>(code));
    config::configuration_device = code;
    // A failed read leaves no valid count: 0, as before the first connection.
    const regmap::ReadResult channels = regmap::read(system_settings::channel_count, 0);
    config::number_channel = channels.ok ? *channels.code : 0;
    // Read back from the meter so that the label and config::configuration_dev follow the
    // configuration it reports, not the one just chosen.
    read_field(*this, configuration_field);
}

// A command, not a stored setting: 1 is written once the question has been confirmed, and the page
// shows no result.
void Tab10::initdevice()
{
    if (ask(QStringLiteral("Инициализация"), QStringLiteral("Выполнить инициализацию ?")))
        regmap::write_value(init_command, 0, 1LL);
}

void Tab10::nulldevice()
{
    if (ask(QStringLiteral("Подтверждение"), QStringLiteral("Обнулить объемы ?")))
        regmap::write_value(volume_reset_command, 0, 1LL);
}

// ---- Clock and daylight-saving mode ----

void Tab10::read_time_mode()
{
    // Shows the mode the meter holds, then the dates that belong to it. Each failure ends the call
    // early, so the mode field keeps its earlier text and read_date() does not run for an unknown
    // mode.
    BusyCursor busy;
    if (!link_open()) {
        warn(text_no_connection);
        return;
    }
    DeviceLink *link = device_link();
    uint16_t buf[1] = {0};
    const int r = link ? link->read_time_mode(buf) : -1;
    if (r == -1) {
        warn(QStringLiteral("Ошибка чтения"));
        return;
    }
    if (r != 0)
        return;
    const int code = buf[0];
    // Codes 0, 1 and 2 index translation_mode_list(); the check stands before at(), which must not
    // get an index outside the list.
    if (code > 2) {
        warn(QStringLiteral("Считанный режим\nнедопустим"));
        return;
    }
    // Setting the value from the program does not emit textActivated, so time_mode_selected() does
    // not run; read_date() sets up the switch entries itself.
    textvariable_time_mode = translation_mode_list().at(code);
    read_date(code);
}

// Reads the clock in every mode and the two switch dates in modes 1 and 2. Each date is handled on
// its own: a failed or refused one leaves its field as it was, and the next is still read. `quiet`
// drops the warnings for the calls write_date() makes to put the meter's values back after a
// switch date was refused or not written.
void Tab10::read_date(int mode, bool quiet)
{
    BusyCursor busy;
    auto say = [&](const QString &text) {
        if (!quiet)
            warn(text);
    };
    if (!link_open()) {
        say(text_no_connection);
        return;
    }
    int32_t seconds = 0;
    int r = link_read_date(0, seconds);
    if (r == 0) {
        if (seconds < 0)
            say(text_bad_date);
        else
            textvariable_date = unix_to_datetime_text(seconds);
    } else if (r == -1) {
        say(QStringLiteral("Ошибка чтения времени"));
    }

    // Mode 0 has no switch dates: the fields are emptied, but user_time_winter and
    // user_time_summer are kept, so that choosing another mode brings the dates back.
    if (mode == 0) {
        textvariable_winter = QString();
        textvariable_summer = QString();
        set_switch_entries_editable(false);
        return;
    }
    // The entries take typing only in mode "пользоват.", whatever the reads give.
    set_switch_entries_editable(mode == 2);

    struct Switch {
        int which;
        WatchedText *value;
        QString *remembered;
        const char *read_failed;
    };
    const Switch switches[] = {
        {1, &textvariable_winter, &user_time_winter, "Ошибка чтения\nвремени перевода 1"},
        {2, &textvariable_summer, &user_time_summer, "Ошибка чтения\nвремени перевода 2"},
    };
    for (const Switch &s : switches) {
        r = link_read_date(s.which, seconds);
        if (r == 0) {
            if (seconds < 0) {
                say(text_bad_date);
            } else {
                const QString text = unix_to_datetime_text(seconds);
                *s.remembered = text;
                *s.value = text;
            }
        } else if (r == -1) {
            say(QString::fromUtf8(s.read_failed));
        }
    }
}

// Sends the mode and, only when the link answers 0, goes on to the dates through write_date(). A
// mode that was not accepted therefore leaves the clock and the switch dates untouched.
void Tab10::write_time_mode()
{
    if (!link_open()) {
        warn(text_no_connection);
        return;
    }
    const int code = translation_mode_list().indexOf(textvariable_time_mode.get());
    if (code < 0)
        return;
    DeviceLink *link = device_link();
    const uint16_t buf[1] = {static_cast<uint16_t>(code)};
    const int r = link ? link->write_time_mode(buf) : -1;
    if (r == -1) {
        warn(QStringLiteral("Ошибка записи"));
        return;
    }
    if (r == 0)
        write_date(code);
}

// True means a well-formed date did not reach the meter: it could not be converted, was out of
// range, or the write gave -1. A text that fails pattern_check() returns false although nothing is
// written, so write_date() goes on to the switch dates in that case.
bool Tab10::write_clock()
{
    const QString text = textvariable_date.get();
    if (!pattern_check(text))
        return false;
    const auto seconds = datetime_text_to_unix(text);
    if (!seconds || !device_time_in_range(*seconds))
        return true;
    return link_write_date(0, *seconds) == -1;
}

// Goes clock, winter, summer; a switch date that is refused ends the call, and whatever was
// written before it stays in the meter.
void Tab10::write_date(int mode)
{
    const bool clock_failed = write_clock();
    // Only mode 2 lets the engineer type switch dates, so only then are they sent; a clock that
    // failed holds them back too.
    if (mode != 2 || clock_failed)
        return;

    // Winter switch: every failure passes silently, the device's values are
    // read back quietly.
    const QString winter = textvariable_winter.get();
    if (!pattern_check(winter)) {
        read_date(mode, true);
        return;
    }
    // Remembered before the write; if that fails, the read-back below replaces it with the meter's
    // own date when that can be read.
    user_time_winter = winter;
    const int64_t w = datetime_text_to_unix(winter).value_or(-1);
    if (!link_open())
        return;
    if (!device_time_in_range(w) || link_write_date(1, w) == -1) {
        read_date(mode, true);
        return;
    }

    // Summer switch: at least a day before the winter switch.
    const QString summer = textvariable_summer.get();
    if (!pattern_check(summer)) {
        warn(QStringLiteral("Неверно введена\n дата перевода 2"));
        read_date(mode, true);
        return;
    }
    user_time_summer = summer;
    const int64_t s = datetime_text_to_unix(summer).value_or(-1);
    if (!link_open()) {
        warn(text_no_connection);
        return;
    }
    // The difference is in seconds, and exactly one day passes: s = 1000000 with w = 1086400 gives
    // 86400, while w = 1086399 is refused. A summer date after the winter one gives a negative
    // difference and is refused too.
    if (!device_time_in_range(s) || w - s < 86400) {
        warn(text_bad_date);
        return;
    }
    if (link_write_date(2, s) == -1)
        read_date(mode, true);
}

// The read runs whatever the write did, so that the fields show what the meter holds rather than
// what was typed.
void Tab10::writetime()
{
    BusyCursor busy;
    write_time_mode();
    read_time_mode();
}

void Tab10::writesystemtime()
{
    // The time goes through the date field because write_clock() takes its text from there; the
    // mode and the switch dates are not written.
    BusyCursor busy;
    // The computer's wall-clock time as it reads; the meter counts wall-clock
    // time, so no zone is applied.
    textvariable_date = QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yy HH:mm:ss"));
    // The field shows the computer's time either way: say when it did not
    // reach the meter.
    if (!link_open()) {
        warn(text_no_connection);
        return;
    }
    if (write_clock())
        warn(QStringLiteral("Ошибка записи"));
}

// Runs on the engineer's choice and changes only the fields; the meter gets the mode through
// writetime(). Modes 1 and 2 bring back the remembered dates, with typing allowed in 2 only. A
// text outside the list gives -1 and changes nothing.
void Tab10::time_mode_selected(const QString &text)
{
    const int mode = translation_mode_list().indexOf(text);
    if (mode == 0) {
        textvariable_winter = QString();
        textvariable_summer = QString();
        set_switch_entries_editable(false);
    } else if (mode == 1 || mode == 2) {
        textvariable_summer = user_time_summer;
        textvariable_winter = user_time_winter;
        set_switch_entries_editable(mode == 2);
    }
}

// The page's style sheet selects on the read-only property, and Qt applies such a rule anew only
// when the widget is polished again; without that the entry would keep its former background.
void Tab10::set_switch_entries_editable(bool editable)
{
    switch_entries_editable_ = editable;
    for (QLineEdit *e : {winter_entry_, summer_entry_}) {
        e->setReadOnly(!editable);
        e->style()->unpolish(e);  // the style sheet follows the read-only state
        e->style()->polish(e);
    }
}

void Tab10::warn(const QString &text)
{
    message::warning(this, text);
}

// True is the go-ahead for initdevice() and nulldevice(), which write nothing otherwise.
bool Tab10::ask(const QString &title, const QString &text)
{
    return message::ask(this, title, text);
}
