// The meter configuration without a device: which settings a meter of a
// given shape has and in which order they are written, the file's checks,
// the comparison and the write plan.
#include "meter_config/catalogue.h"
#include "meter_config/file.h"
#include "meter_config/reader.h"
#include "meter_config/writer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>

#include <unistd.h>

#include <algorithm>

using namespace meter_config;

namespace {

// The channel and slot lists are indexed by number, so element 0 of sensor_type, scheme and
// slot_type is just a filler. The four channels differ on purpose in sensor or scheme, which gives
// each its own list of settings in the catalogue.
Shape four_channel_shape()
{
    Shape s;
    s.channels = 4;
    s.sensor_type = {0, 0, 1, 1, 1};  // channel 1 clamp-on, 2-4 wetted
    s.scheme = {0, 2, 3, 4, 5};       // V, diameter, chord, U-bend
    s.output_type = {3, 2, 2, 3, 0, 2, 2, 2, 2};
    s.slot_type = {0, 1, 2};
    return s;
}

// Keeps the catalogue's order, so comparing the result with a list checks the writing order as
// well as the choice of settings. The slash in a suffix such as "/1" matters: without it, keys
// ending in 11 or 21 would match too.
std::vector<int> references(const std::vector<Item> &items, const QString &prefix, const QString &suffix)
{
    std::vector<int> out;
    for (const Item &i : items)
        if (i.key.startsWith(prefix) && i.key.endsWith(suffix))
            out.push_back(i.reference());
    return out;
}

// The key must name a setting that find_item knows. make_entry adds the display text to the raw
// words, so the tests give the words and later compare the text, such as 0x41A0, 0 and "20.000".
Entry entry(const QString &key, QVector<quint16> words)
{
    const Item *item = find_item(key);
    EXPECT_NE(item, nullptr) << key.toStdString();
    return make_entry(*item, words);
}

// A small snapshot of a 4-channel multichannel meter: a few entries of each kind.
Snapshot small_snapshot()
{
    Snapshot s;
    s.program_version = QStringLiteral("test");
    s.meter.name = QStringLiteral("КЕТРАН \"ОЛМИ\"");
    s.meter.channels = 4;
    s.read_at = QDateTime::fromString(QStringLiteral("2026-12-16T06:00:00Z"), Qt::ISODate);
    // Tests below reach these entries by position: 1 is qvp, 2 kfilter, 3 range, 5 install_scheme,
    // 6 l and 7 ARU. Moving or inserting one changes what they test. A float takes two words, high
    // word first.
    s.entries = {
        entry(QStringLiteral("current_outputs/parameter/1"), {3}),
        entry(QStringLiteral("current_outputs/qvp/1"), {0x41A0, 0}),  // 20.0
        entry(QStringLiteral("current_outputs/kfilter/1"), {5}),
        entry(QStringLiteral("current_outputs/range/1"), {2}),
        entry(QStringLiteral("parameters/type_sensors/2"), {1}),
        entry(QStringLiteral("parameters/install_scheme/2"), {3}),
        entry(QStringLiteral("parameters/l/2"), {0x4348, 0}),  // 200.0
        entry(QStringLiteral("parameters/ARU/2"), {1}),
        entry(QStringLiteral("settings/rts"), {50}),
        entry(QStringLiteral("settings/address"), {1}),
        entry(QStringLiteral("settings/baud"), {4}),
    };
    return s;
}

}  // namespace

