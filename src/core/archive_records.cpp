/*
 * Decodes the meter's archive answers into lines of text cells and does the date arithmetic for
 * reading archives by time. decode_line copies an answer into a zero-padded Record, picks the
 * layout by kind_of, and gives the cells of one line; an empty slot gives the same number of
 * cells, filled with a placeholder. The offsets in the layouts count from the third byte of the
 * answer. Volumes and doses become text through shortest_text. Counting monthly records and timing
 * them share add_months, so the two agree on where a month ends.
 */
#include "archive_records.h"

#include "text_values.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace archive {

namespace {

// Field readers over a zero-padded copy of the record area.
struct Record {
    // Holds a 67-byte answer without its two leading bytes. Whatever a shorter answer lacks reads
    // as zero, and the furthest offset used, the flags of channel 4 in an interval record, ends
    // exactly at byte 64.
    std::array<uint8_t, 65> b{};
    explicit Record(std::span<const uint8_t> response)
    {
        if (response.size() > 2) {
            const size_t n = std::min(response.size() - 2, b.size());
            std::memcpy(b.data(), response.data() + 2, n);
        }
    }
    // The high byte comes first, and in u32 the high word: bytes 3F 80 00 00 give 0x3F800000,
    // which f32 reinterprets as 1.0.
    uint16_t u16(int at) const { return static_cast<uint16_t>((b[at] << 8) | b[at + 1]); }
    uint32_t u32(int at) const { return (uint32_t(u16(at)) << 16) | u16(at + 2); }
    float f32(int at) const { return std::bit_cast<float>(u32(at)); }
};

bool is_empty_time(uint32_t t)
{
    // Serves the totals records alone; dose, event and mode lines compare with empty_time only.
    return t == empty_time || t == empty_time_other;
}

QString time_text(uint32_t t)
{
    return unix_to_datetime_text(static_cast<int64_t>(t));
}

QStringList repeated(const QString &text, int n)
{
    QStringList r;
    r.reserve(n);
    for (int i = 0; i < n; ++i)
        r << text;
    return r;
}

QStringList totals_headings(bool with_failure_time, bool for_file)
{
    // The table and file headings differ in this one character: "Vplus(1k), м3" in the table,
    // "Vplus(1k). м3" in the file.
    const QString comma = for_file ? QStringLiteral(".") : QStringLiteral(",");
    QStringList h{QStringLiteral("№ записи"), QStringLiteral("Дата/Время"), QStringLiteral("Флаги общих НС"),
                  QStringLiteral("Флаги отказов")};
    for (int c = 1; c <= 4; ++c) {
        const QString k = QString::number(c);
        h << QStringLiteral("Vplus(%1k)%2 м3").arg(k, comma) << QStringLiteral("Vminus(%1k)%2 м3").arg(k, comma);
        if (with_failure_time)
            h << QStringLiteral("Тотк(%1k)").arg(k);
        h << QStringLiteral("Флаги НС(%1k)").arg(k);
    }
    return h;
}

const QStringList dose_headings{QStringLiteral("№ записи"),
                                QStringLiteral("Индекс дозатора"),
                                QStringLiteral("Время старта дозирования"),
                                QStringLiteral("Время окончания дозирования"),
                                QStringLiteral("Время дозирования"),
                                QStringLiteral("Значение заданной дозы, м3"),
                                QStringLiteral("Значение измеренной дозы, м3")};
const QStringList ns_headings{QStringLiteral("№ записи"), QStringLiteral("Время начала НС"),
                              QStringLiteral("Время снятия НС"), QStringLiteral("Номер НС")};
const QStringList failure_headings{QStringLiteral("№ записи"), QStringLiteral("Время начала отказа"),
                                   QStringLiteral("Время снятия отказа"), QStringLiteral("Отказ")};
const QStringList mode_headings{QStringLiteral("№ записи"), QStringLiteral("Время смены"), QStringLiteral("Режим")};

Line totals_line(const Record &r, bool free, int line_number)
{
    // A channel block is two 4-byte floats, a 4-byte duration that free-interval records lack, and
    // 2 bytes of flags: 14 or 10 bytes. Four leading cells and four or three per channel make 20
    // or 16.
    const int cells = free ? 16 : 20;
    const int stride = free ? 10 : 14;
    const int flags_at = free ? 8 : 12;  // channel НС flags within a channel block
    // Empty: a marker time and no НС flags on channels 1-3.
    if (is_empty_time(r.u32(1)) && r.u16(9 + flags_at) == 0 && r.u16(9 + stride + flags_at) == 0 &&
        r.u16(9 + 2 * stride + flags_at) == 0)
        return {repeated(no_record_text, cells), free};
    QStringList c{QString::number(line_number), time_text(r.u32(1)), flags_text(r.u16(5)), flags_text(r.u16(7))};
    for (int ch = 0; ch < 4; ++ch) {
        const int at = 9 + stride * ch;
        c << volume_text(r.f32(at)) << volume_text(r.f32(at + 4));
        if (!free)
            c << convert_to_hours(r.u32(at + 8));
        c << flags_text(r.u16(at + flags_at));
    }
    return {c, true};
}

Line dose_line(const Record &r, int line_number)
{
    const uint32_t start = r.u32(1), end = r.u32(5), third = r.u32(9);
    const float set = r.f32(13), measured = r.f32(17);
    const uint16_t index = r.u16(21);
    if (end == empty_time || third == empty_time || double(set) == double(empty_time) || double(measured) == 255.0 ||
        index == 255)
        return {repeated(no_record_text, 7), false};
    // The stored index counts from zero, so 0 is shown as 1. The dosing time is worked out from
    // start and end; the third time serves only the test for an empty slot.
    return {{QString::number(line_number), QString::number(int(index) + 1), time_text(start), time_text(end),
             dosing_time(start, end), dose_text(set), dose_text(measured)},
            true};
}

QString ns_description(int archive, uint32_t first, uint16_t kind, uint16_t number)
{
    // The order of these tests decides the text. A zero first time wins over everything, archive
    // 12 looks at its own list alone, and kind 3 overrides the number. After that a number found
    // in the channel list wins over the kind: with kind 1, number 4 gives "нет УЗС в канале",
    // while 15, just past the list, gives "отказ".
    if (first == 0)
        return QStringLiteral("-");
    if (archive == 12)
        return number < ns_discrete().size() ? ns_discrete()[number] : QString();
    if (kind == 3)
        return QStringLiteral("пропажа питания");
    if (number < ns_channel().size())
        return ns_channel()[number];
    if (kind == 1)
        return QStringLiteral("отказ");
    if (kind == 2)
        return QStringLiteral("нештатная ситуация");
    return QString();
}

Line event_line(int archive, const Record &r, int line_number)
{
    const uint32_t first = r.u32(1), second = r.u32(5);
    const uint16_t kind = r.u16(9), number = r.u16(11);
    if (first == empty_time || second == empty_time || kind == 255)
        return {repeated(no_record_text, 4), false};
    // The failure log stores the start first and the clearing second, so its times are not
    // swapped. A zero start shows "-" whatever the number is; otherwise a number past the known
    // texts replaces the whole line with length_mismatch_text.
    if (archive == 13) {
        QString text;
        if (first == 0)
            text = QStringLiteral("-");
        else if (number < failure_texts().size())
            text = failure_texts()[number];
        else
            return {repeated(length_mismatch_text, 4), false};
        return {{QString::number(line_number), time_text(first), time_text(second), text}, true};
    }
    // НС logs: the second time is when the situation began, the first when it was cleared.
    return {{QString::number(line_number), time_text(second), time_text(first),
             ns_description(archive, first, kind, number)},
            true};
}

Line mode_line(const Record &r, int line_number)
{
    const uint32_t t = r.u32(1);
    const uint16_t mode = r.u16(5);
    if (t == empty_time || mode == 255)
        return {repeated(no_record_text, 3), false};
    // An unknown mode leaves its cell blank, but the line still counts as a record.
    const QString text = mode < mode_texts().size() ? mode_texts()[mode] : QString();
    return {{QString::number(line_number), time_text(t), text}, true};
}

int64_t floor_div(int64_t a, int64_t b)
{
    // C++ division rounds toward zero, which would put times before 1970 on the wrong day. For -1
    // and 86400 the quotient 0 is lowered to -1, and the time of day left over is 86399 instead of
    // a negative number.
    int64_t q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0)))
        --q;
    return q;
}

}  // namespace

