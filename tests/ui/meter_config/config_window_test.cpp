// The "Конфигурация" window as the engineer gets it: opened from the
// connection bar of the started program, against ketran-sim. Meter A's
// configuration saved to a file; meter B, started with other values, compared
// with it and written from it. Expected values come from the simulators'
// start values and request logs.
#include "commissioning_report.h"
#include "maps/archives.h"
#include "meter_config/catalogue.h"
#include "meter_config/config_window.h"
#include "meter_config/file.h"
#include "meter_config/write_confirm_dialog.h"
#include "pdf_text.h"
#include "sim_log.h"
#include "started_program.h"
#include "ui_helpers.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <bit>
#include <functional>

namespace config_window_test {

namespace {

// Reference of the first of eight doses. Each dose is a float in two consecutive registers, so
// dose n starts at dose1_ref + 2 * (n - 1); dose 3, for example, is at 449917. The simulators'
// arguments spell the same number as text ("449913=12.5"), so both have to change together.
const int dose1_ref = 449913;   // "Доза 1, м3" of the dose list, float
// A single register that holds a code, not a value. The tests put code 13 into meter B and look up
// its text with archives::period_archivation().at(13). The argument "416388=13" repeats this
// reference as text.
const int period_ref = 416388;  // "Период архивации", option code

// Copies the texts cell by cell, in row and column order, so index r here is row r of the table. A
// cell without an item becomes an empty string, which compares equal to the QString() the tests
// expect for a setting without a group.
QList<QStringList> rows(QTableWidget *t)
{
    QList<QStringList> out;
    for (int r = 0; r < t->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < t->columnCount(); ++c)
            cells << (t->item(r, c) ? t->item(r, c)->text() : QString());
        out << cells;
    }
    return out;
}

// Unlike rows(), this dereferences each header item without a check, so every column of the table
// must have been given a header.
QStringList headers(QTableWidget *t)
{
    QStringList out;
    for (int c = 0; c < t->columnCount(); ++c)
        out << t->horizontalHeaderItem(c)->text();
    return out;
}

// The program started on `sim`, connected, with its configuration window
// shown from the bar's button and answering file names from `paths`.
struct Opened {
    // Puts --connect before the caller's arguments, waits for the link and then clicks the bar's
    // button. `sim` must outlive this object, so the tests declare the simulator first and it is
    // destroyed last.
    explicit Opened(const SimProcess &sim, const QStringList &args = {})
        : program(sim, QStringList{QStringLiteral("--connect")} + args)
    {
        // Only recorded here, because gtest's fatal assertions cannot be used in a constructor. A
        // test has to check `connected` itself before it relies on the window.
        connected = program.wait_connected(10000);
        find_named<QPushButton>(&program.window(), QStringLiteral("config_open"))->click();
        window = program.window().config_window;
        // Stands in for the file dialog: each request takes the next path of the queue, and an
        // empty queue answers with an empty string. The lambda captures `this`, so an Opened must
        // stay where it was constructed.
        window->ask_path = [this](ConfigWindow::Ask) { return paths.isEmpty() ? QString() : paths.takeFirst(); };
    }
    // The destructor's body runs before the members are destroyed, so the program and its window
    // still exist while the wait polls busy(). The outcome is ignored: after 20 s the teardown
    // goes on regardless.
    ~Opened()
    {
        // A read the test left running ends with the window.
        wait_until([this] { return !window->busy(); }, 20000);
    }
    QPushButton *button(const char *name) { return find_named<QPushButton>(window, QString::fromLatin1(name)); }
    QTableWidget *table() { return find_named<QTableWidget>(window, QStringLiteral("config_table")); }
    QString label(const char *name) { return find_named<QLabel>(window, QString::fromLatin1(name))->text(); }
    // Returns false if the window is still busy when the time is up, so callers wrap it in an
    // assertion. It says only that work has ended, not that it succeeded; a cancelled read ends
    // idle as well.
    bool idle(int ms = 30000)
    {
        return wait_until([this] { return !window->busy(); }, ms);
    }

    StartedProgram program;
    bool connected = false;
    ConfigWindow *window = nullptr;
    // File names for the coming requests, in the order the clicks will ask for them. A test fills
    // it before the click, since a request that finds it empty gets an empty name.
    QStringList paths;
};

std::vector<unsigned> float_words(float f)
{
    const auto bits = std::bit_cast<std::uint32_t>(f);
    return {bits >> 16, bits & 0xFFFFu};
}

// Meter A as it starts, saved through the window to `path`; its snapshot.
meter_config::Snapshot save_meter_a(const QString &path, const std::string &address = "1")
{
    // The address goes to the simulator and, below, to the program as well; the two must agree or
    // the program would be calling a meter that is not there. The simulator is declared first, so
    // it is still running when the window is torn down.
    SimProcess a({"--freeze", "--name", "КЕТРАН-A", "--address", address});
    Opened w(a, {QStringLiteral("--address"), QString::fromStdString(address)});
    EXPECT_TRUE(w.connected);
    EXPECT_TRUE(w.window->isVisible());
    w.paths << path;
    w.button("config_save")->click();  // nothing read yet: reads first
    // One click covers both the read and the save, so the file is looked at only after the window
    // has gone idle.
    EXPECT_TRUE(w.idle());
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(w.label("config_progress_text").contains(QStringLiteral("Сохранено")));
    // The snapshot is loaded back from the file instead of being taken from the window, so the
    // callers' expected words and texts are the ones the file really holds.
    const meter_config::Loaded loaded = meter_config::load_file(path);
    EXPECT_TRUE(loaded.snapshot) << loaded.error.toStdString();
    // A file that did not load gives an empty snapshot rather than a dereferenced empty optional.
    // The test then stops where it asserts that entry_at() found something.
    return loaded.snapshot.value_or(meter_config::Snapshot{});
}

// Linear search that returns the first entry with this reference, or nullptr. The pointer leads
// into `s.entries`, so the snapshot has to outlive it; that is why the tests keep the snapshot in
// a named variable.
const meter_config::Entry *entry_at(const meter_config::Snapshot &s, int reference)
{
    for (const meter_config::Entry &e : s.entries)
        if (e.reference == reference)
            return &e;
    return nullptr;
}

// Runs the whole cycle on one window: compare, confirm, write, read again, compare again. Each
// stage builds on the state the one before left behind, so the order of the blocks matters.
TEST(ConfigWindow, ComparesMeterWithFileThenWritesOnlyTheConfirmedDifferences)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.json"));
    const meter_config::Snapshot a = save_meter_a(file);
    const meter_config::Entry *a_dose = entry_at(a, dose1_ref);
    const meter_config::Entry *a_period = entry_at(a, period_ref);
    ASSERT_TRUE(a_dose && a_period);
    // Guards the premise: if meter A already started with a dose of 12.500 or period code 13,
    // meter B would not differ there and the comparison below would have nothing to find.
    ASSERT_NE(a_dose->text, QStringLiteral("12.500"));
    ASSERT_NE(a_period->words, QVector<quint16>{13});

