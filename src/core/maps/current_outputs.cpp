/*
 * Supplies the option texts of the current outputs, the check of the filter coefficient, the
 * starting texts and both transfers between a CurrentValues and the device. Each transfer uses one
 * Quantity to index current_map and the values alike, so a register stays paired with its text. An
 * option list is built on the first call and shared by reference afterwards.
 */
#include "maps/current_outputs.h"

#include "register_map/runner.h"
#include "text_values.h"

namespace current_outputs {

const QStringList &exit1_parameter_list()
{
    static const QStringList list = [] {
        QStringList l{"Нет"};
        // Three codes per channel follow "Нет" at 0: channel 2 gives Q2+ at 4, Q2- at 5 and |Q2|
        // at 6.
        for (int channel = 1; channel <= 4; ++channel) {
            const QString k = QString::number(channel);
            l << "Q" + k + "+"
              << "Q" + k + "-"
              << "|Q" + k + "|";
        }
        return l;
    }();
    return list;
}

const QStringList &exit1_range_list()
{
    static const QStringList list{"0-5", "0-20", "4-20"};
    return list;
}

const QStringList &status_list()
{
    static const QStringList list{"Без ошибок", "Знач. > ВГ", "Знач. < НГ"};
    return list;
}

std::optional<int> kfilter_code(const QString &text)
{
    if (!is_int(text))
        return std::nullopt;
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    // The limits are tested on the 64-bit value, so the narrowing to int below cannot lose digits.
    if (!ok || v < 0 || v > 255)
        return std::nullopt;
    return static_cast<int>(v);
}

CurrentValues::CurrentValues()
{
    // Must stay in the order of Quantity, which indexes it.
    static const char *const initial[quantity_count] = {"Нет", "0-5", "0", "0", "1", "Без ошибок"};
    for (int q = 0; q < quantity_count; ++q)
        values_[q].set(QString::fromUtf8(initial[q]));
}

void read_current(CurrentValues &v, int n)
{
    std::array<regmap::ReadResult, quantity_count> r;
    for (Quantity q : {parameter, range, qvp, qnp, kfilter, status})
        r[q] = regmap::read(current_map[q], n);
    // The filter coefficient keeps its text after a failed read, like the
    // choices and the status; the floats show "error".
    for (Quantity q : {parameter, range, kfilter, qvp, qnp, status})
        regmap::apply(r[q], v[q]);
}

void write_current(CurrentValues &v, int n)
{
    std::vector<regmap::Step> steps;
    // Steps hold pointers to the map entries and texts, not copies; status is not in write_order,
    // so it is never sent.
    for (Quantity q : write_order)
        steps.push_back({&current_map[q], &v[q]});
    regmap::write_sequence(steps, n);
}

}  // namespace current_outputs
