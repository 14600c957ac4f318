/*
 * Turns a saved configuration into register writes in two stages. make_plan() works from two
 * snapshots and gives each entry of the file one step with a status and, where refused, a reason.
 * execute() copies those steps, sends the ones marked Status::write and replaces that status with
 * the outcome. Since a step carries a single status throughout, the counts in WriteResult are
 * taken straight from the steps.
 */
#include "meter_config/writer.h"

#include "config.h"
#include "meter_config/device_io.h"
#include "meter_config/value_rules.h"
#include "registers.h"

#include <QHash>

#include <algorithm>

namespace meter_config {

QString status_text(Status status)
{
    switch (status) {
    case Status::write:
        return QStringLiteral("будет записано");
    case Status::unchanged:
        return QStringLiteral("без изменений");
    case Status::refused:
        return QStringLiteral("отклонено");
    case Status::skipped:
        return QStringLiteral("не выбрано");
    case Status::written:
        return QStringLiteral("записано");
    case Status::failed:
        return QStringLiteral("ошибка");
    case Status::unknown:
        return QStringLiteral("состояние неизвестно");
    case Status::not_written:
        return QStringLiteral("не записано");
    }
    // Reached only by a value outside the enumeration; without a default case the compiler can
    // warn when a new status is not handled.
    return QString();
}

QString place_of(const Entry &e)
{
    return place_text(e.page, e.group, e.caption);
}

// Can be above zero for a refused plan as well, since refusing the plan leaves its steps as they
// were.
int Plan::to_write() const
{
    return int(std::count_if(steps.begin(), steps.end(), [](const Step &s) { return s.status == Status::write; }));
}

int WriteResult::count(Status s) const
{
    return int(std::count_if(steps.begin(), steps.end(), [s](const Step &x) { return x.status == s; }));
}

QString WriteResult::summary() const
{
    // Every setting of the file is counted once: the counts add up to them all.
    QString text =
        QStringLiteral("Записано: %1, без изменений: %2").arg(count(Status::written)).arg(count(Status::unchanged));
    // Status::write is not listed, because execute() replaces it in every step of a plan that was
    // not refused.
    for (Status s : {Status::skipped, Status::refused, Status::unknown, Status::failed, Status::not_written})
        if (const int n = count(s))
            text += QStringLiteral(", %1: %2").arg(status_text(s)).arg(n);
    if (!stopped.isEmpty())
        text += QStringLiteral("\n") + stopped;
    return text;
}

// Works in stages: the shapes of both meters and their differences, the item order after the
// write, a status per entry, the sort, and last the verdict on the plan as a whole. The steps are
// filled in even when the plan ends up refused.
Plan make_plan(const Snapshot &file, const Snapshot &meter, const PlanOptions &options)
{
    Plan plan;
    const Shape meter_shape = shape_of(meter);
    // What the file says of its meter; where it says nothing (a channel's
    // type and scheme left out of it), the meter's own.
    Shape file_shape = meter_shape;
    file_shape.type = file.meter.type;
    file_shape.configuration = file.meter.configuration;
    file_shape.channels = file.meter.channels;
    // Unknown keys are passed over here and get a refused step further down.
    for (const Entry &e : file.entries)
        if (const Item *item = find_item(e.key); item && decides_shape(*item))
            apply_to_shape(*item, e.words, file_shape);

    // How the file's meter differs from this one.
    if (file.meter.type != meter.meter.type)
        plan.foreign << QStringLiteral("тип конфигурации: в файле «%1», в приборе «%2»")
                            .arg(config::configuration_device_list().value(file.meter.type),
                                 config::configuration_device_list().value(meter.meter.type));
    // value() gives an empty name for a code outside the list, so odd codes in a file do not index
    // past its end.
    if (file.meter.configuration != meter.meter.configuration)
        plan.foreign << QStringLiteral("конфигурация: в файле «%1», в приборе «%2»")
                            .arg(config::configuration_list().value(file.meter.configuration),
                                 config::configuration_list().value(meter.meter.configuration));
    if (file.meter.channels != meter.meter.channels)
        plan.foreign << QStringLiteral("число каналов: в файле %1, в приборе %2")
                            .arg(file.meter.channels)
                            .arg(meter.meter.channels);
    // Channels both meters have whose sensors are installed otherwise, with
    // the reason their settings are refused: which setting differs.
    QHash<int, QString> layout_differs;
    // With four channels in the file and two in the meter, only channels 1 and 2 are compared; the
    // difference in count is already noted above.
    const int both = std::min(file_shape.parameter_channels(), meter_shape.parameter_channels());
    for (int c = 1; c <= both; ++c)
        if (file_shape.layout(c) != meter_shape.layout(c)) {
            // Turns the shape's codes back into one-word values so that text_of() gives the page's
            // wording. Both keys must be known to find_item() for every channel compared.
            const auto sensors = [c](const Shape &s) {
                return QStringLiteral("%1, %2").arg(
                    text_of(*find_item(QStringLiteral("parameters/type_sensors/%1").arg(c)),
                            {quint16(s.sensor_type[c])}),
                    text_of(*find_item(QStringLiteral("parameters/install_scheme/%1").arg(c)), {quint16(s.scheme[c])}));
            };
            plan.foreign << QStringLiteral("канал %1: датчики в файле «%2», в приборе «%3»")
                                .arg(c)
                                .arg(sensors(file_shape), sensors(meter_shape));
            layout_differs.insert(c, QStringLiteral("датчики канала %1 в приборе установлены иначе: в файле «%2», "
                                                    "в приборе «%3»")
                                         .arg(c)
                                         .arg(sensors(file_shape), sensors(meter_shape)));
        }

    // No chosen parts means every page, and no `only` set means every entry; an `only` set that is
    // present but empty chooses nothing.
    auto area_chosen = [&](Area a) { return options.parts.isEmpty() || options.parts.contains(a); };
    auto chosen = [&](const Entry &e, const Item &item) {
        return area_chosen(item.area) && (!options.only || options.only->contains(e.key));
    };

    // The meter's shape after the write: the file's output types, slot
    // modules and daylight-saving mode where they will be written; the
    // channels' layouts stay the meter's.
    Shape target = meter_shape;
    for (const Entry &e : file.entries)
        if (const Item *item = find_item(e.key);
            item && decides_shape(*item) && item->area != Area::parameters && chosen(e, *item))
            apply_to_shape(*item, e.words, target);
    // Rank of each setting in the catalogue of the target shape; a key without a rank is no
    // setting of the meter after the write. Ranking by the target shape, not the present one, lets
    // one file change an output's type and also write the settings that come with the new type.
    QHash<QString, int> order;
    {
        const std::vector<Item> items = catalogue(target);
        for (int i = 0; i < int(items.size()); ++i)
            order.insert(items[size_t(i)].key, i);
    }
    QHash<QString, const Entry *> held;
    for (const Entry &e : meter.entries)
        held.insert(e.key, &e);

    std::vector<std::pair<int, Step>> ordered;
    // The first link setting accepted for writing. Once it is sent the meter answers at other
    // settings, so a plan holds at most one.
    const Item *planned_link_setting = nullptr;
    for (const Entry &e : file.entries) {
        const Item *item = find_item(e.key);
        Step step;
        step.entry = e;
        if (const auto it = held.constFind(e.key); it != held.constEnd())
            step.meter = **it;
        const auto at = order.constFind(e.key);
        // The first test that matches wins. The unknown key comes first because later tests
        // dereference `item`. Equality comes before the choice and the other refusals, so a
        // setting the meter already holds is unchanged even when it was not chosen or would need
        // permission.
        if (!item) {
            step.status = Status::refused;
            step.reason = QStringLiteral("неизвестная настройка");
        } else if (step.meter && step.meter->words == e.words) {
            step.status = Status::unchanged;
        } else if (!chosen(e, *item)) {
            step.status = Status::skipped;
        } else if (item->channel > 0 && layout_differs.contains(item->channel) &&
                   (item->layout_bound || at == order.constEnd())) {
            // The channel is there, its sensors are installed another way.
            step.status = Status::refused;
            step.reason = layout_differs.value(item->channel);
        } else if (at == order.constEnd()) {
            step.status = Status::refused;
            // Calibration has a channel count of its own, so the area picks the one to compare
            // with. This only words the reason: a missing channel or just a missing setting.
            const int channels =
                item->area == Area::calibration ? meter_shape.calibration_channels() : meter_shape.parameter_channels();
            step.reason = item->channel > channels ? QStringLiteral("в приборе нет канала %1").arg(item->channel)
                                                   : QStringLiteral("в приборе нет этой настройки");
        } else if (item->link_setting &&
                   !(e.key.endsWith(QLatin1String("/address")) ? options.address : options.baud)) {
            // options.address governs a key ending in "/address", options.baud every other link
            // setting.
            step.status = Status::refused;
            step.reason = QStringLiteral("адрес и скорость обмена записываются только по отдельному указанию");
        } else if (item->link_setting && planned_link_setting) {
            step.status = Status::refused;
            step.reason = QStringLiteral("после записи «%1» прибор отвечает по новым настройкам связи")
                              .arg(planned_link_setting->caption);
        } else {
            step.status = Status::write;
            if (item->link_setting)
                planned_link_setting = item;
        }
        // An entry without a rank goes after all ranked ones: with 120 items the ranks are 0 to
        // 119, and it gets 120.
        ordered.emplace_back(at == order.constEnd() ? int(order.size()) : *at, std::move(step));
    }
    // Has to be stable so that entries without a rank, which all share one number, keep the file's
    // order.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (auto &[rank, step] : ordered)
        plan.steps.push_back(std::move(step));

    // Choosing parts lifts this refusal, while `only` alone does not. Entries refused one by one
    // above stay refused either way.
    if (!plan.foreign.isEmpty() && options.parts.isEmpty()) {
        plan.refused = true;
        plan.refusal = QStringLiteral("Файл записан с прибора другого исполнения (%1). Укажите, какие части "
                                      "конфигурации применить.")
                           .arg(plan.foreign.join(QStringLiteral("; ")));
    }
    return plan;
}

// After a stop the loop runs on, but only to mark the remaining planned steps not_written. Steps
// with any other status keep it.
WriteResult execute(const Plan &plan, const Progress &progress, const CancelToken &cancel)
{
    // write_words() and read_words() are given no token, so this scope must live until the last of
    // them has returned.
    const reg::ScopedCancel cancel_scope(cancel);
    WriteResult result;
    result.steps = plan.steps;
    // The refused plan's steps may still say Status::write, so this return is what keeps them from
    // being sent.
    if (plan.refused) {
        result.stopped = plan.refusal;
        return result;
    }
    const int total = plan.to_write();
    int done = 0;
    bool stop = false;
    for (Step &step : result.steps) {
        if (step.status != Status::write)
            continue;
        if (stop) {
            step.status = Status::not_written;
            continue;
        }
        // Nothing has been sent for this entry yet, so it is not_written rather than unknown.
        if (cancel.cancelled()) {
            result.cancelled = true;
            result.stopped = QStringLiteral("Запись прервана перед «%1»").arg(place_of(step.entry));
            step.status = Status::not_written;
            stop = true;
            continue;
        }
        if (progress)
            progress(done, total, place_of(step.entry));
        // Not null for a plan from make_plan(), which refuses unknown keys; a plan put together by
        // other means must keep to that.
        const Item &item = *find_item(step.entry.key);
        const WriteOutcome sent = write_words(item, step.entry.words);
        if (sent == WriteOutcome::rejected) {
            step.status = Status::failed;
            step.reason = QStringLiteral("значение не может быть записано");
        } else if (sent != WriteOutcome::sent) {
            // Sent, but no answer came: the meter may have taken it.
            step.status = Status::unknown;
            step.reason = QStringLiteral("прибор не подтвердил запись");
        } else if (item.link_setting) {
            // The meter now answers at its new address or rate only.
            step.status = Status::written;
            step.reason = QStringLiteral("без проверки: прибор отвечает по новым настройкам связи");
        } else if (const auto back = read_words(item); !back) {
            step.status = Status::unknown;
            step.reason = QStringLiteral("записано, но не прочитано обратно");
        } else if (*back != step.entry.words) {
            // Compared word for word: if the meter rounds or limits a value, the step fails and
            // the reason shows what it holds instead.
            step.status = Status::failed;
            step.reason = QStringLiteral("прибор хранит «%1»").arg(text_of(item, *back));
        } else {
            step.status = Status::written;
        }
        // Counts attempts, failed ones included. A write that fails on the third of ten entries
        // ends with progress at 3 of 10.
        ++done;
        const bool stopped_here = step.status == Status::failed || step.status == Status::unknown;
        // A cancel that arrives while a step succeeds is left for the check before the next entry;
        // after the last entry it changes nothing, and the write counts as complete.
        if (stopped_here && cancel.cancelled()) {
            // The cancel cut the register layer's attempts short.
            result.cancelled = true;
            step.reason = QStringLiteral("запись прервана");
        }
        // Comes after the cancel check because `stopped` quotes the reason, which that check may
        // have replaced.
        if (stopped_here) {
            stop = true;
            result.stopped = QStringLiteral("Запись остановлена на «%1»: %2").arg(place_of(step.entry), step.reason);
        }
    }
    if (progress)
        progress(done, total, QString());
    // Speaks of planned writes only: refused and skipped entries do not count against it, and a
    // plan with nothing to write is complete.
    result.complete = !stop;
    return result;
}

}  // namespace meter_config