    // Meter B: two settings otherwise.
    SimProcess b({"--freeze", "--name", "КЕТРАН-B", "--set-float", "449913=12.5", "--set", "416388=13"});
    Opened w(b);
    ASSERT_TRUE(w.connected);
    w.paths << file;
    w.button("config_open_file")->click();
    EXPECT_TRUE(w.label("config_file").contains(QStringLiteral("a.json")));

    // Compare: the two entries, meter's value beside the file's.
    w.button("config_compare_meter")->click();
    // Checked straight after the click, with no wait between, so the window has to lock its
    // buttons within the click itself and not when the first answer arrives.
    EXPECT_FALSE(w.button("config_write")->isEnabled());  // nothing else while reading
    EXPECT_TRUE(find_named<QPushButton>(w.window, QStringLiteral("config_cancel"))->isEnabled());
    ASSERT_TRUE(w.idle());
    EXPECT_EQ(headers(w.table()),
              (QStringList{QStringLiteral("Вкладка"), QStringLiteral("Группа"), QStringLiteral("Параметр"),
                           QStringLiteral("В приборе"), QStringLiteral("В файле a.json")}));
    // Taken from the program's own table for code 13, so the expected text follows any change of
    // wording there.
    const QString one_hour = archives::period_archivation().at(13);
    // Compares the complete table, so a third differing row, a missing one or a swapped order
    // fails too. Column 3 holds B's value (12.500, code 13) and column 4 the file's.
    EXPECT_EQ(rows(w.table()),
              (QList<QStringList>{{QStringLiteral("Дозатор"), QStringLiteral("Список доз"),
                                   QStringLiteral("Доза 1, м3"), QStringLiteral("12.500"), a_dose->text},
                                  {QStringLiteral("Архивы"), QString(), QStringLiteral("Период архивации"), one_hour,
                                   a_period->text}}));
    EXPECT_EQ(w.label("config_view"), QStringLiteral("Различается настроек: 2"));
    w.window->resize(1100, 420);
    QCoreApplication::processEvents();
    // Tab, group and setting show their whole texts; the two values compared
    // share the rest of the width side by side.
    const QHeaderView *header = w.table()->horizontalHeader();
    // The base-class pointer is needed: QTableView redeclares sizeHintForColumn() as protected,
    // while QAbstractItemView has it public.
    const QAbstractItemView *view = w.table();
    for (int c = 0; c < 3; ++c)
        EXPECT_GE(header->sectionSize(c), view->sizeHintForColumn(c)) << c;
    // One pixel of tolerance, because an odd remaining width cannot be halved: 301 pixels become
    // 150 and 151.
    EXPECT_NEAR(header->sectionSize(3), header->sectionSize(4), 1);
    // The sections together fill the viewport exactly, which rules out both a horizontal scroll
    // bar and an empty strip at the right.
    EXPECT_EQ(header->length(), w.table()->viewport()->width());
    save_screenshot(w.window, QStringLiteral("config_compare"));

    // Write: the confirmation lists the same two, both ticked.
    const std::size_t before_write = b.log_lines().size();
    QList<QStringList> confirmed;
    // Starts as true so that the later EXPECT_FALSE holds only if the hook ran and found the box
    // unticked.
    bool link_box_ticked = true;
    // Stands in for the engineer at the confirmation dialog: the hook inspects or changes the
    // dialog, and its return value decides whether the write goes ahead.
    w.window->confirm = [&](WriteConfirmDialog &d) {
        // The dialog's rows have the tick in column 0 and a note in column 6. mid(1, 5) keeps
        // columns 1 to 5: tab, group, setting, meter's value and file's value, the same shape as
        // the comparison table.
        for (const QStringList &r : rows(d.table()))
            confirmed << r.mid(1, 5);
        link_box_ticked = d.link_settings()->isChecked();
        save_screenshot(&d, QStringLiteral("config_confirm"));
        // Confirms only if the dialog itself would let the engineer press the button.
        return d.write_button()->isEnabled();
    };
    w.button("config_write")->click();
    // `confirmed` is filled only inside the hook, so a window that happens to be idle before the
    // dialog appears cannot end the wait early.
    ASSERT_TRUE(wait_until([&] { return !confirmed.isEmpty() && !w.window->busy(); }, 30000));
    EXPECT_FALSE(link_box_ticked);
    EXPECT_EQ(confirmed, (QList<QStringList>{{QStringLiteral("Дозатор"), QStringLiteral("Список доз"),
                                              QStringLiteral("Доза 1, м3"), QStringLiteral("12.500"), a_dose->text},
                                             {QStringLiteral("Архивы"), QString(), QStringLiteral("Период архивации"),
                                              one_hour, a_period->text}}));
    ASSERT_TRUE(w.window->last_write());
    EXPECT_TRUE(w.window->last_write()->complete);

    // What reached meter B: the two writes, in the pages' order, with A's words.
    const std::vector<LoggedRequest> writes = writes_since(b, before_write);
    ASSERT_EQ(writes.size(), 2u);
    // The log holds request addresses while the constants are register references, so
    // holding_addr() converts before comparing. The dose travels as one request with two words,
    // the period as one with a single word.
    EXPECT_EQ(writes[0].addr, holding_addr(dose1_ref));
    EXPECT_EQ(writes[0].values, (std::vector<unsigned>{a_dose->words[0], a_dose->words[1]}));
    EXPECT_EQ(writes[1].addr, holding_addr(period_ref));
    EXPECT_EQ(writes[1].values, (std::vector<unsigned>{a_period->words[0]}));

    // The result list: both written, then the unchanged rest.
    const QList<QStringList> result = rows(w.table());
    ASSERT_GE(result.size(), 2);
    // Result rows start with a status column, which moves tab, group, setting and value one place
    // to the right compared with the comparison table.
    EXPECT_EQ(result[0].mid(0, 5),
              (QStringList{QStringLiteral("записано"), QStringLiteral("Дозатор"), QStringLiteral("Список доз"),
                           QStringLiteral("Доза 1, м3"), a_dose->text}));
    EXPECT_EQ(result[1].mid(0, 4), (QStringList{QStringLiteral("записано"), QStringLiteral("Архивы"), QString(),
                                                QStringLiteral("Период архивации")}));
    // Row 2 onwards must be unchanged settings, so the written ones come first in the list and
    // nothing else was touched.
    for (int r = 2; r < result.size(); ++r)
        EXPECT_EQ(result[r][0], QStringLiteral("без изменений")) << result[r].join('|').toStdString();
    EXPECT_TRUE(w.label("config_view").startsWith(QStringLiteral("Записано: 2, без изменений: ")));

