// Archive records: decoding recorded answer buffers into lines, the display
// forms, the request keys and record counts of a read, and CSV files.

#include "archive_csv.h"
#include "archive_records.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

// Builds a response buffer: address, function 65, then record fields.
class Buf {
public:
    // The buffer starts all zero, so a case sets just the fields it is about. 67 bytes fit the
    // interval record exactly: its last field, the flags at offset 63, ends in byte 66. The
    // free-interval cases pass 51 in the same way, their last flags being at offset 47.
    explicit Buf(size_t size = 67) : b_(size, 0)
    {
        b_[0] = 1;
        b_[1] = 0x41;
    }
    // `at` counts from the byte after the function code, so offset 1 lands in b_[3] and b_[4],
    // high byte first. The offset is not checked against the size: at + 3 has to stay below it.
    // Returning *this lets a case chain its fields.
    Buf &u16(int at, uint16_t v)
    {
        b_[2 + at] = uint8_t(v >> 8);
        b_[3 + at] = uint8_t(v);
        return *this;
    }
    // High word first, so the four bytes run from the most significant down: 1672531200 is
    // 0x63B0CD00 and is stored as 63 B0 CD 00.
    Buf &u32(int at, uint32_t v)
    {
        u16(at, uint16_t(v >> 16));
        return u16(at + 2, uint16_t(v));
    }
    // Stores the bit pattern of the float, not its rounded number: 0.5f goes in as 0x3F000000.
    // memcpy copies the bits without breaking the aliasing rules, as a pointer cast would.
    Buf &f32(int at, float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return u32(at, v);
    }
    // The reference points into the builder, which in a chain such as Buf().u16(5, 1).bytes() is a
    // temporary. It lives to the end of the full expression, long enough for the case to copy the
    // vector, so the result must not be bound to a reference that outlives the statement.
    const std::vector<uint8_t> &bytes() const { return b_; }

private:
    std::vector<uint8_t> b_;
};

// An empty or unreadable record repeats one message in all its columns, so the expected row is n
// copies of the same text.
QStringList texts(const char *text, int n)
{
    QStringList r;
    for (int i = 0; i < n; ++i)
        r << QString::fromUtf8(text);
    return r;
}

QStringList cells(std::initializer_list<const char *> l)
{
    QStringList r;
    for (const char *s : l)
        r << QString::fromUtf8(s);
    return r;
}

const char *const no_record = "Архивная запись отсутствует";

// `cells` is the whole expected row, record number first. `saved` is the flag a line carries
// beside its text, and it can't be told from the text: an empty hourly slot and an empty
// free-interval slot read the same but differ in it.
struct DecodeCase {
    const char *name;
    int archive;
    std::vector<uint8_t> buffer;
    QStringList cells;
    bool saved;
};

