// The pages as the engineer gets them: the program started as main.cpp starts
// it (the GUI wait link over the real c_files/main.so, --connect pressed)
// against ketran-sim, and what reached the meter taken from the simulator's
// request log.
#include "config.h"
#include "pages/archives/archives.h"
#include "pages/calibration/calibration.h"
#include "maps/calibration.h"
#include "pages/doser/doser.h"
#include "pages/measure/measure.h"
#include "pages/parameters/parameters.h"
#include "pages/periphery/periphery.h"
#include "sim_log.h"
#include "started_program.h"
#include "ui_helpers.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <set>

namespace pages_in_program_test {

namespace {

template <class W> W *in(QWidget *root, const char *name)
{
    return find_named<W>(root, QString::fromLatin1(name));
}

void click(QWidget *root, const char *name)
{
    in<QPushButton>(root, name)->click();
}

// The engineer retypes an entry.
void type_into(QWidget *root, const char *name, const QString &text)
{
    auto *edit = in<QLineEdit>(root, name);
    edit->selectAll();
    edit->del();
    edit->insert(text);
}

// The engineer picks a text of a choice list.
void pick(QWidget *root, const char *name, const QString &text)
{
    auto *combo = in<QComboBox>(root, name);
    const int i = combo->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    combo->setCurrentIndex(i);
    emit combo->textActivated(text);
}

class PagesInProgram : public ::testing::Test {
protected:
    void start(std::vector<std::string> sim_args = {})
    {
        sim = std::make_unique<SimProcess>(std::move(sim_args));
        program = std::make_unique<StartedProgram>(*sim, QStringList{QStringLiteral("--connect")});
        ASSERT_TRUE(program->wait_connected());
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        program.reset();
        sim.reset();
    }
    MainWindow &window() { return program->window(); }
    void select_page(int index)
    {
        window().notebook->setCurrentIndex(index);
        QCoreApplication::processEvents();
    }
    std::size_t logged() const { return sim->log_lines().size(); }

    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<StartedProgram> program;
};

// ---- "Периферия": one output's values never go to another ----

TEST_F(PagesInProgram, SlotOutputChosenAfterAReadGetsNoneOfTheOtherOutputsValues)
{
    start();
    select_page(Tab1::page_index);
    Tab1 *page = window().peripheral_tab;
    click(page, "click_read_slot1");
    // The simulated meter's output №1 is a logical output.
    ASSERT_EQ(in<QComboBox>(page, "textvariable_type_reg_slot1")->currentText(), QStringLiteral("Логический"));

    in<QRadioButton>(page, "enabled_slot1_2")->click();  // "№3"
    EXPECT_EQ(in<QComboBox>(page, "textvariable_type_reg_slot1")->currentText(), QStringLiteral("Отключен"));
    const std::size_t from = logged();
    click(page, "click_write_slot1");
    const auto writes = writes_since(*sim, from);
    // The module type, then output 3's type as shown: nothing of №1's settings.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].addr, holding_addr(400008));
    EXPECT_EQ(writes[0].values, std::vector<unsigned>{1});
    EXPECT_EQ(writes[1].addr, holding_addr(400013));
    EXPECT_EQ(writes[1].values, std::vector<unsigned>{0});
}

// ---- Closing the window during a calibration ----

TEST_F(PagesInProgram, ClosingDuringZeroCalibrationEndsItOnTheMeterOrStaysOpen)
{
    start();
    select_page(Tab7::page_index);
    Tab7 *page = window().calibration_tab;
    page->notebook_calibration->setCurrentIndex(0);
    QCoreApplication::processEvents();
    const int command = holding_addr(calibration::startcallibrationnull1_reg);
    auto last_command = [this, command]() -> std::optional<unsigned> {
        std::optional<unsigned> v;
        for (const LoggedRequest &w : writes_since(*sim))
            if (w.addr == command && !w.values.empty())
                v = w.values.front();
        return v;
    };
    click(page, "startcallibrationnull");
    ASSERT_TRUE(wait_until([&] { return last_command() == 1u; }, 10000));

    {
        // "Нет": the window stays and the meter goes on calibrating.
        MessageBoxWatcher boxes(QMessageBox::No);
        EXPECT_FALSE(window().close());
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Подтверждение"));
        EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Идёт калибровка. Остановить и закрыть?"));
        EXPECT_TRUE(window().isVisible());
        EXPECT_EQ(last_command(), 1u);
    }
    {
        // "Да": the procedure is ended on the meter before the window goes.
        MessageBoxWatcher boxes(QMessageBox::Yes);
        EXPECT_TRUE(window().close());
        EXPECT_EQ(boxes.boxes.size(), 1u);
        EXPECT_FALSE(window().isVisible());
        EXPECT_EQ(last_command(), 0u);
        EXPECT_FALSE(page->calibrating());
    }
    // The meter itself holds 0 in its command register.
    const Reading<int> held = reg::read_16(calibration::startcallibrationnull1_reg);
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, 0);
}

// The window manager's close request (through the platform, as its close
// button sends it) while the window waits on a meter answering at 1200
// bit/s: nothing is asked or closed during the wait; once it is over the
// close is made as any other, so during a calibration it asks first.
TEST_F(PagesInProgram, CloseAskedDuringAWaitIsMadeAfterItAndAsksDuringACalibration)
{
    start({"--line-baud", "1200"});
    select_page(Tab7::page_index);
    Tab7 *page = window().calibration_tab;
    page->notebook_calibration->setCurrentIndex(0);
    QCoreApplication::processEvents();
    click(page, "startcallibrationnull");
    ASSERT_TRUE(wait_until([&] { return page->calibrating(); }, 10000));

    // A register read of the GUI thread, the close request coming while it waits.
    auto read_with_close_during_it = [this] {
        QTimer::singleShot(0, &window(), [this] { window().windowHandle()->close(); });
        return bool(reg::read_16(calibration::startcallibrationnull1_reg));
    };
    {
        MessageBoxWatcher boxes(QMessageBox::No);
        ASSERT_TRUE(read_with_close_during_it());
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_TRUE(window().isVisible());
        ASSERT_TRUE(wait_until([&] { return !boxes.boxes.empty(); }, 5000)) << "the close was dropped";
        EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Идёт калибровка. Остановить и закрыть?"));
        QTest::qWait(200);
        EXPECT_EQ(boxes.boxes.size(), 1u);
        EXPECT_TRUE(window().isVisible());
        EXPECT_TRUE(page->calibrating());
    }
    {
        MessageBoxWatcher boxes(QMessageBox::Yes);
        ASSERT_TRUE(read_with_close_during_it());
        EXPECT_TRUE(window().isVisible());
        ASSERT_TRUE(wait_until([&] { return !window().isVisible(); }, 10000)) << "the close was dropped";
        EXPECT_EQ(boxes.boxes.size(), 1u);
        EXPECT_FALSE(page->calibrating());
    }
}

TEST_F(PagesInProgram, ClosingWithNoCalibrationAsksNothing)
{
    start();
    MessageBoxWatcher boxes(QMessageBox::No);
    EXPECT_TRUE(window().close());
    EXPECT_TRUE(boxes.boxes.empty());
}

// ---- "Измерения": a reader ended by a failed read says so ----

TEST_F(PagesInProgram, MeasurementsReaderStoppedByAFailedReadSaysSoUntilTheNextStart)
{
    start();
    select_page(Tab5::page_index);
    Tab5 *page = window().measure_tab;
    auto *note = in<QLabel>(page, "reader_note");
    bool shown = false;
    QObject::connect(page, &Tab5::channel_shown, page, [&shown] { shown = true; });
    click(page, "startread");
    ASSERT_TRUE(wait_until([&] { return shown; }, 10000)) << note->text().toStdString();
    EXPECT_TRUE(note->text().isEmpty());

    sim->pause();  // the meter stops answering
    ASSERT_TRUE(wait_until([&] { return !page->reading(); }, 20000));
    EXPECT_TRUE(note->text().startsWith(QStringLiteral("Чтение остановлено в "))) << note->text().toStdString();
    EXPECT_TRUE(note->text().contains(QStringLiteral("прибор не ответил"))) << note->text().toStdString();
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(in<QPushButton>(page, "startread")->isEnabled());
    save_screenshot(page, QStringLiteral("measure_read_stopped"));

    // The next start clears it at once, whatever that run then finds.
    sim->resume();
    click(page, "startread");
    EXPECT_TRUE(note->text().isEmpty()) << note->text().toStdString();
    click(page, "stopread");
}

// ---- "Архивы" ----

TEST_F(PagesInProgram, DoserArchiveChoiceFollowsAShorterChannelList)
{
    start();
    select_page(Tab4::page_index);
    Tab4 *page = window().archives_tab;
    auto *inner = in<QTabWidget>(page, "notebook_archive");
    inner->setCurrentIndex(archives::doser);
    QCoreApplication::processEvents();
    pick(page, "textvariable_choice_chanel", QStringLiteral("№3"));

    // A meter with two channels, as a later connection finds it; the page
    // learns it at the next page change.
    config::number_channel = 2;
    select_page(Tab5::page_index);
    select_page(Tab4::page_index);
    auto *choice = in<QComboBox>(page, "textvariable_choice_chanel");
    EXPECT_EQ(choice->currentText(), QStringLiteral("№1"));
    EXPECT_EQ(choice->count(), 2);
    EXPECT_EQ(page->textvariable_choice_chanel.get(), QStringLiteral("№1"));

    type_into(page, "textvariable_amount_archive_free", QStringLiteral("2"));
    const std::size_t from = logged();
    click(page, "process_archive_settings");
    auto *progress = in<QLabel>(page, "textvariable_progress");
    ASSERT_TRUE(wait_until([&] { return progress->text() == QStringLiteral("Чтение завершено"); }, 10000));
    std::set<int> archives_read;
    for (const LoggedRequest &r : logged_since(*sim, from))
        if (r.fc == 65)
            archives_read.insert(r.archive);
    EXPECT_EQ(archives_read, std::set<int>{4});  // doser 1, what the box shows
}

TEST_F(PagesInProgram, CancelledArchiveReadSaysSoAndItsSaveTellsHowMuch)
{
    start({"--line-baud", "19200"});  // records arrive at the pace of a real line
    select_page(Tab4::page_index);
    Tab4 *page = window().archives_tab;
    auto *inner = in<QTabWidget>(page, "notebook_archive");
    inner->setCurrentIndex(archives::mode_changes);
    QCoreApplication::processEvents();
    auto *save = in<QPushButton>(page, "write_data_to_file");
    auto *progress = in<QLabel>(page, "textvariable_progress");
    const int save_x = save->mapTo(page, QPoint(0, 0)).x();

    type_into(page, "textvariable_amount_archive_changemode", QStringLiteral("200"));
    click(page, "process_archive_settings");
    auto *table = in<QTableView>(page, "device_table_change");
    ASSERT_TRUE(wait_until([&] { return table->model()->rowCount() >= 5; }, 20000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(progress->text().startsWith(QStringLiteral("Чтение "))) << progress->text().toStdString();
    EXPECT_EQ(save->mapTo(page, QPoint(0, 0)).x(), save_x);
    click(page, "cancelarchive");
    // The record under way is finished, then the read ends.
    EXPECT_TRUE(wait_until([&] { return progress->text() == QStringLiteral("Чтение прервано"); }, 10000))
        << progress->text().toStdString();
    QTest::qWait(100);
    EXPECT_EQ(progress->text(), QStringLiteral("Чтение прервано"));
    EXPECT_EQ(save->mapTo(page, QPoint(0, 0)).x(), save_x);
    const int rows = table->model()->rowCount();
    ASSERT_LT(rows, 200);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("changes.csv"));
    page->choose_file = [path] { return path; };
    {
        MessageBoxWatcher boxes;
        click(page, "write_data_to_file");
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Информация"));
        EXPECT_EQ(
            boxes.boxes[0].text,
            QStringLiteral("Архив сохранен не полностью: чтение было прервано, прочитано %1 из 200 записей").arg(rows));
    }
    EXPECT_TRUE(QFile::exists(path));

    // A read run to its end saves without a word of it.
    type_into(page, "textvariable_amount_archive_changemode", QStringLiteral("3"));
    click(page, "process_archive_settings");
    ASSERT_TRUE(wait_until([&] { return progress->text() == QStringLiteral("Чтение завершено"); }, 10000));
    EXPECT_EQ(save->mapTo(page, QPoint(0, 0)).x(), save_x);
    MessageBoxWatcher boxes(QMessageBox::Yes);  // the question before the file is replaced
    click(page, "write_data_to_file");
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].text, QStringLiteral("Архив сохранен"));
}

