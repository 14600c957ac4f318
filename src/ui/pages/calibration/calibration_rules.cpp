// The calibration page's rules as plain functions: the frequency list, which
// sub-pages the channel visibility rule shows, and the two control sets.
#include "calibration.h"
#include "calibration_map.h"

namespace calibration {

const QStringList &frequency_list()
{
    static const QStringList list = [] {
        QStringList l;
        for (int i = 0; i <= 45; ++i) {
            // Thousandths of 10/(50 - i) MHz, halves rounded up.
            const int d = 50 - i;
            const int thousandths = (20000 + d) / (2 * d);
            l << QStringLiteral("%1.%2 МГц").arg(thousandths / 1000).arg(thousandths % 1000, 3, 10, QChar('0'));
        }
        return l;
    }();
    return list;
}

Visibility visibility(int configuration_device, int configuration_dev, int number_channel)
{
    Visibility v;
    if (configuration_device == 1) {
        v.shown = configuration_dev == 7 ? std::array<bool, 5>{true, true, true, true, true}
                                         : std::array<bool, 5>{true, false, false, false, true};
        return v;
    }
    if (number_channel == 1) {
        v.shown = {true, false, false, false, false};
        return v;
    }
    const int channels = number_channel == 2 || number_channel == 3 ? number_channel : 4;
    for (int k = 0; k < channels; ++k)
        v.shown[k] = true;
    v.shown[4] = configuration_device != 0;
    v.reads = true;
    return v;
}

Controls controls(std::optional<Procedure> running)
{
    Controls c;
    for (int p = 0; p < procedure_count; ++p) {
        c.start[p] = !running;
        c.stop[p] = running && static_cast<int>(*running) == p;
    }
    c.others = !running;
    return c;
}

}  // namespace calibration
