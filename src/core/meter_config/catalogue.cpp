/*
 * Builds the list of settings that make up a meter configuration, as Items that join a key and a
 * caption to a register. catalogue() walks the pages in a fixed order and asks the Shape which
 * channels, dosers, outputs and layouts exist. Some items decide the shape themselves:
 * decides_shape() recognises them, apply_to_shape() puts their register words into the Shape, and
 * catalogue() must then run again to list what follows. find_item() searches universe(), a table
 * gathered once from the catalogues of many shapes. Items point at quantities in static tables,
 * and these addresses serve as identity.
 */
#include "meter_config/catalogue.h"

#include "config.h"
#include "maps/archives.h"
#include "maps/calibration.h"
#include "maps/current_outputs.h"
#include "maps/doser.h"
#include "maps/parameters.h"
#include "maps/periphery.h"
#include "maps/system_settings.h"

#include <QHash>

namespace meter_config {

namespace {

using regmap::Access;

// Quantities the pages keep as plain numbers rather than in a register map
// table of their own.
constexpr regmap::Quantity slot_type_quantity{"type_add_slot_reg",
                                              regmap::series(periphery::type_add_slot1_reg1 - 1, 1, 1, 2),
                                              Access::discrete, format_int4, &periphery::type_slot_list};
// The base of the series is the register before slot 1, because indexes start at 1: index 1 gives
// 400008 and index 2 gives 400009.
static_assert(slot_type_quantity.refs.at(2) == periphery::type_add_slot2_reg1);
constexpr regmap::Quantity period_quantity{"perid_archivation_reg", regmap::one(archives::perid_archivation_reg),
                                           Access::holding16, format_int4, &archives::period_archivation};
// Both quantities are checked at compile time, so a wrong combination of fields stops the build.
static_assert(regmap::valid(slot_type_quantity) && regmap::valid(period_quantity));

// The caption is what place_of() shows to the user. An id added to one of the write lists in
// parameters needs a case here, or its item gets an empty caption.
QString parameter_caption(parameters::Id id)
{
    using namespace parameters;
    switch (id) {
    case type_sensors:
        return QStringLiteral("Тип датчиков");
    case install_scheme:
        return QStringLiteral("Схема установки");
    case probe_voltage:
        return QStringLiteral("Напряжение зонда(все каналы)");
    case l:
        return QStringLiteral("L окружности, мм");
    case d_out_label:
        return QStringLiteral("D наружный, мм");
    case d_pea:
        return QStringLiteral("D в пл. ПЭА, мм");
    case d_in:
        return QStringLiteral("D внутренний, мм");
    case material:
        return QStringLiteral("Материал стенки");
    case thicknessmaterial:
        return QStringLiteral("Толщина стенки, мм");
    case material_cover:
        return QStringLiteral("Материал покрытия");
    case thickness_cover:
        return QStringLiteral("Толщина покрытия, мм");
    case ax_base:
        return QStringLiteral("Осевая база, мм");
    case base_device:
        return QStringLiteral("База прибора, мм");
    case axial_base:
        return QStringLiteral("Аксиальная база, мм");
    case Roughness:
        return QStringLiteral("Шероховатость, мм");
    case viscosity:
        return QStringLiteral("Вязкость, сСт");
    case phase_velocity:
        return QStringLiteral("Фазовая скорость");
    case measurements:
        return QStringLiteral("Измерения");
    case ARU:
        return QStringLiteral("Включение АРУ");
    case k_device:
        return QStringLiteral("Коэф. усиления уст.");
    case probe_frequency:
        return QStringLiteral("Частота зонда");
    case probe_lenght:
        return QStringLiteral("Длина зонда, пер.");
    case start_search:
        return QStringLiteral("Начало зоны поиска, мкс");
    case end_search:
        return QStringLiteral("Конец зоны поиска, мкс");
    case low_filter:
        return QStringLiteral("Fниж фильтра");
    case top_filter:
        return QStringLiteral("Fверх фильтра");
    case power_limit:
        return QStringLiteral("Порог мощности");
    case median:
        return QStringLiteral("Медиана");
    case average:
        return QStringLiteral("Среднее");
    case type_filter:
        return QStringLiteral("Тип фильтрации");
    case k_average_time:
        return QStringLiteral("Коэф. уср. вр. пр.");
    case inertia_time:
        return QStringLiteral("Время инерции, с.");
    case acceleration:
        return QStringLiteral("Ускорение, м/с2");
    case cutoff:
        return QStringLiteral("Отсечка, м3/ч");
    case max_rate:
        return QStringLiteral("Макс скорость потока, м/с");
    case low_stage:
        return QStringLiteral("Нижняя установка, м3/ч");
    case top_stage:
        return QStringLiteral("Верхняя установка, м3/ч");
    case sign_stream:
        return QStringLiteral("Знак потока");
    default:
        return QString();  // read-only values: never in a configuration
    }
}

// The quantity's register constant without its suffix: "l_channel_reg" → "l".
QString short_name(const char *name)
{
    QString n = QString::fromLatin1(name);
    // The longer suffix has to be tried first: "l_channel_reg" also ends in "_reg", and the other
    // order would leave "l_channel". A name with neither suffix is returned whole.
    for (const char *suffix : {"_channel_reg", "_reg"})
        if (n.endsWith(QLatin1String(suffix))) {
            n.chop(int(qstrlen(suffix)));
            // One suffix at most is removed. The result becomes part of the item key, so renaming
            // a register constant also changes the key.
            break;
        }
    return n;
}

// Joins an output quantity to the name used in its key and to its caption. Plain char pointers
// keep the table constexpr; add_output() converts the caption from UTF-8.
struct OutputField {
    periphery::Quantity quantity;
    const char *name;
    const char *caption;
};
// Covers the quantities that periphery::write_order() can return. state, errors and ftec are
// absent because they are only read.
constexpr std::array<OutputField, 11> output_fields = {{
    {periphery::type, "type", "Тип"},
    {periphery::active_state, "active_state", "Активное сост."},
    {periphery::logical_parameter, "logical_parameter", "Параметр"},
    {periphery::pulse_parameter, "pulse_parameter", "Параметр."},
    {periphery::frequency_parameter, "frequency_parameter", "Параметр."},
    {periphery::pulse_duration, "pulse_duration", "Длит. имп., мс"},
    {periphery::qvp, "qvp", "Qвп, м3/ч"},
    {periphery::ki, "ki", "Ки, м3/имп"},
    {periphery::qnp, "qnp", "Qнп, м3/ч"},
    {periphery::fmax, "fmax", "Fmax, Гц"},
    {periphery::pulse_constant, "pulse_constant", "Конст. преобр.имп/м3"},
}};

// A quantity missing from the table falls back to the row of the type, which would give its item
// the type's key. A quantity new to write_order() therefore needs a row above.
const OutputField &output_field(periphery::Quantity q)
{
    for (const OutputField &f : output_fields)
        if (f.quantity == q)
            return f;
    return output_fields[0];
}

QString current_caption(current_outputs::Quantity q)
{
    switch (q) {
    case current_outputs::parameter:
        return QStringLiteral("Параметр");
    case current_outputs::range:
        return QStringLiteral("Диапазон");
    case current_outputs::qvp:
        return QStringLiteral("Qвп, м3/ч");
    case current_outputs::qnp:
        return QStringLiteral("Qнп, м3/ч");
    case current_outputs::kfilter:
        return QStringLiteral("Kфильтра");
    default:
        return QString();
    }
}

// The name goes into the key. Two quantities without a case here would both get the key
// "current_outputs//1" for output 1 and replace each other in universe(), so each entry of the
// write order needs its own name.
QString current_name(current_outputs::Quantity q)
{
    switch (q) {
    case current_outputs::parameter:
        return QStringLiteral("parameter");
    case current_outputs::range:
        return QStringLiteral("range");
    case current_outputs::qvp:
        return QStringLiteral("qvp");
    case current_outputs::qnp:
        return QStringLiteral("qnp");
    case current_outputs::kfilter:
        return QStringLiteral("kfilter");
    default:
        return QString();
    }
}

// Captions are needed for the writable quantities only, since add_calibration() skips the measured
// ones before it asks for a caption.
QString calibration_caption(calibration::Quantity q)
{
    using namespace calibration;
    switch (q) {
    case zero_offset:
        return QStringLiteral("Смещение нуля, мкс");
    case uz_wall:
        return QStringLiteral("Скорость УЗ в стенке, км/с");
    case uz_cover:
        return QStringLiteral("Скорость УЗ в покрытии, км/с");
    case start_frequency:
        return QStringLiteral("Начальная частота");
    case stop_frequency:
        return QStringLiteral("Конечная частота");
    case rate_uzs_tabl:
        return QStringLiteral("Скорость УЗС табл., км/с");
    case add_relay:
        return QStringLiteral("Доп. задержка, мкс");
    case k1:
        return QStringLiteral("К1");
    case k2:
        return QStringLiteral("К2");
    case k3:
        return QStringLiteral("К3");
    case kp:
        return QStringLiteral("Кп");
    case ks:
        return QStringLiteral("Доп. коэффициент Ks");
    default:
        return QString();
    }
}

QString channel_group(int c)
{
    return QStringLiteral("Канал %1").arg(c);
}

Item register_item(Area area, const QString &name, int index, const QString &group, const QString &caption,
                   const regmap::Quantity &q, bool with_index = true)
{
    Item item;
    // The key has the form area/name/index, for example "periphery/qvp/3", or area/name when
    // with_index is false, as in "settings/rts". It must be unique within a catalogue because
    // universe() is keyed by it.
    item.key = area_name(area) + QLatin1Char('/') + name + (with_index ? QStringLiteral("/%1").arg(index) : QString());
    item.area = area;
    item.group = group;
    item.caption = caption;
    // Only the address is kept, so q must be an object with static storage; a temporary would
    // leave the item with a dangling pointer.
    item.quantity = &q;
    item.index = index;
    return item;
}

// Returns a reference and not a copy, because items store the address of the entry's quantity and
// decides_shape() compares it with the table's own address.
const parameters::Entry &parameter_entry(parameters::Id id)
{
    return parameters::quantities[id];
}

Item parameter_item(parameters::Id id, int c, bool layout_bound)
{
    const parameters::Entry &e = parameter_entry(id);
    Item item = register_item(Area::parameters, short_name(e.quantity.name), c, channel_group(c), parameter_caption(id),
                              e.quantity);
    // The channel is stored beside the index because apply_to_shape() uses it to choose the
    // element of sensor_type or scheme.
    item.channel = c;
    // True for the items taken from main_write, whose set changes with the sensor type and the
    // installation scheme of the channel.
    item.layout_bound = layout_bound;
    return item;
}

void add_parameters(const Shape &shape, std::vector<Item> &out)
{
    for (int c = 1; c <= shape.parameter_channels(); ++c) {
        // Each channel has its own layout, so two channels of one meter can list different main
        // parameters. The value indexes main_write directly.
        const int layout = shape.layout(c);
        for (parameters::Id id : parameters::main_write[layout])
            out.push_back(parameter_item(id, c, true));
        for (parameters::Id id : parameters::additional_write)
            out.push_back(parameter_item(id, c, false));
        for (parameters::Id id : parameters::processing)
            out.push_back(parameter_item(id, c, false));
    }
    // One register for all channels.
    const parameters::Entry &probe = parameter_entry(parameters::probe_voltage);
    // Added once after the channel loop, without an index in the key and with an empty group, so
    // place_text() leaves the group out.
    out.push_back(register_item(Area::parameters, short_name(probe.quantity.name), 1, QString(),
                                parameter_caption(parameters::probe_voltage), probe.quantity, false));
}

void add_output(const Shape &shape, int m, bool first_of_slot, std::vector<Item> &out)
{
    const QString group = QStringLiteral("Выход №%1").arg(m);
    // The type always: the rest follows from it.
    std::vector<periphery::Quantity> order = periphery::write_order(shape.output_type[m], first_of_slot);
    // An unknown type code has an empty write order. The type item is still listed, so that the
    // type can be set and the shape corrected from it.
    if (order.empty())
        order = {periphery::type};
    // The items keep the order of write_order(), type first, so a list processed from front to
    // back sets the type before the values that depend on it.
    for (periphery::Quantity q : order) {
        const OutputField &f = output_field(q);
        out.push_back(register_item(Area::periphery, QString::fromLatin1(f.name), m, group,
                                    QString::fromUtf8(f.caption), periphery::output_map[q]));
    }
}

// Lists the built-in output No. 0, then for each extension slot its module type followed by the
// outputs on that module.
void add_periphery(const Shape &shape, std::vector<Item> &out)
{
    add_output(shape, 0, false, out);
    for (int s = 1; s <= 2; ++s) {
        out.push_back(register_item(Area::periphery, QStringLiteral("slot_type"), s,
                                    QStringLiteral("доп. слот %1").arg(s), QStringLiteral("Тип доп. слота %1").arg(s),
                                    slot_type_quantity));
        // Only a universal-output module carries such outputs; for another module type the slot
        // contributes its type item alone.
        if (shape.slot_type[s] != periphery::slot_universal)
            continue;
        // Slot 1 gives outputs 1-4 and slot 2 gives 5-8: for s = 2 and k = 0 the number is 4·1 + 1
        // + 0 = 5. k == 0 marks the first output of the slot, whose pulse type has a different
        // write order.
        for (int k = 0; k < 4; ++k)
            add_output(shape, 4 * (s - 1) + 1 + k, k == 0, out);
    }
}

// Takes no Shape: the four current outputs are listed for every meter, whichever modules its slots
// hold.
void add_current_outputs(std::vector<Item> &out)
{
    for (int n = 1; n <= 4; ++n)
        for (current_outputs::Quantity q : current_outputs::write_order)
            out.push_back(register_item(Area::current_outputs, current_name(q), n,
                                        QStringLiteral("Токовый выход №%1").arg(n), current_caption(q),
                                        current_outputs::current_map[q]));
}

void add_doser(const Shape &shape, std::vector<Item> &out)
{
    for (int k = 1; k <= shape.dosers(); ++k) {
        const QString group = QStringLiteral("Дозатор %1").arg(k);
        out.push_back(register_item(Area::doser, QStringLiteral("choice"), k, group, QStringLiteral("Выбор дозы"),
                                    doser::quantities[doser::choice]));
        out.push_back(register_item(Area::doser, QStringLiteral("dose_value"), k, group,
                                    QStringLiteral("Значение дозы, м3"), doser::quantities[doser::dose_value]));
    }
    // The presets form one list shared by all dosers, so they stand outside the doser loop and do
    // not depend on the shape.
    for (int p = 1; p <= doser::preset_count; ++p) {
        Item item = register_item(Area::doser, QStringLiteral("preset"), 0, QStringLiteral("Список доз"),
                                  QStringLiteral("Доза %1, м3").arg(p), doser::presets[p - 1], false);
        // Each preset is a quantity of its own at index 0, so the number in the key is added by
        // hand: "doser/preset/3" refers to presets[2].
        item.key += QStringLiteral("/%1").arg(p);
        out.push_back(item);
    }
}

void add_calibration(const Shape &shape, std::vector<Item> &out)
{
    for (int c = 1; c <= shape.calibration_channels(); ++c)
        for (calibration::Quantity q : calibration::readout_order) {
            const regmap::Quantity &quantity = calibration::quantities[q];
            // readout_order also contains values the meter measures. They cannot be written back,
            // so they have no place in a configuration.
            if (!regmap::is_writable(quantity.access))
                continue;  // measured values
            Item item = register_item(Area::calibration, short_name(quantity.name), c, channel_group(c),
                                      calibration_caption(q), quantity);
            item.channel = c;
            out.push_back(item);
        }
    // The weights belong to the meter as a whole and not to a channel, so their group is not a
    // channel group and item.channel is left unset.
    if (shape.beam_weights())
        for (int i = 1; i <= 4; ++i) {
            Item item =
                register_item(Area::calibration, QStringLiteral("weight"), 0, QStringLiteral("Весовые коэффициенты"),
                              QStringLiteral("Квес.%1").arg(i), calibration::weight_quantities[i - 1], false);
            // As with the dose presets, index 0 is the register index and i the number of the
            // weight: "calibration/weight/2" is weight_quantities[1].
            item.key += QStringLiteral("/%1").arg(i);
            out.push_back(item);
        }
}

void add_settings(const Shape &shape, std::vector<Item> &out)
{
    const QString link_group = QStringLiteral("Настройка связи прибора");
    const QString clock_group = QStringLiteral("Установка часов");
    out.push_back(register_item(Area::settings, QStringLiteral("rts"), 0, link_group, QStringLiteral("RTS, мс"),
                                system_settings::rts_quantity, false));
    Item mode;
    // Items without a register quantity spell their key out in full, so its first part must match
    // area_name(Area::settings).
    mode.key = QStringLiteral("settings/time_mode");
    mode.area = Area::settings;
    mode.group = clock_group;
    mode.caption = QStringLiteral("Режим перевода");
    // No quantity is set here; reference() and width() take the register and its size from via
    // instead.
    mode.via = Via::time_mode;
    out.push_back(mode);
    // The switch times are the engineer's own only in the user mode.
    if (shape.time_mode == 2)
        for (int which : {1, 2}) {
            Item t;
            t.key = which == 1 ? QStringLiteral("settings/winter_switch") : QStringLiteral("settings/summer_switch");
            t.area = Area::settings;
            t.group = clock_group;
            t.caption = which == 1 ? QStringLiteral("На зимнее время") : QStringLiteral("На летнее время");
            t.via = Via::switch_time;
            // Selects the register in reference(): 1 is the winter time, any other value the
            // summer time.
            t.which = which;
            out.push_back(t);
        }
    Item address = register_item(Area::settings, QStringLiteral("address"), 0, link_group, QStringLiteral("Адрес"),
                                 system_settings::adress_quantity, false);
    // The address and the baud rate are the settings the connection itself runs on. They are
    // marked, and they come last: add_settings() ends the catalogue, so these two are its final
    // items.
    address.link_setting = true;
    out.push_back(address);
    Item baud = register_item(Area::settings, QStringLiteral("baud"), 0, link_group, QStringLiteral("Скорость, бод"),
                              system_settings::rate_quantity, false);
    baud.link_setting = true;
    out.push_back(baud);
}

// Every item of every shape.
const QHash<QString, Item> &universe()
{
    // Filled on the first call and constant afterwards, which is what lets find_item() hand out
    // pointers into it.
    static const QHash<QString, Item> all = [] {
        QHash<QString, Item> h;
        // Two meter types, four layouts and five output types make 40 shapes. The other fields are
        // fixed at the values that list the most items.
        for (int meter_type = 0; meter_type <= 1; ++meter_type)
            for (int layout = 0; layout < 4; ++layout)
                for (int type = 0; type <= 4; ++type) {
                    Shape s;
                    s.type = meter_type;
                    // Configuration 7 gives meter type 1 four channels and two dosers, and
                    // channels = 4 gives type 0 four of each. Smaller values would leave out the
                    // keys of the higher numbers.
                    s.configuration = 7;
                    s.channels = 4;
                    // Type and scheme codes that give this layout.
                    static constexpr int type_of[4] = {0, 1, 1, 1};
                    // Read as columns with type_of: layout 2 uses sensor type 1 and scheme 4. The
                    // codes are positions in the lists used by layout_of_words(), so they have to
                    // follow any change of those lists.
                    static constexpr int scheme_of[4] = {2, 3, 4, 5};
                    s.sensor_type.fill(type_of[layout]);
                    s.scheme.fill(scheme_of[layout]);
                    // All nine outputs get the same type at once. The items of one output do not
                    // depend on another, so five runs reach each output with each type.
                    s.output_type.fill(type);
                    s.slot_type.fill(periphery::slot_universal);
                    // In this mode the two switch times are listed as well; with another value
                    // their keys could not be found.
                    s.time_mode = 2;
                    for (const Item &i : catalogue(s))
                        h.insert(i.key, i);
                }
        return h;
    }();
    return all;
}

}  // namespace

QString place_text(const QString &page, const QString &group, const QString &caption)
{
    // The result looks like "Периферия, Выход №3: Тип", or without the middle part for an empty
    // group. arg() with several arguments fills the places in one pass, so a "%1" inside a caption
    // stays plain text.
    return group.isEmpty() ? QStringLiteral("%1: %2").arg(page, caption)
                           : QStringLiteral("%1, %2: %3").arg(page, group, caption);
}

QString place_of(const Item &item)
{
    return place_text(page_caption(item.area), item.group, item.caption);
}

QString page_caption(Area area)
{
    switch (area) {
    case Area::periphery:
        return QStringLiteral("Периферия");
    case Area::current_outputs:
        return QStringLiteral("Токовые выходы");
    case Area::doser:
        return QStringLiteral("Дозатор");
    case Area::archives:
        return QStringLiteral("Архивы");
    case Area::calibration:
        return QStringLiteral("Калибровка");
    case Area::parameters:
        return QStringLiteral("Параметры");
    case Area::settings:
        return QStringLiteral("Сист. настр.");
    }
    // Reached only for a value outside the enumeration. The switch has no default, so a compiler
    // can warn about an Area without a case.
    return QString();
}

// These names open the item keys, and area_of_name() reverses them, so each area needs a name of
// its own that stays unchanged.
QString area_name(Area area)
{
    switch (area) {
    case Area::periphery:
        return QStringLiteral("periphery");
    case Area::current_outputs:
        return QStringLiteral("current_outputs");
    case Area::doser:
        return QStringLiteral("doser");
    case Area::archives:
        return QStringLiteral("archives");
    case Area::calibration:
        return QStringLiteral("calibration");
    case Area::parameters:
        return QStringLiteral("parameters");
    case Area::settings:
        return QStringLiteral("settings");
    }
    return QString();
}

// Compares the name with area_name() of each entry in areas, case included, so the two directions
// cannot drift apart. An unknown name gives none.
std::optional<Area> area_of_name(const QString &name)
{
    for (Area a : areas)
        if (area_name(a) == name)
            return a;
    return std::nullopt;
}

int Item::reference() const
{
    switch (via) {
    case Via::registers:
        // The index selects the register within the series: qvp of output 7 is 449171 + 2·7 =
        // 449185. An item without a quantity gives 0.
        return quantity ? quantity->refs.at(index) : 0;
    case Via::time_mode:
        return device_clock::time_mode_reg;
    case Via::switch_time:
        return which == 1 ? device_clock::winter_time_reg : device_clock::summer_time_reg;
    }
    return 0;
}

// Number of registers the item occupies from reference() on: two for a switch time, one for the
// time mode, otherwise as the access kind of the quantity says.
int Item::width() const
{
    switch (via) {
    case Via::registers:
        return quantity ? regmap::width(quantity->access) : 1;
    case Via::time_mode:
        return 1;
    case Via::switch_time:
        return 2;
    }
    return 1;
}

int Shape::layout(int channel) const
{
    // Channels count from 1 and index the arrays directly, so a number outside 1-4 is answered
    // with layout 0 before either array is touched.
    if (channel < 1 || channel > 4)
        return 0;
    return layout_of_words(sensor_type[channel], scheme[channel]);
}

int Shape::parameter_channels() const
{
    // Meter type 1 goes by its configuration alone and ignores channels: 7 means four channels,
    // anything else one.
    if (type == 1)
        return configuration == 7 ? 4 : 1;
    // A count of 1-3 is taken as it is; any other value, including 0, counts as four, so the list
    // is never empty.
    return channels >= 1 && channels <= 3 ? channels : 4;
}

int Shape::calibration_channels() const
{
    return parameter_channels();
}

bool Shape::beam_weights() const
{
    return type == 1;
}

int Shape::dosers() const
{
    // Differs from parameter_channels() only here: configuration 7 has two dosers for its four
    // channels.
    if (type == 1)
        return configuration == 7 ? 2 : 1;
    return channels >= 1 && channels <= 3 ? channels : 4;
}

// The result is a snapshot of the shape passed in. A later change of the Shape does not reach a
// list already built, but the quantity pointers in it stay valid because they lead to static
// tables.
std::vector<Item> catalogue(const Shape &shape)
{
    std::vector<Item> out;
    add_periphery(shape, out);
    add_current_outputs(out);
    add_doser(shape, out);
    out.push_back(register_item(Area::archives, QStringLiteral("period"), 0, QString(),
                                QStringLiteral("Период архивации"), period_quantity, false));
    add_calibration(shape, out);
    add_parameters(shape, out);
    add_settings(shape, out);
    return out;
}

const Item *find_item(const QString &key)
{
    const auto &all = universe();
    const auto it = all.constFind(key);
    // The pointer leads into the static table and stays valid; nullptr means that no shape has
    // this key. A hit does not mean that the connected meter's shape lists the item.
    return it == all.constEnd() ? nullptr : &*it;
}

bool decides_shape(const Item &item)
{
    if (item.via == Via::time_mode)
        return true;
    if (item.via != Via::registers || !item.quantity)
        return false;
    const regmap::Quantity *q = item.quantity;
    // The test is by address, which works because the items were built from these same table
    // entries; a copy of a quantity would not be recognised. A quantity added here needs a
    // matching branch in apply_to_shape().
    return q == &slot_type_quantity || q == &periphery::output_map[periphery::type] ||
           q == &parameters::quantities[parameters::type_sensors].quantity ||
           q == &parameters::quantities[parameters::install_scheme].quantity;
}

void apply_to_shape(const Item &item, const QVector<quint16> &words, Shape &shape)
{
    // Without a word the shape keeps its previous value instead of falling to 0, which would be a
    // valid code.
    if (words.isEmpty())
        return;
    const int v = words[0];
    if (item.via == Via::time_mode) {
        shape.time_mode = v;
        return;
    }
    if (item.via != Via::registers)
        return;
    const regmap::Quantity *q = item.quantity;
    // The bounds follow the numbering of each array: slots 1-2, outputs 0-8, channels 1-4. An item
    // that decides nothing matches no branch and leaves the shape unchanged.
    if (q == &slot_type_quantity && item.index >= 1 && item.index <= 2)
        shape.slot_type[item.index] = v;
    else if (q == &periphery::output_map[periphery::type] && item.index >= 0 && item.index <= 8)
        shape.output_type[item.index] = v;
    else if (item.channel >= 1 && item.channel <= 4 && q == &parameters::quantities[parameters::type_sensors].quantity)
        shape.sensor_type[item.channel] = v;
    else if (item.channel >= 1 && item.channel <= 4 &&
             q == &parameters::quantities[parameters::install_scheme].quantity)
        shape.scheme[item.channel] = v;
}

int layout_of_words(int type_code, int scheme_code)
{
    const QStringList &types = parameters::type_sensors_list();
    const QStringList &schemes = parameters::install_scheme_list();
    // value() returns an empty string for a code outside the list, where at() would require a
    // valid index, so a raw register word can be passed in unchecked.
    return parameters::layout_of(types.value(type_code), schemes.value(scheme_code), 0);
}

}  // namespace meter_config