TEST(MeterConfigCatalogue, ChannelGroupsFollowEachChannelsLayoutInThePagesWriteOrder)
{
    // The references below belong to this shape alone: another sensor type or scheme changes which
    // settings a channel has and where they are stored.
    const std::vector<Item> items = catalogue(four_channel_shape());
    // Layout 0 writes the viscosity before the roughness; layout 3 exactly six
    // quantities; channel 3 (chord) uses the channel 3 references.
    EXPECT_EQ(references(items, QStringLiteral("parameters/"), QStringLiteral("/1")).front(), 400097);
    const std::vector<int> ch1 = references(items, QStringLiteral("parameters/"), QStringLiteral("/1"));
    const auto visc = std::find(ch1.begin(), ch1.end(), 449285);
    const auto rough = std::find(ch1.begin(), ch1.end(), 449287);
    ASSERT_NE(visc, ch1.end());
    // Iterators into the same vector compare by position, so "less" means written earlier.
    EXPECT_LT(visc, rough);
    const std::vector<int> ch4 = references(items, QStringLiteral("parameters/"), QStringLiteral("/4"));
    // The channel's list goes on after these with settings that don't depend on the layout test,
    // so it is cut to the sensor type, the scheme and the layout's own quantities.
    const std::vector<int> ch4_main(ch4.begin(), ch4.begin() + 6);
    EXPECT_EQ(ch4_main, (std::vector<int>{400193, 400194, 449565, 449569, 449567, 449573}));
    const std::vector<int> ch3 = references(items, QStringLiteral("parameters/"), QStringLiteral("/3"));
    EXPECT_EQ(std::vector<int>(ch3.begin(), ch3.begin() + 7),
              (std::vector<int>{400161, 400162, 449457, 449463, 449459, 449467, 449471}));
    // The upper filter before the lower one; then the processing group.
    const auto top = std::find(ch3.begin(), ch3.end(), 400188);
    const auto low = std::find(ch3.begin(), ch3.end(), 400187);
    // A difference of exactly 1 means that the two filters are neighbours as well as in the right
    // order.
    EXPECT_EQ(low - top, 1);
    // Current outputs: the range after the filter coefficient.
    EXPECT_EQ(references(items, QStringLiteral("current_outputs/"), QStringLiteral("/3")),
              (std::vector<int>{400377, 450255, 450263, 400385, 400381}));
    // Slot 1 (universal): its first output of the pulse type writes the
    // duration right after the type, the others after the parameter; slot 2's
    // module type follows slot 1's outputs.
    EXPECT_EQ(references(items, QStringLiteral("periphery/"), QStringLiteral("/1")),
              (std::vector<int>{400008, 400011, 416390, 400020, 400038, 449173, 449223}));
    // The suffix "/2" catches both output 2 and the type of slot 2. That is why 400009 ends the
    // list: all of slot 1's outputs are written before slot 2 is touched.
    EXPECT_EQ(references(items, QStringLiteral("periphery/"), QStringLiteral("/2")),
              (std::vector<int>{400012, 400021, 400039, 416391, 449175, 449225, 400009}));
    // Slot 2 holds a current-output module: no slot outputs 5-8.
    EXPECT_TRUE(references(items, QStringLiteral("periphery/"), QStringLiteral("/5")).empty());
    // The link settings come last, address before baud rate.
    ASSERT_GE(items.size(), 2u);
    // Once the address or the baud rate is written, the meter no longer answers on the old link,
    // so a setting placed after them could not be reached.
    EXPECT_EQ(items[items.size() - 2].key, QStringLiteral("settings/address"));
    EXPECT_EQ(items.back().key, QStringLiteral("settings/baud"));
    EXPECT_TRUE(items.back().link_setting);
}