std::vector<DecodeCase> decode_cases()
{
    // In the interval record channel c starts at 9 + 14 (c - 1): two floats, a u32 of seconds at
    // +8 and the flags at +12. Channel 2 thus has its seconds at 31 and channel 4 its flags at 63.
    // 360000 s must read 100:00:00, since hours are not wrapped into days.
    std::vector<DecodeCase> c;
    // Interval totals: time, flags, then per channel volumes, failure time, flags.
    c.push_back({"hourly record", 0,
                 Buf()
                     .u32(1, 1672531200)
                     .u16(5, 5)
                     .u16(7, 0)
                     .f32(9, 0.1f)
                     .f32(13, 0.5f)
                     .u32(17, 360000)
                     .u16(21, 2)
                     .f32(23, 1024.0f)
                     .u32(31, 61)
                     .f32(51, -2.25f)
                     .u16(63, 0xFFFF)
                     .bytes(),
                 cells({"7",
                        "01/01/23 00:00:00",
                        "0b101",
                        "0b0",
                        "0.10000000149011612",
                        "0.5",
                        "100:00:00",
                        "0b10",
                        "1024.0",
                        "0.0",
                        "00:01:01",
                        "0b0",
                        "0.0",
                        "0.0",
                        "00:00:00",
                        "0b0",
                        "-2.25",
                        "0.0",
                        "00:00:00",
                        "0b1111111111111111"}),
                 true});
    // 20 cells are the 4 common columns plus 4 for each of the 4 channels.
    c.push_back(
        {"interval empty marker 0x31910000", 1, Buf().u32(1, 0x31910000u).bytes(), texts(no_record, 20), false});
    // The second marker value counts as empty here even though the flags of channel 4 are set.
    c.push_back({"interval empty marker 0x90510000", 2, Buf().u32(1, 0x90510000u).u16(63, 1).bytes(),
                 texts(no_record, 20), false});
    // The first marker is also a possible time: 0x31910000 is 831586304 s, or 08/05/96 20:11:44.
    // Non-zero flags in channel 1 tip the decision, so the line is decoded and saved in place of
    // the empty text.
    c.push_back({"marker time with channel 1 flags is a record", 0, Buf().u32(1, 0x31910000u).u16(21, 4).bytes(),
                 cells({"7",        "08/05/96 20:11:44",
                        "0b0",      "0b0",
                        "0.0",      "0.0",
                        "00:00:00", "0b100",
                        "0.0",      "0.0",
                        "00:00:00", "0b0",
                        "0.0",      "0.0",
                        "00:00:00", "0b0",
                        "0.0",      "0.0",
                        "00:00:00", "0b0"}),
                 true});
    // Free interval: per channel forward, reverse, flags at 9 + 10 (c - 1).
    c.push_back({"free-interval record", 3,
                 Buf(51).u32(1, 1672531200).u16(5, 1).f32(9, 3.0f).f32(13, 0.25f).u16(17, 3).f32(19, 1e-3f).bytes(),
                 cells({"7", "01/01/23 00:00:00", "0b1", "0b0", "3.0", "0.25", "0b11", "0.0010000000474974513", "0.0",
                        "0b0", "0.0", "0.0", "0b0", "0.0", "0.0", "0b0"}),
                 true});
    // Unlike the other empty slots in this table, this one has `saved` true. The row has 16 cells:
    // 4 common columns and 3 for each of the 4 channels.
    c.push_back(
        {"free-interval empty slot is saved", 3, Buf(51).u32(1, 0x31910000u).bytes(), texts(no_record, 16), true});
    // Dose: start, end, third u32, set dose, measured dose, doser index.
    c.push_back({"dose across midnight", 5,
                 Buf().u32(1, 1672617540).u32(5, 1672617660).f32(13, 0.1f).f32(17, 1.2345675f).u16(21, 1).bytes(),
                 cells({"7", "2", "01/01/23 23:59:00", "02/01/23 00:01:00", "00:02:00", "0.1", "1.234568"}), true});
    // 93784 s is 26 h 3 min 4 s: the duration goes on past 24 hours while the end time moves to
    // the next date. The doser cell is the stored index plus one, so index 0 shows as 1 here and
    // index 1 as 2 in the case above.
    c.push_back({"dose longer than a day", 4,
                 Buf().u32(1, 1672531200).u32(5, 1672531200 + 93784).f32(13, 2.0f).f32(17, 2.0f).bytes(),
                 cells({"7", "1", "01/01/23 00:00:00", "02/01/23 02:03:04", "26:03:04", "2.0", "2.0"}), true});
    // From here each dose case puts an empty value into one field, and that field alone must make
    // the whole record empty. The set dose of 1.0 shows that a plausible value elsewhere does not
    // rescue it.
    c.push_back(
        {"dose empty: end time", 4, Buf().u32(5, 0x31910000u).f32(13, 1.0f).bytes(), texts(no_record, 7), false});
    c.push_back(
        {"dose empty: third field", 4, Buf().u32(9, 0x31910000u).f32(13, 1.0f).bytes(), texts(no_record, 7), false});
    // For the float fields the marker is compared as a number, not as a bit pattern: 831586304.0
    // is the value of 0x31910000, and a float holds it exactly.
    c.push_back({"dose empty: set dose", 4, Buf().f32(13, 831586304.0f).bytes(), texts(no_record, 7), false});
    c.push_back({"dose empty: measured dose", 4, Buf().f32(17, 255.0f).bytes(), texts(no_record, 7), false});
    c.push_back({"dose empty: index", 4, Buf().u16(21, 255).bytes(), texts(no_record, 7), false});
    // Events: first time, second time, kind, number. НС logs show the second time first.
    const uint32_t t1 = 1672617660, t2 = 1672617540;
    // t1 is the later moment, 02/01/23 00:01:00, and t2 the earlier, 01/01/23 23:59:00. The buffer
    // holds the later one at offset 1, so a decoder that kept the stored order would show the
    // columns swapped.
    c.push_back({"НС with a known number", 8, Buf().u32(1, t1).u32(5, t2).u16(9, 2).u16(11, 4).bytes(),
                 cells({"7", "01/01/23 23:59:00", "02/01/23 00:01:00", "нет УЗС в канале"}), true});
    // Number 4 has a description under kind 2, as the case above shows; kind 3 ignores the number
    // and gives its own text.
    c.push_back({"НС power loss", 9, Buf().u32(1, t1).u32(5, t2).u16(9, 3).u16(11, 4).bytes(),
                 cells({"7", "01/01/23 23:59:00", "02/01/23 00:01:00", "пропажа питания"}), true});
    // A number without a description falls back to a word for the kind: kind 1 here, kind 2 in the
    // next case.
    c.push_back({"НС failure without description", 10, Buf().u32(1, t1).u32(5, t2).u16(9, 1).u16(11, 20).bytes(),
                 cells({"7", "01/01/23 23:59:00", "02/01/23 00:01:00", "отказ"}), true});
    c.push_back({"НС situation without description", 11, Buf().u32(1, t1).u32(5, t2).u16(9, 2).u16(11, 33).bytes(),
                 cells({"7", "01/01/23 23:59:00", "02/01/23 00:01:00", "нештатная ситуация"}), true});
    // Same kind and number as the first НС case, but a zero at offset 1 replaces the description
    // with a dash. The zero itself is still shown as the epoch date.
    c.push_back({"НС not cleared", 8, Buf().u32(1, 0).u32(5, t2).u16(9, 2).u16(11, 4).bytes(),
                 cells({"7", "01/01/23 23:59:00", "01/01/70 00:00:00", "-"}), true});
    // Archive 12 reads the number through a table of its own, which is why it is tested apart from
    // archives 8 to 11.
    c.push_back(
        {"discrete-output НС", 12, Buf().u32(1, t1).u32(5, t2).u16(9, 2).u16(11, 12).bytes(),
         cells({"7", "01/01/23 23:59:00", "02/01/23 00:01:00", "ошибка токового выхода 2 - больше верхнего порога"}),
         true});
    c.push_back({"discrete output 3", 12, Buf().u32(1, t1).u32(5, t2).u16(9, 2).u16(11, 3).bytes(),
                 cells({"7", "01/01/23 23:59:00", "02/01/23 00:01:00", "ошибка на дискретном выходе 3"}), true});
    // Both times are good here, yet kind 255 alone empties the record. The next two cases do the
    // same with a marker in either time.
    c.push_back({"НС empty: kind", 8, Buf().u32(1, t1).u32(5, t2).u16(9, 255).bytes(), texts(no_record, 4), false});
    c.push_back({"НС empty: first time", 12, Buf().u32(1, 0x31910000u).u32(5, t2).u16(9, 2).bytes(),
                 texts(no_record, 4), false});
    c.push_back({"НС empty: second time", 9, Buf().u32(1, t1).u32(5, 0x31910000u).u16(9, 2).bytes(),
                 texts(no_record, 4), false});
    // The failure log shows the first time first.
    c.push_back({"failure", 13, Buf().u32(1, t2).u32(5, t1).u16(9, 1).u16(11, 2).bytes(),
                 cells({"7", "01/01/23 23:59:00", "02/01/23 00:01:00", "сбой fram"}), true});
    // The zero at offset 1 gives a dash as in the НС logs, but its epoch date now stands in the
    // first time column because this log keeps the stored order.
    c.push_back({"failure not cleared", 13, Buf().u32(1, 0).u32(5, t1).u16(9, 1).u16(11, 2).bytes(),
                 cells({"7", "01/01/70 00:00:00", "02/01/23 00:01:00", "-"}), true});
    // An unknown number is handled as a bad answer, not as an empty slot: a different message
    // fills all four cells, and the line is not saved.
    c.push_back({"failure number outside 0-3", 13, Buf().u32(1, t2).u32(5, t1).u16(9, 1).u16(11, 4).bytes(),
                 texts("Длина ответа не соответствует запросу", 4), false});
    c.push_back({"failure empty", 13, Buf().u32(1, 0x31910000u).bytes(), texts(no_record, 4), false});
    // The record is short: the time at offset 1 and the mode at offset 5, where 1 reads as
    // "Сервис". Either field can mark it empty, as the next two cases show.
    c.push_back(
        {"mode change", 14, Buf().u32(1, t2).u16(5, 1).bytes(), cells({"7", "01/01/23 23:59:00", "Сервис"}), true});
    c.push_back({"mode change empty: mode", 14, Buf().u32(1, t2).u16(5, 255).bytes(), texts(no_record, 3), false});
    c.push_back({"mode change empty: time", 14, Buf().u32(1, 0x31910000u).bytes(), texts(no_record, 3), false});
    return c;
}