    // A new read: the write's result goes from the view at once.
    w.button("config_read")->click();
    // These three checks come directly after the click: the old result has to be cleared when the
    // read starts, not when it ends.
    EXPECT_TRUE(w.window->busy());
    EXPECT_FALSE(w.label("config_view").startsWith(QStringLiteral("Записано"))) << w.label("config_view").toStdString();
    EXPECT_EQ(w.table()->rowCount(), 0);
    ASSERT_TRUE(w.idle());

    // A second compare finds nothing.
    w.button("config_compare_meter")->click();
    ASSERT_TRUE(w.idle());
    // File a.json is still the open one, so an empty table means that B now holds A's values for
    // both settings that differed.
    EXPECT_EQ(w.table()->rowCount(), 0);
    EXPECT_TRUE(w.label("config_view").startsWith(QStringLiteral("Различий нет")));
}

// Three settings differ here: address (1 in the file, 7 in the meter), dose and period. The
// address is refused by default and the dose is unticked in the hook, which leaves only the period
// to be written.
TEST(ConfigWindow, UntickedEntryAndLinkSettingsAreNotWritten)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.json"));
    const meter_config::Snapshot a = save_meter_a(file);
    const meter_config::Entry *a_period = entry_at(a, period_ref);
    ASSERT_TRUE(a_period);

    // Meter B answers at address 7 and holds another period and dose.
    SimProcess b({"--freeze", "--address", "7", "--set-float", "449913=12.5", "--set", "416388=13"});
    Opened w(b, {QStringLiteral("--address"), QStringLiteral("7")});
    ASSERT_TRUE(w.connected);
    w.paths << file;
    w.button("config_open_file")->click();
    const std::size_t start = b.log_lines().size();
    QStringList notes;
    w.window->confirm = [&](WriteConfirmDialog &d) {
        // The address differs and is refused until asked for.
        for (const QStringList &r : rows(d.table()))
            if (r[3] == QStringLiteral("Адрес"))
                notes << r[6];
        // The entry is chosen by its key, the same "doser/preset/1" that the saved file uses;
        // `false` unticks it.
        EXPECT_TRUE(d.choose(QStringLiteral("doser/preset/1"), false));
        // The list stays as it was, the entry unticked, the count one less.
        const QList<QStringList> after = rows(d.table());
        EXPECT_EQ(after.size(), 3);
        // The row is looked up by name because its position is not fixed here. `after` was built
        // in row order, so after[r] and item(r, ...) speak of the same row.
        for (int r = 0; r < d.table()->rowCount(); ++r)
            if (d.table()->item(r, 3)->text() == QStringLiteral("Доза 1, м3")) {
                EXPECT_EQ(d.table()->item(r, 0)->checkState(), Qt::Unchecked);
                EXPECT_TRUE(d.table()->item(r, 0)->flags() & Qt::ItemIsUserCheckable);
                EXPECT_EQ(after[r][6], QStringLiteral("не выбрано"));
            }
        EXPECT_TRUE(find_named<QLabel>(&d, QStringLiteral("summary"))
                        ->text()
                        .startsWith(QStringLiteral("Будет записано настроек: 1 из 3 различающихся")))
            << find_named<QLabel>(&d, QStringLiteral("summary"))->text().toStdString();
        return true;
    };
    w.button("config_write")->click();
    // No write has been made in this window before, so last_write() gaining a value marks the end
    // of this one. With a window that had already written, the condition would hold at once.
    ASSERT_TRUE(wait_until([&] { return w.window->last_write().has_value() && !w.window->busy(); }, 30000));
    ASSERT_EQ(notes.size(), 1);
    EXPECT_TRUE(notes[0].startsWith(QStringLiteral("отклонено: адрес и скорость обмена"))) << notes[0].toStdString();
    const std::vector<LoggedRequest> writes = writes_since(b, start);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].addr, holding_addr(period_ref));
    EXPECT_EQ(writes[0].values, (std::vector<unsigned>{a_period->words[0]}));
    // Collected in table order, so the expected list also fixes that the dose is listed before the
    // address.
    QStringList statuses;
    for (const QStringList &r : rows(w.table()))
        if (r[3] == QStringLiteral("Доза 1, м3") || r[3] == QStringLiteral("Адрес"))
            statuses << r[0];
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("не выбрано"), QStringLiteral("отклонено")}));
    // The summary's counts add up to every setting of the file.
    const QString summary = w.label("config_view").section(QLatin1Char('\n'), 0, 0);
    EXPECT_TRUE(summary.contains(QStringLiteral("не выбрано: 1"))) << summary.toStdString();
    // Adds up every run of digits in the first line of the summary; for instance "1 written, 2
    // refused" would give 3. This works only while that line contains no numbers other than its
    // counts, so a date or a value there would break the sum.
    int counted = 0;
    for (const QRegularExpressionMatch &m : QRegularExpression(QStringLiteral("\\d+")).globalMatch(summary))
        counted += m.captured().toInt();
    EXPECT_EQ(counted, w.table()->rowCount()) << summary.toStdString();
}

TEST(ConfigWindow, MeterFallingSilentStopsTheWriteAndSaysWhatWasWritten)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.json"));
    const meter_config::Snapshot a = save_meter_a(file);
    // The simulator carries out one write and then stops answering. The dose goes first and is
    // confirmed, so the period is the write left without an answer.
    SimProcess b({"--freeze", "--set-float", "449913=12.5", "--set", "416388=13", "--silent-after-writes", "1"});
    Opened w(b);
    ASSERT_TRUE(w.connected);
    w.paths << file;
    w.button("config_open_file")->click();
    w.window->confirm = [](WriteConfirmDialog &) { return true; };
    // Created before the click so that it is already watching when the write fails and the message
    // appears.
    MessageBoxWatcher boxes;
    w.button("config_write")->click();
    // Allows twice the usual time, because the unanswered request has to be given up before the
    // write can end.
    ASSERT_TRUE(wait_until([&] { return w.window->last_write().has_value() && !w.window->busy(); }, 60000));
    EXPECT_FALSE(w.window->last_write()->complete);
    QStringList shown;
    for (const QStringList &r : rows(w.table()))
        if (r[0] != QStringLiteral("без изменений"))
            shown << r[0] + QLatin1Char('|') + r[3];
    // The second write was sent but never confirmed: the meter may hold it.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("записано|Доза 1, м3"),
                                  QStringLiteral("состояние неизвестно|Период архивации")}));
    ASSERT_TRUE(wait_until([&] { return !boxes.boxes.empty(); }));
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Предупреждение"));
    EXPECT_TRUE(boxes.boxes[0].text.startsWith(QStringLiteral("Записано: 1,"))) << boxes.boxes[0].text.toStdString();
    EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("Период архивации")));
    EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("состояние неизвестно: 1")));
    EXPECT_TRUE(boxes.boxes[0].text.contains(
        QStringLiteral("проверьте связь, нажмите «Сравнить с прибором» и повторите запись: запишутся только "
                       "оставшиеся различия")))
        << boxes.boxes[0].text.toStdString();
    // An unconfirmed write must be described as unknown, not as an error: the meter may already
    // hold the new value.
    EXPECT_FALSE(boxes.boxes[0].text.contains(QStringLiteral("ошибка")));
    save_screenshot(w.window, QStringLiteral("config_write_unknown"));
    // The simulator took the one write.
    int taken = 0;
    // Requests that arrive during the silence are still logged, marked "silent", without having
    // been carried out. They are skipped, and of the rest only lines that parse as a write are
    // counted.
    for (const std::string &line : b.log_lines())
        if (line.find("\"silent\"") == std::string::npos)
            if (auto l = parse_logged_request(line); l && l->is_write())
                ++taken;
    EXPECT_EQ(taken, 1);
}