Kind kind_of(int archive)
{
    // The upper limits must stay in ascending order, as each test relies on the ones before it: 5
    // passes the first two and is a dose archive. No number is refused; those above 13 are mode
    // changes.
    if (archive <= 2)
        return Kind::interval;
    if (archive == 3)
        return Kind::free_interval;
    if (archive <= 7)
        return Kind::dose;
    if (archive <= 12)
        return Kind::ns_event;
    if (archive == 13)
        return Kind::failure_event;
    return Kind::mode_change;
}

int response_size(int archive)
{
    // Two leading bytes and the record area: 49 bytes for the free-interval archive, 65 for the
    // others, of which dose, event and mode lines use only the beginning.
    return archive == 3 ? 51 : 67;
}

int cell_count(Kind kind)
{
    // The placeholder lines above carry their widths as plain numbers, so a heading added or
    // removed means changing those too.
    return table_headings(kind).size();
}

const QStringList &table_headings(Kind kind)
{
    static const QStringList interval = totals_headings(true, false);
    static const QStringList free = totals_headings(false, false);
    switch (kind) {
    case Kind::interval:
        return interval;
    case Kind::free_interval:
        return free;
    case Kind::dose:
        return dose_headings;
    case Kind::ns_event:
        return ns_headings;
    case Kind::failure_event:
        return failure_headings;
    case Kind::mode_change:
        break;
    }
    return mode_headings;
}