// The third argument, 7, is the record number that must come back as the first cell of a decoded
// line. The width is checked against cell_count as well, so a case with a wrong expected row can't
// hide a mismatch between the decoder and the column count.
TEST(ArchiveDecode, RecordedBuffers)
{
    for (const DecodeCase &c : decode_cases()) {
        SCOPED_TRACE(c.name);
        const archive::Line line = archive::decode_line(c.archive, c.buffer, 7);
        EXPECT_EQ(line.cells, c.cells);
        EXPECT_EQ(line.saved, c.saved);
        EXPECT_EQ(line.cells.size(), archive::cell_count(archive::kind_of(c.archive)));
    }
}

// A short or empty buffer reads as zeros past its end.
TEST(ArchiveDecode, ShortBuffersReadAsZeros)
{
    // Going through all archives with no bytes at all exercises the reads at each kind's offsets.
    // Just the width of the row is checked, not its text.
    const std::vector<uint8_t> none;
    for (int a = 0; a < archive::archive_count; ++a) {
        SCOPED_TRACE(a);
        EXPECT_EQ(archive::decode_line(a, none, 1).cells.size(), archive::cell_count(archive::kind_of(a)));
    }
}

TEST(ArchiveDecode, DisplayForms)
{
    struct Case {
        double value;
        const char *text;
    };
    // The values sit on both sides of the switch to exponent form: 0.0001 stays plain and 1e-05
    // does not, sixteen digits stay plain and 1e+16 does not. Whole numbers keep ".0", and
    // exponents have at least two digits.
    for (const Case &c : {Case{0.10000000149011612, "0.10000000149011612"}, Case{1e-05, "1e-05"}, Case{1e+16, "1e+16"},
                          Case{5.0, "5.0"}, Case{0.0001, "0.0001"}, Case{1234567890123456.0, "1234567890123456.0"},
                          Case{-2.5e-7, "-2.5e-07"}, Case{1.5e300, "1.5e+300"}, Case{HUGE_VAL, "inf"},
                          Case{-HUGE_VAL, "-inf"}, Case{NAN, "nan"}}) {
        EXPECT_EQ(archive::shortest_text(c.value), QString::fromLatin1(c.text)) << c.text;
    }
    // The float is widened to double before it is written, so the text shows the digits of the
    // nearest float to 0.1 and not "0.1".
    EXPECT_EQ(archive::volume_text(0.1f), QStringLiteral("0.10000000149011612"));
    struct Dose {
        float value;
        const char *text;
    };
    // Doses are rounded to six decimals first: 2.5e-7 becomes 0.0, while 1e-5 survives and takes
    // the exponent form. The float nearest 123456.789 is 123456.7890625, which becomes
    // 123456.789062.
    for (const Dose &d : {Dose{0.1f, "0.1"}, Dose{1.2345675f, "1.234568"}, Dose{2.5e-7f, "0.0"}, Dose{1e-5f, "1e-05"},
                          Dose{123456.789f, "123456.789062"}}) {
        EXPECT_EQ(archive::dose_text(d.value), QString::fromLatin1(d.text)) << d.text;
    }
    EXPECT_EQ(archive::flags_text(0), QStringLiteral("0b0"));
    EXPECT_EQ(archive::flags_text(5), QStringLiteral("0b101"));
    EXPECT_EQ(archive::dosing_time(1672617540, 1672617660), QStringLiteral("00:02:00"));
}