TEST(ConfigWindow, TwoFilesAreComparedAndABadFileIsRefusedWithNothingSent)
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("a.json"));
    const meter_config::Snapshot a = save_meter_a(first);
    const meter_config::Entry *a_dose = entry_at(a, dose1_ref);
    ASSERT_TRUE(a_dose);
    // The second file: the first with one value typed by hand.
    QFile in(first);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray json = in.readAll();
    QJsonObject root = QJsonDocument::fromJson(json).object();
    QJsonArray entries = root.value(QStringLiteral("entries")).toArray();
    int edited = 0;
    // QJsonArray hands out copies: the changed object has to be stored back into the array, and
    // the array back into the root below, or the edit would be lost.
    for (int i = 0; i < entries.size(); ++i) {
        QJsonObject e = entries[i].toObject();
        if (e.value(QStringLiteral("key")).toString() == QStringLiteral("doser/preset/1")) {
            // Only the text is changed, the way a person would edit the file. The comparison
            // further down shows it as 7.250, so the typed number is shown in the setting's own
            // format.
            e.insert(QStringLiteral("text"), QStringLiteral("7.25"));
            entries[i] = e;
            ++edited;
        }
    }
    // With no entry edited the two files would be equal, and the comparison would be empty for the
    // wrong reason.
    ASSERT_EQ(edited, 1);
    root.insert(QStringLiteral("entries"), entries);
    const QString second = dir.filePath(QStringLiteral("b.json"));
    const QString broken = dir.filePath(QStringLiteral("broken.json"));
    {
        // The inner block closes both files at its end, so their contents are written out before
        // the window opens them.
        QFile out(second);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QJsonDocument(root).toJson());
        QFile bad(broken);
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        // Half of the bytes: the JSON ends in the middle and cannot be parsed, as after an
        // interrupted copy.
        bad.write(json.left(json.size() / 2));
    }

    SimProcess sim({"--freeze"});
    Opened w(sim);
    ASSERT_TRUE(w.connected);
    // The bar's button sits at its right end, after "Обмен" and "График".
    QWidget *bar = w.program.window().cont1;
    // x() is relative to a button's parent, so the comparisons mean something only while the three
    // buttons sit in the same container.
    const int config_x = find_named<QPushButton>(bar, QStringLiteral("config_open"))->x();
    EXPECT_GT(config_x, find_named<QPushButton>(bar, QStringLiteral("trend_open"))->x());
    EXPECT_GT(config_x, find_named<QPushButton>(bar, QStringLiteral("traffic"))->x());
    save_screenshot(&w.program.window(), QStringLiteral("main_window_bar"));
    // Two requests are coming: opening takes the first path, comparing with a file takes the
    // second.
    w.paths << first << second;
    w.button("config_open_file")->click();
    w.button("config_compare_file")->click();
    EXPECT_EQ(headers(w.table()).mid(3),
              (QStringList{QStringLiteral("В файле a.json"), QStringLiteral("В файле b.json")}));
    EXPECT_EQ(rows(w.table()),
              (QList<QStringList>{{QStringLiteral("Дозатор"), QStringLiteral("Список доз"),
                                   QStringLiteral("Доза 1, м3"), a_dose->text, QStringLiteral("7.250")}}));

    // A damaged file: a clear message, the open file stays, nothing sent.
    const std::size_t start = sim.log_lines().size();
    MessageBoxWatcher boxes;
    w.paths << broken;
    w.button("config_open_file")->click();
    ASSERT_TRUE(wait_until([&] { return !boxes.boxes.empty(); }));
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Ошибка"));
    EXPECT_TRUE(boxes.boxes[0].text.startsWith(QStringLiteral("Файл ") + QDir::toNativeSeparators(broken) +
                                               QStringLiteral(" не открыт: Файл повреждён")))
        << boxes.boxes[0].text.toStdString();
    // The refused file must not displace the one already open. The log keeping its length shows
    // that a failed open sends the meter nothing either.
    EXPECT_TRUE(w.label("config_file").contains(QStringLiteral("a.json")));
    EXPECT_EQ(sim.log_lines().size(), start);
}

TEST(ConfigWindow, ReportOfTheMeterReadNow)
{
    if (!have_poppler())
        GTEST_SKIP() << "poppler-utils not installed";
    SimProcess sim({"--freeze", "--name", "КЕТРАН Цех 3", "--set-float", "449913=12.5"});
    Opened w(sim);
    ASSERT_TRUE(w.connected);
    QTemporaryDir dir;
    // Given without an extension on purpose, so the test can see ".pdf" being added.
    const QString pdf = dir.filePath(QStringLiteral("протокол"));
    w.paths << pdf;
    w.button("config_report")->click();
    ASSERT_TRUE(w.idle());
    // The extension the dialog's filter names is added.
    ASSERT_TRUE(QFile::exists(pdf + QStringLiteral(".pdf")));
    const QString text = pdf_text(pdf + QStringLiteral(".pdf"));
    EXPECT_TRUE(text.contains(QStringLiteral("КЕТРАН Цех 3")));
    EXPECT_TRUE(text.contains(QStringLiteral("Вкладка «Дозатор»")));
    // The extracted text puts a varying amount of white space between table columns, hence \s+
    // between the name and the value.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Доза 1, м3\\s+12\\.500")).match(text).hasMatch())
        << text.toStdString();
    ASSERT_TRUE(w.window->meter());
    EXPECT_TRUE(w.label("config_meter").contains(QStringLiteral("КЕТРАН Цех 3")));
    // Set only when pictures of the report are wanted; without the variable the test writes
    // nothing outside its temporary folder.
    const QByteArray shots = qgetenv("KETRAN_SHOTS_DIR");
    if (!shots.isEmpty())
        pdf_first_page_png(pdf + QStringLiteral(".pdf"),
                           QString::fromLocal8Bit(shots) + QStringLiteral("/report_sim_page1.png"));
}