TEST(MeterConfigCatalogue, HoldsNoCommandsNoLiveValuesAndUniqueKeys)
{
    // Commands: archive and log clearing, initialisation, volume reset,
    // calibration starts, dosing control; the clock itself.
    const QSet<int> commands{400066, 400067, 400078, 400083, 400265, 400266, 400267, 400268, 400114, 400146, 400178,
                             400210, 400269, 400270, 400271, 400272, 400273, 400274, 400275, 400276, 432769, 400079};
    // The shape is widened to bring in as many groups as possible, since a command could hide in a
    // group that four_channel_shape leaves out.
    Shape s = four_channel_shape();
    s.type = 1;
    s.configuration = 7;
    s.time_mode = 2;
    s.slot_type = {0, 1, 1};
    QSet<QString> keys;
    for (const Item &i : catalogue(s)) {
        // Writing to one of these references starts an action instead of storing a value. If one
        // were in the catalogue, restoring a file could clear an archive or reset a volume.
        EXPECT_FALSE(commands.contains(i.reference())) << i.key.toStdString();
        // 4xxxxx are Modbus holding registers, which can be written; 3xxxxx are input registers,
        // which are read-only.
        EXPECT_EQ(i.reference() / 100000, 4) << i.key.toStdString();
        // Files, comparison and plan identify a setting by its key alone, so a repeated key would
        // make two registers indistinguishable.
        EXPECT_FALSE(keys.contains(i.key)) << i.key.toStdString();
        keys.insert(i.key);
        EXPECT_FALSE(i.caption.isEmpty()) << i.key.toStdString();
        // find_item takes no shape, so it must know each key the catalogue can give, whatever the
        // meter.
        EXPECT_EQ(find_item(i.key) != nullptr, true) << i.key.toStdString();
    }
    // These three keys prove that the wider shape took effect. Without them the loop above could
    // pass on a catalogue that lacks the very groups it is meant to look at.
    EXPECT_TRUE(keys.contains(QStringLiteral("settings/winter_switch")));
    EXPECT_TRUE(keys.contains(QStringLiteral("calibration/weight/4")));
    EXPECT_TRUE(keys.contains(QStringLiteral("periphery/type/8")));
}

TEST(MeterConfigCatalogue, PagesShowChannelsDosersAndWeightsByConfiguration)
{
    struct Case {
        int type, configuration, channels;
        int parameter_channels, dosers;
        bool weights;
    };
    // With type 0 the pages follow the channel count, and a count of 0 is taken as 4. With type 1
    // the configuration decides: 3 gives one channel and one doser although the meter has four,
    // and 7 gives four parameter channels while the dosers stay at the count of 2.
    const Case cases[] = {
        {0, 0, 4, 4, 4, false}, {0, 0, 2, 2, 2, false}, {0, 0, 0, 4, 4, false},
        {1, 3, 4, 1, 1, true},  {1, 7, 2, 4, 2, true},
    };
    for (const Case &c : cases) {
        Shape s;
        s.type = c.type;
        s.configuration = c.configuration;
        s.channels = c.channels;
        EXPECT_EQ(s.parameter_channels(), c.parameter_channels) << c.type << c.configuration << c.channels;
        EXPECT_EQ(s.dosers(), c.dosers) << c.type << c.configuration << c.channels;
        EXPECT_EQ(s.beam_weights(), c.weights);
        const std::vector<Item> items = catalogue(s);
        const bool has_weight = std::any_of(items.begin(), items.end(), [](const Item &i) {
            return i.key.startsWith(QStringLiteral("calibration/weight/"));
        });
        // The shape's answer and the catalogue's content are checked separately, so that a page
        // and the list of settings can't disagree about the weights.
        EXPECT_EQ(has_weight, c.weights);
    }
}

TEST(MeterConfigFile, SavedFileReadsBackEqual)
{
    const Snapshot s = small_snapshot();
    const QByteArray json = to_json(s);
    // One line per entry, for a person reading or editing it.
    EXPECT_EQ(json.count("\"key\""), qsizetype(s.entries.size()));
    // The fixed part of the file takes 9 line ends, so the 11 entries of this snapshot give 20. A
    // new header field on its own line changes this number.
    EXPECT_EQ(json.count('\n'), qsizetype(s.entries.size()) + 9);
    const Loaded back = from_json(json);
    ASSERT_TRUE(back.snapshot) << back.error.toStdString();
    // compare reports differing entries by key, so the meter's name and the reading time are
    // checked on their own below. The name contains quotation marks, which have to survive the
    // escaping in JSON.
    EXPECT_TRUE(compare(s, *back.snapshot).empty());
    EXPECT_EQ(back.snapshot->meter.name, s.meter.name);
    EXPECT_EQ(back.snapshot->read_at, s.read_at);
    EXPECT_EQ(back.snapshot->entries[1].text, QStringLiteral("20.000"));
}