// Builds the time as UTC, so the expected counts and keys do not depend on the time zone of the
// machine. tm counts years from 1900 and months from 0, hence the two subtractions.
int64_t t(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return static_cast<int64_t>(timegm(&tm));
}

TEST(ArchiveRead, RecordCounts)
{
    // `period` is in seconds and is set just for the free-interval archive: 3600 s at 360 s give
    // 10 records.
    struct Case {
        const char *name;
        int archive;
        int64_t from, to, period, count;
    };
    const Case cases[] = {
        {"hourly 00:00-03:00", 0, t(2023, 1, 1), t(2023, 1, 1, 3), 0, 3},
        {"hourly From = To", 0, t(2023, 1, 1), t(2023, 1, 1), 0, 1},
        {"hourly shorter than a step", 0, t(2023, 1, 1), t(2023, 1, 1, 0, 59, 59), 0, 1},
        {"hourly a year", 0, t(2023, 1, 1), t(2024, 1, 1), 0, 8760},
        {"daily", 1, t(2023, 1, 1), t(2023, 1, 31, 23), 0, 30},
        {"monthly 59 days: January and February", 2, t(2023, 1, 1), t(2023, 3, 1), 0, 2},
        {"monthly just short of a month", 2, t(2023, 1, 31), t(2023, 2, 27), 0, 1},
        {"monthly from 31/01 to 30/04", 2, t(2023, 1, 31), t(2023, 4, 30), 0, 3},
        {"free interval", 3, t(2023, 1, 1), t(2023, 1, 1, 1), 360, 10},
    };
    // Fixed steps are counted by whole division with a minimum of one: 10800 / 3600 is 3, and 3599
    // / 3600 gives 0 but counts as 1. Months follow the calendar, so 31/01 to 30/04 is three
    // although April has no 31st.
    for (const Case &c : cases)
        EXPECT_EQ(archive::date_record_count(c.archive, c.from, c.to, c.period), c.count) << c.name;
}