TEST(ConfigWindow, ReadShowsProgressAndEndsOnCancelWithNothingMoreSent)
{
    // Each answer a little late: the read takes seconds.
    SimProcess sim({"--freeze", "--delay-ms", "40"});
    Opened w(sim);
    ASSERT_TRUE(w.connected);
    auto *progress = find_named<QProgressBar>(w.window, QStringLiteral("config_progress"));
    auto *cancel = find_named<QPushButton>(w.window, QStringLiteral("config_cancel"));
    EXPECT_FALSE(cancel->isEnabled());
    w.button("config_read")->click();
    QStringList texts;
    // The predicate does two jobs: besides testing the progress it records every new text it sees.
    // Only texts present at the moment of a poll are caught, so `texts` is a sample, not a full
    // history.
    ASSERT_TRUE(wait_until(
        [&] {
            const QString t = w.label("config_progress_text");
            if (texts.isEmpty() || texts.last() != t) {
                texts << t;
                if (texts.size() == 4)
                    save_screenshot(w.window, QStringLiteral("config_read_shape"));
            }
            return progress->value() >= 5;
        },
        20000));
    // No count is shown before the number of settings is known.
    EXPECT_TRUE(texts.filter(QStringLiteral(" из 0")).isEmpty()) << texts.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(progress->isVisible());
    // Makes sure the read is really under way; if it had already reached the maximum, the cancel
    // below would have nothing to stop.
    EXPECT_GT(progress->maximum(), progress->value());
    EXPECT_TRUE(w.label("config_progress_text").startsWith(QStringLiteral("Чтение: ")));
    for (const char *name : {"config_read", "config_save", "config_open_file", "config_report"})
        EXPECT_FALSE(w.button(name)->isEnabled()) << name;
    EXPECT_TRUE(cancel->isEnabled());
    cancel->click();
    ASSERT_TRUE(w.idle(5000));
    EXPECT_EQ(w.label("config_progress_text"), QStringLiteral("Чтение прервано"));
    // A cancelled read keeps nothing: the part already read must not pass for the meter's
    // configuration, so meter() stays empty.
    EXPECT_FALSE(w.window->meter().has_value());
    EXPECT_EQ(w.label("config_meter"), QStringLiteral("Прибор: конфигурация не прочитана"));
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_TRUE(w.button("config_read")->isEnabled());
    const std::size_t ended = sim.log_lines().size();
    // With 40 ms per answer, half a second leaves room for about twelve more requests, so a read
    // still running in the background would show up in the log.
    QTest::qWait(500);
    EXPECT_EQ(sim.log_lines().size(), ended);
}

// "Отмена" during a write: the entry under way ends, no later one is sent,
// and the result says which reached the meter. Meter B holds all eight doses
// otherwise, and answers late, so the write takes a while.
TEST(ConfigWindow, CancelDuringAWriteSendsNothingMoreAndSaysWhatWasWritten)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.json"));
    const meter_config::Snapshot a = save_meter_a(file);
    std::vector<std::string> args{"--freeze", "--delay-ms", "60"};
    // Adds a pair of arguments per dose: n = 0 gives "449913=20.5", n = 7 gives "449927=27.5". The
    // step of 2 is the two registers each float takes.
    for (int n = 0; n < 8; ++n)
        for (const std::string &arg :
             {std::string("--set-float"), std::to_string(dose1_ref + 2 * n) + "=" + std::to_string(20 + n) + ".5"})
            args.push_back(arg);
    SimProcess b(args);
    Opened w(b);
    ASSERT_TRUE(w.connected);
    w.paths << file;
    w.button("config_open_file")->click();
    w.window->confirm = [](WriteConfirmDialog &) { return true; };
    MessageBoxWatcher boxes;
    const std::size_t before_write = b.log_lines().size();
    w.button("config_write")->click();
    // Waits for the second of eight entries, so that the cancel falls in the middle: some are
    // written and others are still to come. The 60 ms delay keeps the write from running past this
    // point between two polls.
    ASSERT_TRUE(
        wait_until([&] { return w.label("config_progress_text").startsWith(QStringLiteral("Запись: 2 из 8")); }, 30000))
        << w.label("config_progress_text").toStdString();
    find_named<QPushButton>(w.window, QStringLiteral("config_cancel"))->click();
    ASSERT_TRUE(w.idle(10000));
    EXPECT_EQ(w.label("config_progress_text"), QStringLiteral("Запись прервана"));
    ASSERT_TRUE(w.window->last_write());
    EXPECT_FALSE(w.window->last_write()->complete);
    EXPECT_TRUE(w.window->last_write()->cancelled);

    // The rows the write touched, in write order: written up to the cancel,
    // not written after it.
    QStringList statuses;
    for (const QStringList &r : rows(w.table()))
        if (r[0] != QStringLiteral("без изменений"))
            statuses << r[0];
    ASSERT_EQ(statuses.size(), 8);
    // How many entries get through depends on timing, so the number is taken from the table and
    // only bounded: at least the two already reported, fewer than all eight. The later checks use
    // it as the expected count.
    const int written = int(statuses.count(QStringLiteral("записано")));
    EXPECT_GE(written, 2);
    EXPECT_LT(written, 8);
    // The written entries must form an unbroken run at the start, since nothing may be sent after
    // the cancel. With 3 written, rows 0 to 2 say so and rows 3 to 7 say not written.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(statuses[i], i < written ? QStringLiteral("записано") : QStringLiteral("не записано")) << i;

    // What reached meter B: exactly the entries shown written, each with A's words.
    const std::vector<LoggedRequest> writes = writes_since(b, before_write);
    // The meter's own log has to agree with the table: the same number of writes, in dose order,
    // with i = 1 at reference 449915.
    ASSERT_EQ(int(writes.size()), written);
    for (int i = 0; i < written; ++i) {
        const meter_config::Entry *dose = entry_at(a, dose1_ref + 2 * i);
        ASSERT_NE(dose, nullptr);
        EXPECT_EQ(writes[i].addr, holding_addr(dose1_ref + 2 * i));
        EXPECT_EQ(writes[i].values, (std::vector<unsigned>{dose->words[0], dose->words[1]}));
    }
    ASSERT_TRUE(wait_until([&] { return !boxes.boxes.empty(); }));
    EXPECT_TRUE(boxes.boxes[0].text.startsWith(QStringLiteral("Записано: %1,").arg(written)))
        << boxes.boxes[0].text.toStdString();
    const std::size_t ended = b.log_lines().size();
    // Five times the answer delay, long enough for a further write to appear in the log if one
    // were still to come.
    QTest::qWait(300);
    EXPECT_EQ(b.log_lines().size(), ended);
}

