/*
 * Provides the option texts for the coded channel parameters and picks the panel layout from the
 * chosen sensor type and scheme. The position of a text in its list is the code that stands for
 * it, so inserting or reordering entries changes the meaning of codes. Lists are static locals,
 * built once on first use and returned by reference.
 */
#include "maps/parameters.h"

namespace parameters {

const QStringList &type_sensors_list()
{
    static const QStringList list{"Накладные", "Врезные"};
    return list;
}

const QStringList &install_scheme_list()
{
    // "пусто" keeps position 0 occupied, so "Z-схема" is code 1 and "U-колено" code 5.
    static const QStringList list{"пусто", "Z-схема", "V-схема", "Диаметр", "Хорда", "U-колено"};
    return list;
}

const QStringList &material_list()
{
    static const QStringList list{"Ст. углер.", "Ст. нерж",  "Чугун 1",     "Чугун 2",    "Латунь",
                                  "Полистирол", "Полиамид",  "Стекло пир.", "Стекло кр.", "Стекло фл.",
                                  "Стекло кв.", "Полихлор.", "Плексиглас",  "Тефлон",     "Другой"};
    return list;
}

const QStringList &material_cover_list()
{
    // Numbered separately from material_list: "Тефлон" is 10 here but 13 there, so the two lists
    // cannot stand in for each other.
    static const QStringList list{"Нет",      "Стекло пир.", "Стекло кр.", "Стекло фл.", "Стекло кв.", "Полистирол",
                                  "Полиамид", "Полихлор.",   "Полиэтилен", "Плексиглас", "Тефлон",     "Другое"};
    return list;
}

const QStringList &measurements_list()
{
    static const QStringList list{"откл", "вкл"};
    return list;
}

const QStringList &ARU_list()
{
    // The same list object as for measurements, so a change there changes both choices.
    return measurements_list();
}

const QStringList &frequency_list()
{
    static const QStringList list = [] {
        QStringList l;
        // 10/(50 - i) MHz in kHz, halves rounded up: (2 × 10000 + n) / (2n).
        for (int i = 0; i <= 45; ++i) {
            const int n = 50 - i;
            // For i = 18, n is 32 and the exact value 312.5 kHz; 20032 / 64 gives 313, shown as
            // "0.313 МГц".
            const int khz = (2 * 10000 + n) / (2 * n);
            // The remainder is padded to three digits: 1000 kHz must read "1.000", not "1.0".
            l << QStringLiteral("%1.%2 МГц").arg(khz / 1000).arg(khz % 1000, 3, 10, QLatin1Char('0'));
        }
        return l;
    }();
    return list;
}

const QStringList &top_filter_list()
{
    // The filter steps are close to 0.039 MHz but irregular.
    static const QStringList list = [] {
        static const char *const mhz[] = {
            "0.00", "0.04", "0.08", "0.12", "0.16", "0.20", "0.23", "0.27", "0.31", "0.35", "0.39", "0.43", "0.47",
            "0.51", "0.55", "0.59", "0.62", "0.66", "0.70", "0.74", "0.78", "0.82", "0.85", "0.90", "0.94", "0.98",
            "1.01", "1.05", "1.09", "1.13", "1.17", "1.21", "1.25", "1.29", "1.32", "1.37", "1.41", "1.44", "1.48",
            "1.52", "1.56", "1.60", "1.64", "1.68", "1.72", "1.76", "1.80", "1.83", "1.87", "1.91", "1.95", "1.99",
            "2.03", "2.07", "2.10", "2.14", "2.19", "2.22", "2.26", "2.30", "2.34", "2.38", "2.42", "2.46", "2.50",
            "2.53", "2.57", "2.61", "2.65", "2.70", "2.73", "2.77", "2.81", "2.85", "2.89", "2.93", "2.97", "3.01",
            "3.05", "3.08", "3.12", "3.16", "3.20", "3.24", "3.28", "3.32", "3.36", "3.40", "3.44", "3.48", "3.51",
            "3.55", "3.60", "3.63", "3.67", "3.71", "3.75", "3.79", "3.83", "3.87", "3.91", "3.95", "3.98", "4.02",
            "4.06", "4.10", "4.14", "4.18", "4.22", "4.26", "4.30", "4.34", "4.38", "4.41", "4.45", "4.49", "4.53",
            "4.57", "4.60", "4.64", "4.68"};
        // A dropped or added entry would shift every later code; this stops the build instead.
        static_assert(std::size(mhz) == 121);
        QStringList l;
        for (const char *m : mhz)
            l << QString::fromLatin1(m) + QStringLiteral(" МГц");
        return l;
    }();
    return list;
}

const QStringList &type_filter_list()
{
    static const QStringList list{"Среднее", "Фильтр 1 пор.", "Фильтр 2 пор."};
    return list;
}

const QStringList &sign_stream_list()
{
    static const QStringList list{"-", "+"};
    return list;
}

const QStringList &type_probe_voltage_list()
{
    static const QStringList list{"низкое", "высокое"};
    return list;
}

// The result is an index into main_write and main_read. Texts are compared exactly, so the
// literals must match type_sensors_list and install_scheme_list. A mixed pair such as "Накладные"
// with "Хорда" matches no branch and gives back fallback, which is not range-checked here.
int layout_of(const QString &type, const QString &scheme, int fallback)
{
    if (type == QStringLiteral("Накладные") &&
        (scheme == QStringLiteral("Z-схема") || scheme == QStringLiteral("V-схема")))
        return 0;
    if (type == QStringLiteral("Врезные")) {
        if (scheme == QStringLiteral("Диаметр"))
            return 1;
        if (scheme == QStringLiteral("Хорда"))
            return 2;
        if (scheme == QStringLiteral("U-колено"))
            return 3;
    }
    return fallback;
}

}  // namespace parameters