TEST(ArchiveRead, MonthlyKeysNeverDrift)
{
    const int64_t from = t(2023, 1, 31);
    const int64_t expected[] = {t(2023, 1, 31), t(2023, 2, 28), t(2023, 3, 31), t(2023, 4, 30), t(2023, 5, 31)};
    // Each time is worked out from `from` and k, not from the time before it. Stepping from 28/02
    // would give 28/03 and lose the 31st for good.
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(archive::record_time(2, from, k, 0), expected[k]) << k;
    // The day is cut to the length of the target month, 29 in a leap February, and the time of day
    // is kept.
    EXPECT_EQ(archive::add_months(t(2024, 1, 31, 13, 5, 7), 1), t(2024, 2, 29, 13, 5, 7));
    EXPECT_EQ(archive::add_months(t(2023, 11, 30), 3), t(2024, 2, 29));
    // Key bytes: second, minute, hour, day, month, two-digit year.
    const auto key = archive::date_key(t(2023, 2, 28, 13, 45, 6));
    // The bytes are plain binary numbers, not BCD: minute 45 is stored as 45. The month counts
    // from 1, and 2023 becomes 23.
    EXPECT_EQ((std::vector<int>(key.begin(), key.end())), (std::vector<int>{6, 45, 13, 28, 2, 23}));
}

// --- CSV -----------------------------------------------------------------------