// The file comes from a meter with four channels and is applied to one with two. Dose and period
// both differ, but only the archives part gets ticked, so only the period may reach meter B.
TEST(ConfigWindow, AnotherMetersFileWritesOnlyThePartsTicked)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.json"));
    const meter_config::Snapshot a = save_meter_a(file);  // four channels
    const meter_config::Entry *a_period = entry_at(a, period_ref);
    ASSERT_TRUE(a_period);
    SimProcess b({"--freeze", "--channels", "2", "--set", "416388=13", "--set-float", "449913=12.5"});
    Opened w(b);
    ASSERT_TRUE(w.connected);
    w.paths << file;
    w.button("config_open_file")->click();
    const std::size_t start = b.log_lines().size();
    bool checked = false;
    w.window->confirm = [&](WriteConfirmDialog &d) {
        auto *foreign = find_named<QLabel>(&d, QStringLiteral("foreign"));
        // isHidden() tells whether the label itself was hidden; isVisible() would also be false
        // merely because the dialog is not on the screen while the hook runs.
        EXPECT_FALSE(foreign->isHidden());
        EXPECT_TRUE(foreign->text().contains(QStringLiteral("число каналов: в файле 4, в приборе 2")))
            << foreign->text().toStdString();
        // part() returns null for an area that has no box in this dialog, so each pointer is
        // tested before use.
        for (meter_config::Area area : meter_config::areas)
            if (QCheckBox *box = d.part(area))
                EXPECT_FALSE(box->isChecked()) << meter_config::area_name(area).toStdString();
        EXPECT_FALSE(d.write_button()->isEnabled());
        d.part(meter_config::Area::archives)->setChecked(true);
        EXPECT_TRUE(d.write_button()->isEnabled());
        QStringList ticked;
        // Reads the ticks back from the list, to see that the box of a part carries over to its
        // own entries and leaves the dose unticked.
        for (int r = 0; r < d.table()->rowCount(); ++r)
            if (d.table()->item(r, 0)->checkState() == Qt::Checked)
                ticked << d.table()->item(r, 3)->text();
        EXPECT_EQ(ticked, QStringList{QStringLiteral("Период архивации")});
        EXPECT_EQ(d.plan().to_write(), 1);
        checked = true;
        return true;
    };
    w.button("config_write")->click();
    ASSERT_TRUE(wait_until([&] { return w.window->last_write().has_value() && !w.window->busy(); }, 30000));
    // The expectations inside the hook prove nothing if it was never called; this flag shows that
    // it ran to its end.
    EXPECT_TRUE(checked);
    const std::vector<LoggedRequest> writes = writes_since(b, start);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].addr, holding_addr(period_ref));
    EXPECT_EQ(writes[0].values, (std::vector<unsigned>{a_period->words[0]}));
}

TEST(ConfigWindow, AddressIsWrittenLastWhenTickedAndTheEngineerIsToldToReconnect)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.json"));
    // Meter A is started at address 3 so that the file's address differs from B's, which is
    // started without an address of its own.
    const meter_config::Snapshot a = save_meter_a(file, "3");
    const meter_config::Entry *a_period = entry_at(a, period_ref);
    ASSERT_TRUE(a_period);
    SimProcess b({"--freeze", "--set", "416388=13"});
    Opened w(b);
    ASSERT_TRUE(w.connected);
    w.paths << file;
    w.button("config_open_file")->click();
    const std::size_t start = b.log_lines().size();
    w.window->confirm = [&](WriteConfirmDialog &d) {
        // One entry at first, the period, because the address waits for its own box. Ticking that
        // box raises the count to 2, and the summary has to follow at once, within the same
        // dialog.
        EXPECT_EQ(d.plan().to_write(), 1);
        auto *summary = find_named<QLabel>(&d, QStringLiteral("summary"));
        EXPECT_TRUE(summary->text().contains(QStringLiteral("Каждая записанная настройка читается обратно")));
        d.link_settings()->setChecked(true);
        EXPECT_EQ(d.plan().to_write(), 2);
        // The address is not read back: the meter answers at the new one.
        EXPECT_FALSE(summary->text().contains(QStringLiteral("Каждая записанная настройка читается обратно")))
            << summary->text().toStdString();
        EXPECT_TRUE(summary->text().contains(QStringLiteral("«Адрес»"))) << summary->text().toStdString();
        save_screenshot(&d, QStringLiteral("config_confirm_address"));
        return true;
    };
    MessageBoxWatcher boxes;
    w.button("config_write")->click();
    ASSERT_TRUE(wait_until([&] { return w.window->last_write().has_value() && !w.window->busy(); }, 30000));
    ASSERT_TRUE(wait_until([&] { return !boxes.boxes.empty(); }));
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Информация"));
    EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("Адрес: 3"))) << boxes.boxes[0].text.toStdString();
    const std::vector<LoggedRequest> writes = writes_since(b, start);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].addr, holding_addr(period_ref));
    EXPECT_EQ(writes[0].values, (std::vector<unsigned>{a_period->words[0]}));
    // Reference 400001 holds the address. It must come last: once it changes, the meter no longer
    // answers at the address the program is using, and a later write would get no reply.
    EXPECT_EQ(writes[1].addr, holding_addr(400001));
    EXPECT_EQ(writes[1].values, (std::vector<unsigned>{3}));
}

TEST(ConfigWindow, WithTheLinkClosedNothingIsReadAndTheEngineerIsToldHowToConnect)
{
    SimProcess sim({"--freeze"});
    StartedProgram program(sim);  // not connected
    find_named<QPushButton>(&program.window(), QStringLiteral("config_open"))->click();
    ConfigWindow *window = program.window().config_window;
    ASSERT_TRUE(window->isVisible());
    MessageBoxWatcher boxes;
    for (const char *name : {"config_read", "config_report"}) {
        // A usable path is supplied, so that a report made in spite of the closed link would leave
        // a file behind for the check below to find.
        window->ask_path = [](ConfigWindow::Ask) { return QStringLiteral("/tmp/never-written.pdf"); };
        find_named<QPushButton>(window, QString::fromLatin1(name))->click();
        EXPECT_FALSE(window->busy()) << name;
    }
    // Exactly one message per click, two in all; neither button may fail silently.
    ASSERT_TRUE(wait_until([&] { return boxes.boxes.size() == 2; }));
    for (const auto &box : boxes.boxes) {
        EXPECT_EQ(box.title, QStringLiteral("Ошибка"));
        EXPECT_EQ(box.text, QStringLiteral("Нет связи с прибором. Откройте канал кнопкой \"Соединение\"."));
    }
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/never-written.pdf")));
    // The simulator was running all along, so an empty log shows that no request at all was sent.
    EXPECT_TRUE(sim.log_lines().empty());
}

