// The calibration page's rules as plain functions: which
// sub-pages the channel visibility rule shows, and the two control sets.
#include "calibration.h"
#include "maps/calibration.h"

namespace calibration {

// For device 1 configuration_dev alone decides and number_channel is not looked at.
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
    // A count other than 2 or 3, such as 0 or 6, shows four channel entries; 1 has already
    // returned above.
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
        // running is tested first because an empty optional must not be dereferenced; while a
        // procedure runs, its own stop entry is the one set.
        c.stop[p] = running && static_cast<int>(*running) == p;
    }
    c.others = !running;
    return c;
}

}  // namespace calibration