TEST(ArchiveCsv, BytesOfEachKind)
{
    struct Case {
        archive::Kind kind;
        const char *header;
    };
    const Case cases[] = {
        {archive::Kind::interval,
         "№ записи;Дата/Время;Флаги общих НС;Флаги отказов;Vplus(1k). м3;Vminus(1k). м3;Тотк(1k);Флаги НС(1k);"
         "Vplus(2k). м3;Vminus(2k). м3;Тотк(2k);Флаги НС(2k);Vplus(3k). м3;Vminus(3k). м3;Тотк(3k);Флаги НС(3k);"
         "Vplus(4k). м3;Vminus(4k). м3;Тотк(4k);Флаги НС(4k)\r\n"},
        {archive::Kind::free_interval,
         "№ записи;Дата/Время;Флаги общих НС;Флаги отказов;Vplus(1k). м3;Vminus(1k). м3;Флаги НС(1k);"
         "Vplus(2k). м3;Vminus(2k). м3;Флаги НС(2k);Vplus(3k). м3;Vminus(3k). м3;Флаги НС(3k);"
         "Vplus(4k). м3;Vminus(4k). м3;Флаги НС(4k)\r\n"},
        {archive::Kind::dose,
         "№ записи;Индекс дозатора;Время старта дозирования;Время окончания дозирования;Время дозирования;"
         "Значение заданной дозы, м3;Значение измеренной дозы, м3\r\n"},
        {archive::Kind::ns_event, "№ записи;Время начала НС;Время снятия НС;Номер НС\r\n"},
        {archive::Kind::failure_event, "№ записи;Время начала отказа;Время снятия отказа;Отказ\r\n"},
        {archive::Kind::mode_change, "№ записи;Время смены;Режим\r\n"},
    };
    // With no lines the result is the header alone, ended by CR LF. The number of headings has to
    // match the cells of a decoded line: 20, 16, 7, 4, 4 and 3 in this order.
    for (const Case &c : cases)
        EXPECT_EQ(archive::csv_bytes(archive::file_header(c.kind), {}), QByteArray(c.header));

    // Lines follow the header; numbering skips the unsaved empty slots.
    const std::vector<QStringList> lines{cells({"1", "01/01/23 23:59:00", "Сервис"}),
                                         cells({"3", "02/01/23 00:01:00", "Тест"})};
    EXPECT_EQ(archive::csv_bytes(archive::file_header(archive::Kind::mode_change), lines),
              QByteArray("№ записи;Время смены;Режим\r\n1;01/01/23 23:59:00;Сервис\r\n3;02/01/23 00:01:00;Тест\r\n"));
    // No byte-order mark; quoting only where a field needs it.
    EXPECT_EQ(archive::csv_bytes({QStringLiteral("a;b"), QStringLiteral("say \"hi\""), QStringLiteral("x\r\ny"),
                                  QStringLiteral("plain")},
                                 {}),
              QByteArray("\"a;b\";\"say \"\"hi\"\"\";\"x\r\ny\";plain\r\n"));
}

// A file that can't be opened gives a marker text, so a missing file is not mistaken for an empty
// one.
QByteArray file_bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST(ArchiveCsv, SaveReplacesTheWholeFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.csv"));
    const QStringList header{QStringLiteral("h")};
    // The first save is longer than the second. If the second wrote over the first without
    // dropping its tail, the old lines would still be there after the header.
    ASSERT_TRUE(archive::save_csv(path, header, {{QStringLiteral("1")}, {QStringLiteral("2")}}));
    ASSERT_TRUE(archive::save_csv(path, header, {}));
    EXPECT_EQ(file_bytes(path), QByteArray("h\r\n"));
    // Nothing else is left in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("a.csv")});
}

TEST(ArchiveCsv, FailedSaveKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.csv"));
    ASSERT_TRUE(archive::save_csv(path, {QStringLiteral("old")}, {}));
    // No such folder.
    EXPECT_FALSE(archive::save_csv(dir.filePath(QStringLiteral("none/a.csv")), {QStringLiteral("h")}, {}));
    // A folder the program may not write to (root writes anywhere: act as nobody).
    ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0555), 0);
    // Read before the switch below, because afterwards geteuid no longer tells whether root has to
    // be restored.
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        ASSERT_EQ(::seteuid(65534), 0);
    }
    // When the folder's owner runs this, old.csv itself may still be writable; what mode 0555
    // denies is creating or renaming a file beside it. The result is kept in a variable so that
    // identity and permissions are put back before anything is checked.
    const bool saved = archive::save_csv(path, {QStringLiteral("new")}, {});
    if (as_root) {
        // Comes before the chmod: user 65534 does not own the folder and could not change its
        // mode. The write permission is then needed to delete the temporary folder.
        ASSERT_EQ(::seteuid(0), 0);
    }
    ::chmod(dir.path().toLocal8Bit().constData(), 0700);
    EXPECT_FALSE(saved);
    EXPECT_EQ(file_bytes(path), QByteArray("old\r\n"));
}

}  // namespace