TEST(MeterConfigFile, TextEditedByHandIsTheValue)
{
    QByteArray json = to_json(small_snapshot());
    // Only the text is edited; the words beside it still say 20.0. Loading must let the text win
    // and work the words out again: 2.5 is 0x40200000, so the words become 0x4020 and 0.
    json.replace("\"text\": \"20.000\"", "\"text\": \"2.5\"");
    json.replace("\"text\": \"4-20\"", "\"text\": \"0-20\"");
    const Loaded back = from_json(json);
    ASSERT_TRUE(back.snapshot) << back.error.toStdString();
    EXPECT_EQ(back.snapshot->entries[1].words, (QVector<quint16>{0x4020, 0}));
    // The text is also rewritten in the setting's own format, from 2.5 to 2.500.
    EXPECT_EQ(back.snapshot->entries[1].text, QStringLiteral("2.500"));
    EXPECT_EQ(back.snapshot->entries[3].words, (QVector<quint16>{1}));
}

TEST(MeterConfigFile, DamagedForeignNewerOrOutOfRangeFilesAreRefused)
{
    const QByteArray good = to_json(small_snapshot());
    struct Case {
        const char *what;
        QByteArray json;
        const char *message;  // a part of the error text
    };
    // Makes one case from the good file by replacing a piece of its text. The check on `from`
    // reports a pattern that no longer occurs, for example after a change of format; replace
    // itself would silently return the file unaltered. It changes every match, so a pattern has to
    // be specific.
    auto edited = [&](const char *from, const char *to) {
        QByteArray j = good;
        EXPECT_TRUE(j.contains(from)) << from;
        return j.replace(from, to);
    };
    // Each case breaks one rule and leaves the rest valid. "setting twice" renames one key to
    // another already present. For the filter the text 300 is refused although its words still
    // hold 5, since the text is the value. 1e39 is beyond the largest float, about 3.4e38, and
    // 32704 is 0x7FC0, the high word of a NaN.
    const Case cases[] = {
        {"truncated", good.left(good.size() / 2), "Файл повреждён"},
        {"brace removed", edited("\"reference\": 400375}", "\"reference\": 400375"), "Файл повреждён"},
        {"empty", QByteArray(), "Файл повреждён"},
        {"other program", R"({"format": "something-else", "format_version": 1})", "не является файлом конфигурации"},
        {"a JSON list", "[1, 2]", "не является файлом конфигурации"},
        {"newer format", edited("\"format_version\": 1", "\"format_version\": 2"), "более новой версией"},
        {"no identity", edited("\"channels\": 4", "\"channels\": \"four\""), "нет сведений о приборе"},
        {"unknown setting", edited("current_outputs/qvp/1", "current_outputs/qvp/9"), "неизвестную настройку"},
        {"setting twice", edited("current_outputs/range/1", "current_outputs/kfilter/1"), "дважды"},
        {"word count", edited("\"words\": [16800, 0]", "\"words\": [16800]"), "слов"},
        {"word above 16 bits", edited("\"words\": [16800, 0]", "\"words\": [16800, 70000]"), "неверное слово"},
        {"choice not in its list", edited("\"text\": \"|Q1|\"", "\"text\": \"Q9+\""), "Недопустимое значение"},
        {"choice code not in its list",
         edited("\"text\": \"|Q1|\", \"words\": [3]", "\"text\": \"99\", \"words\": [99]"), "Недопустимое значение"},
        {"filter coefficient above 255", edited("\"text\": \"5\", \"words\": [5]", "\"text\": \"300\", \"words\": [5]"),
         "Недопустимое значение"},
        {"float out of range", edited("\"text\": \"20.000\"", "\"text\": \"1e39\""), "Недопустимое значение"},
        {"float not a number", edited("\"text\": \"20.000\"", "\"text\": \"2,5\""), "Недопустимое значение"},
        {"NaN words", edited("\"text\": \"20.000\", \"words\": [16800, 0]", "\"text\": \"nan\", \"words\": [32704, 0]"),
         "Недопустимое значение"},
        {"address 0", edited("\"text\": \"1\", \"words\": [1]", "\"text\": \"0\", \"words\": [0]"),
         "Недопустимое значение"},
    };
    for (const Case &c : cases) {
        // Both halves matter: no snapshot may come back beside an error, and the error must name
        // the right reason. A fragment of the message is compared, so its wording may change
        // around it.
        const Loaded l = from_json(c.json);
        EXPECT_FALSE(l.snapshot) << c.what;
        EXPECT_TRUE(l.error.contains(QString::fromUtf8(c.message))) << c.what << ": " << l.error.toStdString();
    }
}