// The bar's button closes the link; the port is set to `sim`'s and the
// button opens it again.
bool switch_link(Opened &w, const SimProcess &sim)
{
    // Expects the link to be open on entry: the same button opens and closes, so on a closed link
    // the first click would open it instead.
    auto *bar_button = find_named<QPushButton>(w.program.window().cont1, QStringLiteral("open_close_channel"));
    bar_button->click();
    if (!wait_until([&] { return w.program.window().status_channel->text() == QStringLiteral("Канал закрыт"); }))
        return false;
    // Set only after the status says the channel is closed, so the next click opens the new port
    // and the old link is no longer in use.
    w.program.window().parametres_prog_tab->textvariable_port.set(QString::fromStdString(sim.link()));
    bar_button->click();
    return w.program.wait_connected(10000);
}

// One register. Meters start with 50 here, as the test of the saved file asserts, and the values
// the tests write must differ from that to show anything.
const int rts_ref = 400003;  // "Сист. настр.": RTS, ms

TEST(ConfigWindow, ProtocolAndFileAfterSwitchingMetersDescribeTheMeterNow)
{
    if (!have_poppler())
        GTEST_SKIP() << "poppler-utils not installed";
    // Meter A as it starts (RTS 50); meter B with RTS 20 and a period of one hour.
    SimProcess a({"--freeze", "--name", "КЕТРАН-A"});
    // Both simulators run from the start, but the program talks to one at a time; switch_link()
    // moves it from A to B.
    SimProcess b({"--freeze", "--name", "КЕТРАН-B", "--set", "400003=20", "--set", "416388=13"});
    Opened w(a);
    ASSERT_TRUE(w.connected);
    w.button("config_read")->click();
    ASSERT_TRUE(w.idle());
    ASSERT_TRUE(w.window->meter());
    EXPECT_TRUE(w.label("config_meter").contains(QStringLiteral("КЕТРАН-A")));

    ASSERT_TRUE(switch_link(w, b));
    // A's reading is gone with its link.
    EXPECT_FALSE(w.window->meter().has_value());
    EXPECT_EQ(w.label("config_meter"), QStringLiteral("Прибор: конфигурация не прочитана"));
    // The table is cleared along with the reading, so no row of A stays in view under B's name.
    EXPECT_EQ(w.table()->rowCount(), 0);

    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("b.pdf"));
    const QString json = dir.filePath(QStringLiteral("b.json"));
    // The log length before the report, so that the growth checked below can come only from the
    // report's own reading.
    const std::size_t before = b.log_lines().size();
    w.paths << pdf;
    w.button("config_report")->click();
    ASSERT_TRUE(w.idle());
    EXPECT_GT(b.log_lines().size(), before);  // B was read for it
    const QString text = pdf_text(pdf);
    EXPECT_TRUE(text.contains(QStringLiteral("КЕТРАН-B"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("КЕТРАН-A")));
    // The \b ends the match after 20, so a value such as 200 would not be accepted.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("RTS, мс\\s+20\\b")).match(text).hasMatch()) << text.toStdString();
    // The option's text is data, not a pattern: escape() keeps a dot or a bracket in it from being
    // read as regular expression syntax.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Период архивации\\s+") +
                                   QRegularExpression::escape(archives::period_archivation().at(13)))
                    .match(text)
                    .hasMatch());

    w.paths << json;
    w.button("config_save")->click();
    ASSERT_TRUE(w.idle());
    const meter_config::Loaded saved = meter_config::load_file(json);
    ASSERT_TRUE(saved.snapshot) << saved.error.toStdString();
    // trimmed() because the name may come back with padding, which is of no interest here.
    EXPECT_EQ(saved.snapshot->meter.name.trimmed(), QStringLiteral("КЕТРАН-B"));
    const meter_config::Entry *rts = entry_at(*saved.snapshot, rts_ref);
    ASSERT_TRUE(rts);
    EXPECT_EQ(rts->words, QVector<quint16>{20});
    const meter_config::Entry *period = entry_at(*saved.snapshot, period_ref);
    ASSERT_TRUE(period);
    EXPECT_EQ(period->words, QVector<quint16>{13});
}

// Reads the configuration, changes RTS on another page and then saves. The window already holds a
// reading with 50, and saving that one would put an outdated value into the file.
TEST(ConfigWindow, SavedFileAfterAWriteOnSystemSettingsHoldsTheWrittenValue)
{
    SimProcess sim({"--freeze"});
    Opened w(sim);
    ASSERT_TRUE(w.connected);
    w.button("config_read")->click();
    ASSERT_TRUE(w.idle());
    const meter_config::Entry *old_rts = entry_at(*w.window->meter(), rts_ref);
    ASSERT_TRUE(old_rts);
    ASSERT_EQ(old_rts->words, QVector<quint16>{50});  // the simulator's start value

    // RTS 35 written on "Сист. настр.".
    MainWindow &main = w.program.window();
    // Index 9 is "Сист. настр.". A page is built when it is first selected, so its line edit and
    // button can be looked up only after this.
    main.notebook->setCurrentIndex(9);
    auto *rts = find_named<QLineEdit>(&main, QStringLiteral("textvariable_rts"));
    // Selecting the old text makes the typed 35 replace it instead of being added to the 50
    // already there.
    rts->selectAll();
    QTest::keyClicks(rts, QStringLiteral("35"));
    const std::size_t before = sim.log_lines().size();
    find_named<QPushButton>(&main, QStringLiteral("writerts"))->click();
    ASSERT_TRUE(wait_until([&] { return !writes_since(sim, before).empty(); }));
    const std::vector<LoggedRequest> writes = writes_since(sim, before);
    ASSERT_EQ(writes.size(), 1u);
    ASSERT_EQ(writes[0].addr, holding_addr(rts_ref));
    ASSERT_EQ(writes[0].values, std::vector<unsigned>{35});

    QTemporaryDir dir;
    const QString json = dir.filePath(QStringLiteral("after.json"));
    w.paths << json;
    w.button("config_save")->click();
    ASSERT_TRUE(w.idle());
    const meter_config::Loaded saved = meter_config::load_file(json);
    ASSERT_TRUE(saved.snapshot) << saved.error.toStdString();
    const meter_config::Entry *saved_rts = entry_at(*saved.snapshot, rts_ref);
    ASSERT_TRUE(saved_rts);
    EXPECT_EQ(saved_rts->words, QVector<quint16>{35});
    EXPECT_EQ(saved_rts->text, QStringLiteral("35"));
}

