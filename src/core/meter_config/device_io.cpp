/*
 * Moves one configuration item's raw words to and from the meter, picking the route by the item's
 * `via` and, for registers, by the access kind of its quantity. A two-word value has its high word
 * first in both directions, so reading and writing agree. Link and clock calls run under
 * reg::with_attempts, where 0 counts as success.
 */
#include "meter_config/device_io.h"

#include "config.h"
#include "device_link.h"
#include "maps/clock.h"
#include "meter_config/value_rules.h"
#include "register_map/runner.h"

#include <bit>
#include <cstdint>

namespace meter_config {

namespace {

// High word first: 0x00012345 becomes {0x0001, 0x2345}.
QVector<quint16> split(uint32_t v)
{
    return {quint16(v >> 16), quint16(v & 0xFFFF)};
}

}  // namespace

std::optional<QVector<quint16>> read_words(const Item &item)
{
    switch (item.via) {
    case Via::time_mode: {
        DeviceLink *link = device_link();
        uint16_t buf[1] = {0};
        if (link && reg::with_attempts([&] { return link->read_time_mode(buf); }) == 0)
            return QVector<quint16>{buf[0]};
        return std::nullopt;
    }
    case Via::switch_time: {
        int32_t seconds = 0;
        if (reg::with_attempts([&] { return device_clock::read_date(item.which, seconds); }) == 0)
            return split(uint32_t(seconds));
        return std::nullopt;
    }
    case Via::registers:
        break;
    }
    // `quantity` belongs to Via::registers alone, so it is dereferenced only once the other two
    // routes have returned.
    const regmap::Quantity &q = *item.quantity;
    const int ref = item.reference();
    if (!regmap::valid(q) || ref == 0)
        return std::nullopt;
    switch (q.access) {
    case regmap::Access::discrete:
    case regmap::Access::holding16:
        if (const auto r = reg::read_16(ref))
            return QVector<quint16>{quint16(*r)};
        return std::nullopt;
    case regmap::Access::holding32:
    case regmap::Access::entry:
        // The cast keeps the bit pattern, so a float entry stays raw words here and is not
        // converted to a number.
        if (const auto r = reg::read_discrete32(ref))
            return split(uint32_t(*r));
        return std::nullopt;
    default:
        return std::nullopt;  // input registers hold no settings
    }
}

WriteOutcome write_words(const Item &item, const QVector<quint16> &words)
{
    // The indexing of words[0] and words[1] below relies on this count check.
    if (words.size() != item.width() || range_problem(item, words))
        return WriteOutcome::rejected;
    switch (item.via) {
    case Via::time_mode: {
        DeviceLink *link = device_link();
        const uint16_t buf[1] = {words[0]};
        return link && reg::with_attempts([&] { return link->write_time_mode(buf); }) == 0 ? WriteOutcome::sent
                                                                                           : WriteOutcome::failed;
    }
    case Via::switch_time: {
        // Widened to unsigned before the shift, as a quint16 promotes to int and a high word from
        // 0x8000 up would not fit; {0xFFFF, 0xFFFF} gives -1.
        const int32_t seconds = int32_t(uint32_t(words[0]) << 16 | words[1]);
        return reg::with_attempts([&] { return device_clock::write_date(item.which, seconds); }) == 0
                   ? WriteOutcome::sent
                   : WriteOutcome::failed;
    }
    case Via::registers:
        break;
    }
    const regmap::Quantity &q = *item.quantity;
    const uint32_t both = words.size() == 2 ? uint32_t(words[0]) << 16 | words[1] : 0;
    switch (q.access) {
    case regmap::Access::discrete:
    case regmap::Access::holding16:
        return regmap::write_value(q, item.index, static_cast<long long>(words[0]));
    case regmap::Access::holding32:
        // Passed as signed: {0xFFFF, 0xFFFE} is sent as -2, not 4294967294.
        return regmap::write_value(q, item.index, static_cast<long long>(int32_t(both)));
    case regmap::Access::entry:
        // The float the words hold, widened exactly: it goes back as the same bits.
        return regmap::write_value(q, item.index, static_cast<double>(std::bit_cast<float>(both)));
    default:
        return WriteOutcome::rejected;
    }
}

}  // namespace meter_config
