#pragma once
// What a meter's configuration consists of: every setting the pages write,
// described once from the pages' register maps and write orders. The
// catalogue of one meter depends on its shape: which channels its pages
// show, the installation layout of each channel, the type of each universal
// output, which extension slots hold a universal-output module and the
// daylight-saving mode. Commands and live values never belong to it.

#include "register_map/register_map.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <array>
#include <optional>
#include <vector>

namespace meter_config {

// The pages a configuration spans, in the order of the main notebook.
enum class Area { periphery, current_outputs, doser, archives, calibration, parameters, settings };
inline constexpr std::array<Area, 7> areas = {Area::periphery,   Area::current_outputs, Area::doser,   Area::archives,
                                              Area::calibration, Area::parameters,      Area::settings};

QString page_caption(Area area);  // the tab caption: "Периферия", ...
QString area_name(Area area);     // the first part of an entry key: "periphery", ...
std::optional<Area> area_of_name(const QString &name);

// How an item reaches the meter.
enum class Via {
    registers,    // through the register layer, by `quantity` at `index`
    time_mode,    // the link's daylight-saving mode operations
    switch_time,  // the link's clock operations, time `which` (1 winter, 2 summer switch)
};

struct Item {
    QString key;
    Area area = Area::settings;
    QString group;
    QString caption;
    Via via = Via::registers;
    const regmap::Quantity *quantity = nullptr;  // Via::registers
    int index = 0;                               // channel or output number of `quantity`
    int which = 0;                               // Via::switch_time
    int channel = 0;            // the measuring channel of a channel's setting (parameters, calibration), else 0
    bool layout_bound = false;  // belongs to the main group of its channel's installation layout
    bool link_setting = false;  // the meter's address or baud rate: the link is lost once written
    int reference() const;
    int width() const;  // register words
};

// Where a setting is, as messages and reports name it: "<page>, <group>:
// <caption>", or "<page>: <caption>" for a setting in no group.
QString place_text(const QString &page, const QString &group, const QString &caption);
QString place_of(const Item &item);

// Which parts of the configuration a meter has.
struct Shape {
    int type = 0;                      // configuration type: 0 multichannel, 1 multibeam
    int configuration = 0;             // configuration index 0-7
    int channels = 0;                  // number of channels the meter reports (0: unknown)
    std::array<int, 5> sensor_type{};  // sensor type code of channels 1-4
    std::array<int, 5> scheme{};       // installation scheme code of channels 1-4
    std::array<int, 9> output_type{};  // type code of universal outputs 0-8 (-1: none)
    std::array<int, 3> slot_type{};    // module type of extension slots 1 and 2
    int time_mode = 0;                 // daylight-saving mode code

    int layout(int channel) const;     // installation layout 0-3 of a channel, as the page builds it
    int parameter_channels() const;    // channels the page "Параметры" shows
    int calibration_channels() const;  // channels the page "Калибровка" shows
    bool beam_weights() const;         // whether "Калибровка" shows the beam weights
    int dosers() const;                // dosers the page "Дозатор" shows
};

// The items of a meter of this shape, in the order a write sends them: page by
// page in notebook order, each page's groups in their write orders. The
// meter's address and baud rate come last.
std::vector<Item> catalogue(const Shape &shape);

// Every item any meter may have, by key; none for a key no meter has.
const Item *find_item(const QString &key);

// Items that decide the shape: read first, as the rest depends on them.
bool decides_shape(const Item &item);
// Applies the value of a shape-deciding item to a shape.
void apply_to_shape(const Item &item, const QVector<quint16> &words, Shape &shape);

// The values items hold (text_of, words_of, range_problem, normalised) are
// in value_rules.h.

// The layout a channel's type and scheme give, as the page builds it.
int layout_of_words(int type_code, int scheme_code);

}  // namespace meter_config