TEST(MeterConfigFile, SaveReplacesWholeOrLeavesTheOldFile)
{
    // The process id keeps test runs going on at the same time from using each other's file.
    const QString path = QStringLiteral("/tmp/meter-config-test-%1.json").arg(::getpid());
    // save_file gives back an error, so a false result means success, the reverse of save_csv.
    ASSERT_FALSE(save_file(small_snapshot(), path));
    const Loaded l = load_file(path);
    ASSERT_TRUE(l.snapshot) << l.error.toStdString();
    // A folder that does not exist: an error, no half file anywhere.
    EXPECT_TRUE(save_file(small_snapshot(), QStringLiteral("/nonexistent-dir/x.json")));
    EXPECT_TRUE(load_file(QStringLiteral("/nonexistent-dir/x.json")).error.contains(QStringLiteral("Не удалось")));
    QFile::remove(path);
}

TEST(MeterConfigCompare, ListsChangedAndOneSidedEntries)
{
    const Snapshot a = small_snapshot();
    Snapshot b = a;
    b.entries[2] = entry(QStringLiteral("current_outputs/kfilter/1"), {9});
    // Position 7 is the ARU entry. It is erased after the change at position 2, whose index is not
    // affected.
    b.entries.erase(b.entries.begin() + 7);  // ARU of channel 2
    b.entries.push_back(entry(QStringLiteral("archives/period"), {13}));
    const std::vector<Difference> d = compare(a, b);
    // Expected order: first the entries of a, in a's order, whether changed or missing in b, then
    // those found in b alone. `before` or `after` is empty on the side that lacks the entry.
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].key, QStringLiteral("current_outputs/kfilter/1"));
    EXPECT_EQ(d[0].before->text, QStringLiteral("5"));
    EXPECT_EQ(d[0].after->text, QStringLiteral("9"));
    EXPECT_EQ(d[1].key, QStringLiteral("parameters/ARU/2"));
    EXPECT_FALSE(d[1].after);
    EXPECT_EQ(d[2].key, QStringLiteral("archives/period"));
    EXPECT_FALSE(d[2].before);
    EXPECT_EQ(d[2].after->text, QStringLiteral("1 час"));
}