TEST(ConfigWindow, CloseDuringAWriteAsksFirst)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.json"));
    save_meter_a(file);
    // The link's "Закрыть" on the bar and on "Параметры программы".
    const std::vector<std::pair<const char *, std::function<QPushButton *(MainWindow &)>>> buttons{
        {"bar", [](MainWindow &m) { return find_named<QPushButton>(m.cont1, QStringLiteral("open_close_channel")); }},
        {"page",
         [](MainWindow &m) {
             return find_named<QPushButton>(m.parametres_prog_tab, QStringLiteral("chanel_connection"));
         }},
    };
    // Each way of closing the link gets its own simulator and program, because a simulator that
    // has fallen silent and a window with a finished write cannot serve a second round.
    for (const auto &[where, close_button] : buttons) {
        SCOPED_TRACE(where);
        // Meter B takes one write and then falls silent: the write hangs on the second.
        SimProcess b({"--freeze", "--set-float", "449913=12.5", "--set", "416388=13", "--silent-after-writes", "1"});
        Opened w(b);
        ASSERT_TRUE(w.connected);
        w.paths << file;
        w.button("config_open_file")->click();
        w.window->confirm = [](WriteConfirmDialog &) { return true; };
        w.button("config_write")->click();
        // The closing question depends on a write being in progress, so the click has to wait
        // until the progress text shows one.
        ASSERT_TRUE(
            wait_until([&] { return w.label("config_progress_text").startsWith(QStringLiteral("Запись:")); }, 30000));
        MainWindow &main = w.program.window();
        QPushButton *close = close_button(main);
        ASSERT_EQ(close->text(), QStringLiteral("Закрыть"));
        {
            // No: the link stays open.
            MessageBoxWatcher no(QMessageBox::No);
            close->click();
            ASSERT_TRUE(wait_until([&] { return !no.boxes.empty(); }));
            EXPECT_EQ(no.boxes[0].title, QStringLiteral("Подтверждение"));
            EXPECT_TRUE(no.boxes[0].text.contains(QStringLiteral("запись конфигурации")))
                << no.boxes[0].text.toStdString();
            // A short pause, so that a link closing in spite of the answer would have time to show
            // in the status.
            QTest::qWait(50);
            EXPECT_EQ(main.status_channel->text(), QStringLiteral("Канал открыт"));
        }
        // The unanswered second write keeps the window busy. If it had already been given up, the
        // next click would close the link without a question and the test would wait for a box
        // that never comes.
        ASSERT_TRUE(w.window->busy()) << "the write ended before the second question";
        // Yes: the write stops, then the link closes.
        MessageBoxWatcher yes(QMessageBox::Yes);
        // The watcher answering No ended with its block, so this second question meets only the
        // one that answers Yes.
        close->click();
        ASSERT_TRUE(wait_until([&] { return !yes.boxes.empty(); }));
        EXPECT_EQ(yes.boxes[0].title, QStringLiteral("Подтверждение"));
        ASSERT_TRUE(wait_until([&] { return main.status_channel->text() == QStringLiteral("Канал закрыт"); }, 30000));
        ASSERT_TRUE(w.idle());
        // Stopping for the close still leaves a result behind: last_write() is set but not
        // complete, with the one confirmed dose counted as written.
        ASSERT_TRUE(w.window->last_write());
        EXPECT_FALSE(w.window->last_write()->complete);
        // What was written stays in view while the link is closed.
        EXPECT_TRUE(w.label("config_view").startsWith(QStringLiteral("Записано: 1")))
            << w.label("config_view").toStdString();
    }
}

TEST(ConfigWindow, ChannelSetUpOtherwiseIsNamedAndTabLeavesTheListForTheButton)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.json"));
    {
        // Channel 1: clamp-on sensors, Z scheme (type 0, scheme 1).
        SimProcess a({"--freeze", "--set", "400097=0,1"});
        // Meter A and its program live only inside this block; both are gone before meter B
        // starts, and only the file remains.
        Opened w(a);
        ASSERT_TRUE(w.connected);
        w.paths << file;
        w.button("config_save")->click();
        ASSERT_TRUE(w.idle());
    }
    // Channel 1 of meter B: wetted sensors across the diameter (type 1, scheme
    // 3); its archiving period one hour.
    SimProcess b({"--freeze", "--set", "400097=1,3", "--set", "416388=13"});
    Opened w(b);
    ASSERT_TRUE(w.connected);
    w.paths << file;
    w.button("config_open_file")->click();
    QStringList channel1_notes;
    // Filled inside the hook. After the dialog they are only compared with each other and never
    // dereferenced, since the dialog may no longer exist then.
    QWidget *focus_after_tabs = nullptr;
    QPushButton *write_button = nullptr;
    w.window->confirm = [&](WriteConfirmDialog &d) {
        // Ticked explicitly, so the notes are those of an engineer who wants these parts written;
        // a note that still says refused then comes from the channel itself.
        d.part(meter_config::Area::parameters)->setChecked(true);
        d.part(meter_config::Area::archives)->setChecked(true);
        for (const QStringList &r : rows(d.table()))
            if (r[2] == QStringLiteral("Канал 1") && r[6].startsWith(QStringLiteral("отклонено")))
                channel1_notes << r[6];
        // The keyboard: from the list, Tab reaches "Записать" in a few presses.
        d.show();
        // Key presses and focus work only in an active window, so the dialog is shown and
        // activated before the Tab presses.
        QApplication::setActiveWindow(&d);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
        d.table()->setFocus();
        write_button = d.write_button();
        // At most three presses, stopping as soon as the button has the focus. If Tab moved from
        // cell to cell inside the list, three would not be enough and the comparison below would
        // fail.
        for (int i = 0; i < 3 && d.focusWidget() != write_button; ++i)
            QTest::keyClick(d.focusWidget(), Qt::Key_Tab);
        focus_after_tabs = d.focusWidget();
        save_screenshot(&d, QStringLiteral("config_confirm_layout"));
        d.hide();
        // Declines the write: this test is about the dialog, and meter B is left as it was.
        return false;
    };
    w.button("config_write")->click();
    // The write was declined, so the wait rests on write_button, which the hook sets, and not on a
    // write result.
    ASSERT_TRUE(wait_until([&] { return write_button && !w.window->busy(); }, 30000));
    EXPECT_EQ(focus_after_tabs, write_button);
    ASSERT_FALSE(channel1_notes.isEmpty());
    for (const QString &note : channel1_notes) {
        // Channel 1 exists in both meters, so the refusal must name the differing sensors and not
        // claim that the channel is missing.
        EXPECT_FALSE(note.contains(QStringLiteral("нет канала"))) << note.toStdString();
        EXPECT_TRUE(note.contains(QStringLiteral("датчики канала 1 в приборе установлены иначе: в файле «Накладные, "
                                                 "Z-схема», в приборе «Врезные, Диаметр»")))
            << note.toStdString();
    }
}

}  // namespace

}  // namespace config_window_test