// ---- "Дозатор": "СТАРТ" of doser 1 while it is read ----

TEST_F(PagesInProgram, DoserOneStartWhileReadingTellsWhyNothingWasSent)
{
    start();
    select_page(Tab3::page_index);
    Tab3 *page = window().dispenser_tab;
    page->settle_time = std::chrono::milliseconds(0);
    page->notebook_doser->setCurrentIndex(0);
    QCoreApplication::processEvents();
    click(page, "startread");
    ASSERT_TRUE(wait_until([&] { return page->reading(); }, 5000));
    pick(page, "textvariable_rule_dose", QStringLiteral("СТАРТ"));
    const std::size_t from = logged();
    MessageBoxWatcher boxes;
    click(page, "executedose");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Информация"));
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Дозатор 1 сейчас опрашивается: команда «СТАРТ» не отправлена.\n"
                                                  "Нажмите «Останов», затем «Выполнить» снова."));
    for (const LoggedRequest &w : writes_since(*sim, from))
        EXPECT_NE(w.addr, holding_addr(400273));
    EXPECT_TRUE(page->reading());
    click(page, "stopread");
}

// ---- "Параметры": eight-bit entries ----

TEST_F(PagesInProgram, EightBitParameterEntriesRefuseWhatAByteCannotHold)
{
    start();
    select_page(Tab8::page_index);
    Tab8 *page = window().parameters_tab;
    struct Entry {
        const char *field, *button;
        int reference;
        std::size_t writes_before;  // the sequence's writes ahead of the entry
    };
    const Entry entries[] = {
        {"textvariable_k_device", "additionalsettingswrite", 400309, 2},
        {"textvariable_probe_lenght", "additionalsettingswrite", 400305, 4},
        {"textvariable_median", "procresultwrite", 400101, 0},
    };
    for (const Entry &e : entries) {
        for (const char *text : {"255", "256", "300"}) {
            SCOPED_TRACE(std::string(e.field) + " = " + text);
            type_into(page, e.field, QString::fromLatin1(text));
            const std::size_t from = logged();
            MessageBoxWatcher boxes;
            click(page, e.button);
            const auto writes = writes_since(*sim, from);
            EXPECT_TRUE(boxes.boxes.empty());
            if (std::string(text) == "255") {
                ASSERT_GT(writes.size(), e.writes_before);
                EXPECT_EQ(writes[e.writes_before].addr, holding_addr(e.reference));
                EXPECT_EQ(writes[e.writes_before].values, std::vector<unsigned>{255});
            } else {
                EXPECT_EQ(writes.size(), e.writes_before);
                for (const LoggedRequest &w : writes)
                    EXPECT_NE(w.addr, holding_addr(e.reference));
            }
        }
        type_into(page, e.field, QStringLiteral("1"));
    }
}

}  // namespace

}  // namespace pages_in_program_test
