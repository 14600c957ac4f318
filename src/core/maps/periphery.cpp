/*
 * Turns register codes of the universal outputs into page texts and back, and runs the read and
 * write sequences of one output. OutputValues holds the texts, and output_map ties each coded
 * quantity to its register and to a list or converter from here. The type comes first in both
 * directions: read_output stores it and then picks the remaining registers by type_code(), while
 * write_order gives write_output the quantities for the type held. A position in a list is the
 * register code, so an entry must not be moved or inserted in the middle.
 */
#include "maps/periphery.h"

#include "register_map/runner.h"

#include <vector>

namespace periphery {

const QStringList &type_list()
{
    static const QStringList list{"Отключен", "Логический", "Импульсный", "Частотный", "Отсутствует"};
    return list;
}

const QStringList &active_state_list()
{
    static const QStringList list{"Низкий", "Высокий"};
    return list;
}

const QStringList &exit_parameter_list()
{
    // Eight events per channel, code 8·(n−1) + k.
    static const QStringList list = [] {
        static const char *const events[] = {"Знак ",    "Нет УЗС ", "Q>Qв.у. ", "Q<Qн.у. ",
                                             "Q>Qв.п. ", "Q<Qн.п. ", "Q>Qmax ",  "Дозатор "};
        // "Нет" takes code 0, so the events start at 1: the third event of channel 2 gets 8·1 + 3
        // = 11, "Q>Qв.у. 2".
        QStringList l{"Нет"};
        for (int channel = 1; channel <= 4; ++channel)
            for (const char *event : events)
                l << QString::fromUtf8(event) + QString::number(channel);
        return l;
    }();
    return list;
}

const QStringList &exit_parameter_impuls_list()
{
    // Four volumes per channel, code 4·(n−1) + k.
    static const QStringList list = [] {
        QStringList l{"Нет"};
        for (int channel = 1; channel <= 4; ++channel) {
            const QString n = QString::number(channel);
            // The order inside a channel fixes k: "|V3|" is the third volume of channel 3, so its
            // code is 4·2 + 3 = 11.
            l << "V" + n + "+"
              << "V" + n + "-"
              << "|V" + n + "|" << QStringLiteral("Имп. доз ") + n;
        }
        return l;
    }();
    return list;
}

const QStringList &exit_parameter_frequency_list()
{
    // Three flows per channel, code 3·(n−1) + k.
    static const QStringList list = [] {
        QStringList l{"Нет"};
        for (int channel = 1; channel <= 4; ++channel) {
            const QString n = QString::number(channel);
            // "Q2-" is the second flow of channel 2 and gets code 3·1 + 2 = 5.
            l << "Q" + n + "+"
              << "Q" + n + "-"
              << "|Q" + n + "|";
        }
        return l;
    }();
    return list;
}

const QStringList &type_slot_list()
{
    static const QStringList list{"Пустой",    "Универс.вых", "Токовый",        "Дискретный",
                                  "TF модуль", "Ethernet",    "Двойной токовый"};
    return list;
}

std::optional<QString> state_text(int code)
{
    switch (code) {
    case 0:
        return QStringLiteral("Исправен");
    case 1:
        return QStringLiteral("Не исправен");
    default:
        return std::nullopt;
    }
}

std::optional<QString> error_text(int code)
{
    switch (code) {
    case 0:
        return QStringLiteral("Без ошибок");
    case 1:
        return QStringLiteral("F>Fмакс");
    case 2:
        return QStringLiteral("Имп.>Норма");
    case 4:
        return QStringLiteral("Нар. границ");
    // The code is a sum of the bits 1, 2 and 4, so 3, 5, 6 and 7 stand for two or three conditions
    // at once, for example 5 = 1 + 4.
    case 3:
    case 5:
    case 6:
    case 7:
        return QStringLiteral("Есть ошибки");
    default:
        return std::nullopt;
    }
}

std::optional<int> pulse_duration_code(const QString &text)
{
    if (!is_int(text))
        return std::nullopt;
    // ok turns false when the digits do not fit 64 bits; the range test then keeps the value
    // within one 16-bit register, so 65535 passes and 65536 gives none.
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (!ok || v < 0 || v > 65535)
        return std::nullopt;
    return static_cast<int>(v);
}

QString OutputValues::initial(Quantity q)
{
    // The zeros have as many decimals as the format of the same quantity in output_map, for
    // example seven for ki, and the coded fields start with the text of code 0.
    switch (q) {
    case type:
        return QStringLiteral("Отключен");
    case active_state:
        return QStringLiteral("Низкий");
    case state:
        return QStringLiteral("Исправен");
    case errors:
        return QStringLiteral("Без ошибок");
    case logical_parameter:
    case pulse_parameter:
    case frequency_parameter:
        return QStringLiteral("Нет");
    case pulse_duration:
        return QStringLiteral("0");
    case qvp:
    case qnp:
        return QStringLiteral("0.000");
    case ki:
        return QStringLiteral("0.0000000");
    case fmax:
    case ftec:
        return QStringLiteral("0.00");
    case pulse_constant:
        return QStringLiteral("0.00000");
    case quantity_count:
        break;
    }
    return {};
}

OutputValues::OutputValues()
{
    for (int q = 0; q < quantity_count; ++q)
        values_[q].set(initial(Quantity(q)));
}

int OutputValues::type_code() const
{
    // The type is held as text, so its code is looked up on each call. A text outside the list
    // gives -1, on which read_output ends and write_order returns an empty list.
    return type_list().indexOf(values_[type].get());
}

namespace {

std::vector<regmap::Step> steps_of(OutputValues &v, std::initializer_list<Quantity> order)
{
    // The steps hold pointers into output_map and v, not texts, so v has to outlive the sequence
    // that runs them.
    std::vector<regmap::Step> out;
    for (Quantity q : order)
        out.push_back({&output_map[q], &v[q]});
    return out;
}

// The parameter quantity of an output type.
Quantity parameter_of(int type_code)
{
    switch (type_code) {
    case type_pulse:
        return pulse_parameter;
    case type_frequency:
        return frequency_parameter;
    // read_output lets only the three working types through before it calls this, so default
    // stands for the logical type.
    default:
        return logical_parameter;
    }
}

}  // namespace

void read_output(const OutputTarget &t, OnTypeFailure rule)
{
    OutputValues &v = t.values;
    const regmap::ReadResult type_read = regmap::read(output_map[type], t.number);
    if (type_read.text)
        v[type] = *type_read.text;  // rebuilds the column for that type
    else if (rule == OnTypeFailure::stop)
        return;

    // Taken after the type was stored, so a type just read decides what follows; after a failed
    // read with keep_type it is the type already held. For an off, absent or unknown type no
    // further register is read.
    const int code = v.type_code();
    if (code != type_logical && code != type_pulse && code != type_frequency)
        return;

    // The four coded fields are read first and shown afterwards: state,
    // active state, errors, parameter.
    const Quantity parameter = parameter_of(code);
    const regmap::ReadResult active = regmap::read(output_map[active_state], t.number);
    const regmap::ReadResult st = regmap::read(output_map[state], t.number);
    const regmap::ReadResult err = regmap::read(output_map[errors], t.number);
    const regmap::ReadResult par = regmap::read(output_map[parameter], t.number);
    regmap::apply(st, v[state]);
    regmap::apply(active, v[active_state]);
    regmap::apply(err, v[errors]);
    regmap::apply(par, v[parameter]);

    if (code == type_pulse) {
        regmap::read_sequence(steps_of(v, {pulse_duration, qvp, ki}), t.number);
        if (t.first_of_slot)
            regmap::read_sequence(steps_of(v, {pulse_constant}), t.number);
    } else if (code == type_frequency) {
        regmap::read_sequence(steps_of(v, {qvp, qnp, pulse_constant, ftec, fmax}), t.number);
    }
}

std::vector<Quantity> write_order(int type_code, bool first_of_slot)
{
    // state, errors and ftec appear in no order, because they sit in input registers. The meter
    // configuration catalogue builds its output items from this same function, so a change here
    // also changes which items it lists.
    switch (type_code) {
    case type_off:
    case type_absent:
        return {type};
    case type_logical:
        return {type, active_state, logical_parameter};
    case type_pulse:
        // Both orders hold the same six quantities; only pulse_duration moves, from fourth place
        // to second for the first output of a slot.
        return first_of_slot ? std::vector<Quantity>{type, pulse_duration, active_state, pulse_parameter, qvp, ki}
                             : std::vector<Quantity>{type, active_state, pulse_parameter, pulse_duration, qvp, ki};
    case type_frequency:
        return {type, active_state, frequency_parameter, fmax, pulse_constant, qvp, qnp};
    default:
        return {};  // no type held: nothing to write
    }
}

void write_output(const OutputTarget &t)
{
    OutputValues &v = t.values;
    std::vector<regmap::Step> steps;
    // The list follows the type text held at this moment, so an edited type already selects its
    // own registers, and an unknown one yields no steps.
    for (Quantity q : write_order(v.type_code(), t.first_of_slot))
        steps.push_back({&output_map[q], &v[q]});
    regmap::write_sequence(steps, t.number);
}

void write_one(const OutputTarget &t, Quantity q)
{
    regmap::write(output_map[q], t.number, t.values[q].get());
}

}  // namespace periphery