const QStringList &file_header(Kind kind)
{
    static const QStringList interval = totals_headings(true, true);
    static const QStringList free = totals_headings(false, true);
    if (kind == Kind::interval)
        return interval;
    if (kind == Kind::free_interval)
        return free;
    // Only the two totals kinds have headings of their own for files.
    return table_headings(kind);
}

Line decode_line(int archive, std::span<const uint8_t> response, int line_number)
{
    const Record r(response);
    switch (kind_of(archive)) {
    case Kind::interval:
        return totals_line(r, false, line_number);
    case Kind::free_interval:
        return totals_line(r, true, line_number);
    case Kind::dose:
        return dose_line(r, line_number);
    case Kind::ns_event:
    case Kind::failure_event:
        return event_line(archive, r, line_number);
    case Kind::mode_change:
        break;
    }
    return mode_line(r, line_number);
}

QString flags_text(uint16_t flags)
{
    // Leading zeros are not written: 5 gives 0b101 and 0 gives 0b0.
    return QStringLiteral("0b") + QString::number(flags, 2);
}

QString shortest_text(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // Shortest digits that read back to the same double, in scientific form.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const bool negative = sci[0] == '-';
    if (negative)
        sci.erase(0, 1);
    const size_t e = sci.find('e');
    std::string digits = sci.substr(0, e);
    // Without the point the digits and the exponent describe the value separately: 12.5 arrives as
    // 1.25e+01 and leaves digits 125 with exponent 1.
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exponent = std::stoi(sci.substr(e + 1));
    std::string out;
    // Exponents from -4 to 15 are written out in full. 0.0001 stays as it is, while 0.00001
    // becomes 1e-05 and 1e16 becomes 1e+16.
    if (exponent < -4 || exponent >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        char ex[16];
        std::snprintf(ex, sizeof ex, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += ex;
    } else if (exponent < 0) {
        // For 0.0025 the digits are 25 and the exponent -3, so two zeros go between the point and
        // the digits.
        out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else {
        const size_t int_len = static_cast<size_t>(exponent) + 1;
        // Whole numbers are filled up with zeros and keep one decimal: 1200 has digits 12 and
        // int_len 4, giving 1200.0. With more digits than int_len the point falls inside them, so
        // 125 and 2 give 12.5.
        if (digits.size() <= int_len)
            out = digits + std::string(int_len - digits.size(), '0') + ".0";
        else
            out = digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
    return QString::fromLatin1((negative ? "-" : "") + out);
}

QString volume_text(float value)
{
    // The digits are the shortest for the widened double, not for the float, so a stored 0.1 is
    // shown as 0.10000000149011612.
    return shortest_text(static_cast<double>(value));
}

QString dose_text(float value)
{
    const double v = static_cast<double>(value);
    if (!std::isfinite(v))
        return shortest_text(v);
    // Correctly rounded to 6 decimals from the exact binary value, then read back.
    char buf[400];
    // Reading the rounded text back removes the digits that widening added: a float 0.1 prints as
    // 0.100000, reads back as 0.1 and is shown so. The largest float has 39 digits before the
    // point, which the buffer holds easily.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    double rounded = 0;
    std::from_chars(buf, res.ptr, rounded);
    // A value that rounds to nothing keeps its sign: -0.0000001 is shown as -0.0.
    if (rounded == 0)
        rounded = std::signbit(v) ? -0.0 : 0.0;
    return shortest_text(rounded);
}

QString dosing_time(uint32_t start, uint32_t end)
{
    // Signed 64-bit values keep an earlier end negative, where uint32_t would wrap to a huge
    // duration. A difference of -85200 s becomes 1200 s below; a positive one is not reduced, even
    // beyond a day.
    int64_t d = static_cast<int64_t>(end) - static_cast<int64_t>(start);
    if (d < 0)  // an end before the start: its time of day after the start's
        d = ((d % 86400) + 86400) % 86400;
    return convert_to_hours(d);
}

const QStringList &ns_channel()
{
    // The position in the list is the number stored in the record, so entries must not be
    // reordered or removed from the middle.
    static const QStringList l{QStringLiteral("превышение максимальной частоты"),
                               QStringLiteral("превышение максимального расхода"),
                               QStringLiteral("выше верхнего порога"),
                               QStringLiteral("ниже нижнего порога"),
                               QStringLiteral("нет УЗС в канале"),
                               QStringLiteral("нет УЗС во 2 луче"),
                               QStringLiteral("нет УЗС в 3 луче"),
                               QStringLiteral("нет УЗС во 4 луче"),
                               QStringLiteral("ошибка оператора в канале"),
                               QStringLiteral("ошибка оператора в 2 луче"),
                               QStringLiteral("ошибка оператора в 3 луче"),
                               QStringLiteral("ошибка оператора в 4 луче"),
                               QStringLiteral("выше верхней уставки"),
                               QStringLiteral("ниже нижней уставки"),
                               QStringLiteral("идет набор времени инерции")};
    return l;
}

const QStringList &ns_discrete()
{
    // Numbers 0 to 8 are the discrete outputs and 9 to 12 the limits of the two current outputs,
    // again found by position.
    static const QStringList l = [] {
        QStringList r;
        for (int i = 0; i <= 8; ++i)
            r << QStringLiteral("ошибка на дискретном выходе %1").arg(i);
        r << QStringLiteral("ошибка токового выхода 1 - меньше нижнего порога")
          << QStringLiteral("ошибка токового выхода 1 - больше верхнего порога")
          << QStringLiteral("ошибка токового выхода 2 - меньше нижнего порога")
          << QStringLiteral("ошибка токового выхода 2 - больше верхнего порога");
        return r;
    }();
    return l;
}

const QStringList &failure_texts()
{
    static const QStringList l{QStringLiteral("сбой связи с первичником"), QStringLiteral("сбой часов"),
                               QStringLiteral("сбой fram"), QStringLiteral("сбой flash")};
    return l;
}

const QStringList &mode_texts()
{
    static const QStringList l{QStringLiteral("Работа"), QStringLiteral("Сервис"), QStringLiteral("Настройка"),
                               QStringLiteral("Тест")};
    return l;
}

int64_t add_months(int64_t t, int64_t months)
{
    const int64_t days = floor_div(t, 86400);
    const int64_t time_of_day = t - days * 86400;
    int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    // Counting months from year 0 turns the carry into one division. November 2023 plus 3 is 2023
    // * 12 + 10 + 3 = 24289, which splits into year 2024 and remainder 1, so February.
    const int64_t total = y * 12 + (m - 1) + months;
    const int64_t ny = floor_div(total, 12);
    const unsigned nm = static_cast<unsigned>(total - ny * 12) + 1;
    static constexpr unsigned month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (ny % 4 == 0 && ny % 100 != 0) || ny % 400 == 0;
    const unsigned last = nm == 2 && leap ? 29 : month_days[nm - 1];
    // A day the target month lacks becomes its last day: 31 January plus one month is 29 February
    // in 2024 and 28 February in 2023. The time of day is kept.
    return days_from_civil(ny, nm, std::min(d, last)) * 86400 + time_of_day;
}

int64_t date_record_count(int archive, int64_t from, int64_t to, int64_t period)
{
    // Only whole steps count, and a record starting at `to` is not among them: 10:00 to 13:00 in
    // the hourly archive gives 3, the records of 10, 11 and 12 o'clock.
    const int64_t d = to - from;
    int64_t n = 0;
    switch (kind_of(archive)) {
    case Kind::interval:
        if (archive == 0)
            n = d / 3600;
        else if (archive == 1)
            n = d / 86400;
        else
            // Whole calendar months from `from`, counted with the month-adding rule.
            while (add_months(from, n + 1) <= to)
                ++n;
        break;
    default:
        // A period of zero or less is never divided by; it ends up as a single record.
        n = period > 0 ? d / period : 0;
        break;
    }
    // A range shorter than one step, or one that runs backwards, still asks for one record.
    return n < 1 ? 1 : n;
}

int64_t record_time(int archive, int64_t from, int64_t k, int64_t period)
{
    switch (archive) {
    case 0:
        return from + 3600 * k;
    case 1:
        return from + 86400 * k;
    case 2:
        // All k months are added to `from` at once. From 31 January, k = 2 gives 31 March, whereas
        // two single steps through February would lose the 31st.
        return add_months(from, k);
    default:
        return from + period * k;
    }
}

std::array<uint8_t, 6> date_key(int64_t t)
{
    const int64_t days = floor_div(t, 86400);
    const int64_t rest = t - days * 86400;
    int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    // Seconds come first and the two-digit year last, as plain binary numbers: 5 March 2024
    // 14:07:09 gives 9, 7, 14, 5, 3, 24. The added 100 keeps the year within 0 to 99 even when it
    // is negative.
    return {static_cast<uint8_t>(rest % 60),   static_cast<uint8_t>(rest % 3600 / 60),
            static_cast<uint8_t>(rest / 3600), static_cast<uint8_t>(d),
            static_cast<uint8_t>(m),           static_cast<uint8_t>(((y % 100) + 100) % 100)};
}

}  // namespace archive