TEST(MeterConfigPlan, WritesOnlyDifferencesInWriteOrderAndLinkSettingsOnlyWhenAsked)
{
    const Snapshot meter = small_snapshot();
    Snapshot file = meter;
    // Listed in another order than the pages write them.
    file.entries = {
        entry(QStringLiteral("settings/address"), {7}),
        entry(QStringLiteral("settings/baud"), {7}),
        entry(QStringLiteral("current_outputs/range/1"), {0}),
        entry(QStringLiteral("current_outputs/kfilter/1"), {6}),
        entry(QStringLiteral("current_outputs/parameter/1"), {3}),
        entry(QStringLiteral("parameters/l/2"), {0x4349, 0}),
    };
    // The file leaves out settings that the meter has, such as qvp. They get no step, so the plan
    // has six steps, one for each entry of the file.
    const Plan plan = make_plan(file, meter);
    ASSERT_FALSE(plan.refused);
    QStringList order, statuses;
    for (const Step &s : plan.steps) {
        order << s.entry.key;
        statuses << status_text(s.status);
    }
    EXPECT_EQ(order, (QStringList{"current_outputs/parameter/1", "current_outputs/kfilter/1", "current_outputs/range/1",
                                  "parameters/l/2", "settings/address", "settings/baud"}));
    EXPECT_EQ(statuses, (QStringList{"без изменений", "будет записано", "будет записано", "будет записано", "отклонено",
                                     "отклонено"}));
    // Three values differ and may be written: the filter 5 to 6, the range 2 to 0 and l 200 to
    // 201. The parameter is equal, and the address and baud rate are refused without the options.
    EXPECT_EQ(plan.to_write(), 3);

    // Asked for both: the address goes, the baud rate cannot follow it on the old link.
    PlanOptions both;
    both.address = both.baud = true;
    const Plan link = make_plan(file, meter, both);
    // Steps 4 and 5 are the address and the baud rate, as in the order checked above.
    EXPECT_EQ(link.steps[4].status, Status::write);
    EXPECT_EQ(link.steps[5].status, Status::refused);

    // Chosen entries only.
    PlanOptions only;
    only.only = QSet<QString>{QStringLiteral("parameters/l/2")};
    // Besides l, the filter and the range differ too, but the choice of keys holds them back.
    EXPECT_EQ(make_plan(file, meter, only).to_write(), 1);
}

TEST(MeterConfigPlan, AnotherMetersFileNeedsChosenPartsAndNeverWritesAnotherLayout)
{
    const Snapshot meter = small_snapshot();
    Snapshot file = meter;
    // The meter description is changed as well as the entries, because the plan compares both to
    // decide whether the file comes from another meter.
    file.meter.channels = 2;
    // Channel 2 of the file is wetted on a chord, the meter's across the diameter.
    file.entries[5] = entry(QStringLiteral("parameters/install_scheme/2"), {4});
    file.entries[6] = entry(QStringLiteral("parameters/l/2"), {0x4349, 0});
    file.entries[7] = entry(QStringLiteral("parameters/ARU/2"), {0});
    file.entries[2] = entry(QStringLiteral("current_outputs/kfilter/1"), {6});

    const Plan refused = make_plan(file, meter);
    EXPECT_TRUE(refused.refused);
    EXPECT_EQ(refused.foreign.size(), 2);  // channel count, channel 2's sensors
    // Runs without a device because a refused plan has nothing to write; the count proves that
    // execute respects the refusal.
    EXPECT_EQ(execute(refused).count(Status::written), 0);

    PlanOptions parts;
    // Choosing areas is the consent that lifts the refusal of the whole plan. The checks then move
    // to the single steps.
    parts.parts = {Area::parameters};
    const Plan plan = make_plan(file, meter, parts);
    EXPECT_FALSE(plan.refused);
    QHash<QString, Status> by_key;
    for (const Step &s : plan.steps)
        by_key.insert(s.entry.key, s.status);
    EXPECT_EQ(by_key.value(QStringLiteral("parameters/install_scheme/2")), Status::refused);
    // l differs, 201 against 200, but the channel's scheme differs too. The same quantity has
    // another reference in another layout, as the lists for channels 3 and 4 in the catalogue test
    // show, so the value must not be carried over.
    EXPECT_EQ(by_key.value(QStringLiteral("parameters/l/2")), Status::refused);
    // ARU is in the same channel but does not depend on the scheme, so its change from 1 to 0
    // still goes through.
    EXPECT_EQ(by_key.value(QStringLiteral("parameters/ARU/2")), Status::write);
    // Skipped, not refused: the value could be written, but the current outputs are not among the
    // chosen areas.
    EXPECT_EQ(by_key.value(QStringLiteral("current_outputs/kfilter/1")), Status::skipped);
}
