/*
 * Reads a meter's whole configuration into a snapshot. Three identity registers seed the shape,
 * the shape-deciding items are then read until none is left, and the final catalogue gives the
 * list of entries to fill. The first failed read or a cancel ends the work with an error text.
 * shape_of() rebuilds the same kind of shape from a stored snapshot without touching the meter.
 */
#include "meter_config/reader.h"

#include "config.h"
#include "device_registers.h"
#include "meter_config/device_io.h"
#include "meter_config/value_rules.h"
#include "registers.h"

#include <QHash>

namespace meter_config {

// The text is always derived from the words given, which is what lets from_json() detect an edited
// text by comparing the two.
Entry make_entry(const Item &item, const QVector<quint16> &words)
{
    Entry e;
    e.key = item.key;
    e.page = page_caption(item.area);
    e.group = item.group;
    e.caption = item.caption;
    e.words = words;
    e.text = text_of(item, words);
    e.reference = item.reference();
    return e;
}

Shape shape_of(const Snapshot &snapshot)
{
    Shape shape;
    shape.type = snapshot.meter.type;
    shape.configuration = snapshot.meter.configuration;
    shape.channels = snapshot.meter.channels;
    // -1 means no output; the zeros left by Shape's initialiser would read as a type code.
    shape.output_type.fill(-1);
    for (const Entry &e : snapshot.entries)
        if (const Item *item = find_item(e.key); item && decides_shape(*item))
            apply_to_shape(*item, e.words, shape);
    return shape;
}

ReadOutcome read_snapshot(const ReadRequest &request, const Progress &progress, const CancelToken &cancel)
{
    ReadOutcome out;
    const reg::ScopedCancel cancel_scope(cancel);
    Snapshot &s = out.snapshot;
    s.program_version = request.program_version;
    s.meter.name = request.name;
    s.meter.address = request.address;
    s.meter.baud = request.baud;
    s.read_at = QDateTime::currentDateTimeUtc();

    // The token is asked first, because a cancelled read also comes back without a value and would
    // otherwise be reported as a silent meter. `ok` is set only at the very end, so it is not set
    // on this path.
    auto fail = [&](const QString &what) {
        out.cancelled = cancel.cancelled();
        out.error = out.cancelled ? QStringLiteral("Чтение прервано") : QStringLiteral("Нет ответа: %1").arg(what);
        return out;
    };

    // `progress` may be empty. A total of 0 is passed until the catalogue is settled and the count
    // is known.
    if (progress)
        progress(0, 0, QStringLiteral("Конфигурация прибора"));
    const auto channels = reg::read_discrete_input(number_channel_reg);
    if (!channels)
        return fail(QStringLiteral("число каналов"));
    const auto configuration = reg::read_discrete_input(configuration_reg);
    if (!configuration)
        return fail(QStringLiteral("конфигурация прибора"));
    const auto type = reg::read_16(configuration_device_reg);
    if (!type)
        return fail(QStringLiteral("тип конфигурации"));
    s.meter.channels = *channels;
    s.meter.configuration = *configuration;
    s.meter.type = *type;
    // value() gives a default result instead of failing when the code has no entry in the list.
    s.meter.configuration_text = config::configuration_list().value(*configuration);
    s.meter.type_text = config::configuration_device_list().value(*type);

    Shape &shape = out.shape;
    shape.type = s.meter.type;
    shape.configuration = s.meter.configuration;
    shape.channels = s.meter.channels;
    shape.output_type.fill(-1);


    // The shape first: each read may add items (a channel's layout, an
    // output's type, a slot's module), so look again after every one.
    QHash<QString, QVector<quint16>> read;
    // Each pass reads one deciding item and records its key, so no item is read twice and the loop
    // ends once the current catalogue has no unread one.
    for (;;) {
        const Item *next = nullptr;
        // `next` points into this vector, so it is valid only until the end of the pass.
        const std::vector<Item> items = catalogue(shape);
        for (const Item &item : items)
            if (decides_shape(item) && !read.contains(item.key)) {
                next = &item;
                break;
            }
        if (!next)
            break;
        if (progress)
            progress(int(read.size()), 0, place_of(*next));
        const auto words = read_words(*next);
        if (!words)
            return fail(place_of(*next));
        read.insert(next->key, *words);
        apply_to_shape(*next, *words, shape);
    }

    // Built again from the settled shape; an item that was read earlier but no longer belongs is
    // left out.
    const std::vector<Item> items = catalogue(shape);
    const int total = int(items.size());
    int done = 0;
    for (const Item &item : items) {
        // Checked here as well, since an item already held in `read` causes no register call that
        // could notice the cancel.
        if (cancel.cancelled())
            return fail(place_of(item));
        if (progress)
            progress(done, total, place_of(item));
        auto it = read.constFind(item.key);
        QVector<quint16> words;
        // Deciding items reuse the words that built the shape: a second read costs time and could
        // disagree with the catalogue being followed.
        if (it != read.constEnd()) {
            words = *it;
        } else {
            const auto w = read_words(item);
            if (!w)
                return fail(place_of(item));
            words = *w;
        }
        s.entries.push_back(make_entry(item, words));
        ++done;
    }
    if (progress)
        progress(total, total, QString());
    out.ok = true;
    return out;
}

}  // namespace meter_config
