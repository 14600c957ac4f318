// The connection page and the connection bar: checks, the connect loop and its
// messages against a recording fake link, and the whole exchange against the
// simulated meter.
#include "config.h"
#include "device_link.h"
#include "fake_link.h"
#include "main_window.h"
#include "pages/program_params/program_params.h"
#include "registers.h"
#include "sim_fixture.h"
#include "sim_link.h"
#include "ui_helpers.h"

#include <QApplication>

#include <poll.h>
#include <pty.h>
#include <unistd.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <thread>

#include <gtest/gtest.h>

namespace program_params_test {

namespace {

// Drives the connection page and the main window's connection bar, then reads the outcome back
// from the answer label, both button texts, the status text, return_code and the config values.
// ConnectionTest decides through its fake what every link call returns, so single steps and
// failures can be staged; ConnectionSimTest runs the same page on the real library and a simulator
// process. The config values and return_code are globals shared by all tests, so the fixtures set
// the ones they rely on before building a window. A test gives a port path, starts an attempt by
// submit() or a button, and checks the page once that call has returned.
class ConnectionTest : public ::testing::Test {
protected:
    // The globals keep what an earlier test left in them, so they are set back before the window
    // is built. The value -1 in return_code is the one a closed connection leaves behind. The fake
    // is installed before the window exists, so that the window has it from its first moment.
    void SetUp() override
    {
        config::number_of_retries = 1;
        config::number_channel = 0;
        config::configuration_device = 0;
        config::configuration_dev = 0;
        return_code = -1;
        set_device_link(&fake);
        window = std::make_unique<MainWindow>();
        window->show();
        page = window->parametres_prog_tab;
    }
    // The window goes first, while the fake is still installed. The pointer to the fake is then
    // withdrawn, because the fake is a member of the fixture and dies with it.
    void TearDown() override
    {
        window.reset();
        set_device_link(nullptr);
    }
    QString label() const { return find_named<QLabel>(page, "answer_label")->text(); }
    QString page_button() const { return find_named<QPushButton>(page, "chanel_connection")->text(); }
    // Key clicks add to the text already in the field, so it is cleared first. They arrive as real
    // key events, one per character, and so pass through the field's own input handling.
    void type(const char *field, const QString &text)
    {
        auto *e = find_named<QLineEdit>(page, field);
        e->clear();
        QTest::keyClicks(e, text);
    }
    // Writes the page's variable directly and leaves the port list alone, so a path that is in no
    // list can be used.
    void set_port(const QString &path) { page->textvariable_port = path; }

    FakeLink fake;
    std::unique_ptr<MainWindow> window;
    // Taken from the window in SetUp and not deleted here.
    Tab11 *page = nullptr;
};

// No row has more than one bad field, so the message shows which check refused it. The rows sit at
// the limits: addresses 0 and 255 pass while -1 and 256 fail, and a wait of 9.99 passes while 0
// and 10 fail. The texts "1.0" and "1.5" show that the address and the count must be written as
// whole numbers.
TEST_F(ConnectionTest, ChecksStopBeforeAnythingIsOpened)
{
    struct Case {
        const char *address, *wait, *count, *byte;
        const char *message;  // nullptr: every check passes
    } cases[] = {
        {"0", "2.0", "1", "0.02", nullptr},
        {"255", "2.0", "1", "0.02", nullptr},
        {"256", "2.0", "1", "0.02", "Неверно введен\nномер устройства"},
        {"-1", "2.0", "1", "0.02", "Неверно введен\nномер устройства"},
        {"abc", "2.0", "1", "0.02", "Неверно введен\nномер устройства"},
        {"1.0", "2.0", "1", "0.02", "Неверно введен\nномер устройства"},
        {"1", "0", "1", "0.02", "Неверно введено\nвремя ожидания ответа"},
        {"1", "10", "1", "0.02", "Неверно введено\nвремя ожидания ответа"},
        {"1", "abc", "1", "0.02", "Неверно введено\nвремя ожидания ответа"},
        {"1", "9.99", "1", "0.02", nullptr},
        {"1", "2.0", "0", "0.02", "Неверно введено\nколичество повторов"},
        {"1", "2.0", "1.5", "0.02", "Неверно введено\nколичество повторов"},
        {"1", "2.0", "1", "0", "Межбайтовый таймаут\n введен неверно"},
        {"1", "2.0", "1", "10", "Межбайтовый таймаут\n введен неверно"},
        {"1", "2.0", "1", "x", "Межбайтовый таймаут\n введен неверно"},
    };
    set_port("");  // every passing case then ends at the empty port
    // One window serves all rows, so each row types all four fields and nothing is left over from
    // the row before.
    for (const auto &c : cases) {
        type("adress_device", c.address);
        type("wait_response", c.wait);
        type("count_request", c.count);
        type("bite_time", c.byte);
        QTest::mouseClick(find_named<QPushButton>(page, "chanel_connection"), Qt::LeftButton);
        // The message about the missing port stands for success here: it appears once all four
        // fields have passed.
        EXPECT_EQ(label(), c.message ? QString(c.message) : QString("Устройство не выбрано\n"))
            << c.address << " " << c.wait << " " << c.count << " " << c.byte;
        EXPECT_TRUE(fake.calls().empty());
        EXPECT_EQ(page_button(), "Соединение");
        EXPECT_TRUE(window->status_channel->text().isEmpty());
    }
}

// One press has to do two things that pull against each other: rebuild the entries from the ports
// present now, and leave alone a typed path that is not among them.
TEST_F(ConnectionTest, PressOnThePortListRefreshesItAndKeepsTheTypedPath)
{
    auto *ports = find_named<QComboBox>(page, "COM_port_choice");
    ports->addItem("/dev/ttyUSB-gone");  // a port unplugged since the last refresh
    ports->setEditText("/tmp/ttyTyped");
    QTest::mouseClick(ports, Qt::LeftButton);
    // The press also opens the list, which would otherwise stay open during the checks.
    ports->hidePopup();
    EXPECT_EQ(ports->findText("/dev/ttyUSB-gone"), -1);
    EXPECT_EQ(ports->currentText(), "/tmp/ttyTyped");
    // The variable is checked as well as the visible text, because it is what the other tests set
    // as the port to connect to.
    EXPECT_EQ(page->textvariable_port.get(), "/tmp/ttyTyped");
}

// The count takes effect once all four fields have passed, but before the port is looked at. With
// a byte timeout of 0 the typed 7 is not taken over and the 1 from SetUp remains. With a good
// timeout and an empty port the attempt still fails, yet the count is 7.
TEST_F(ConnectionTest, AttemptsAreSetEvenWhenALaterCheckFails)
{
    type("count_request", "7");
    type("bite_time", "0");
    page->submit();
    EXPECT_EQ(config::number_of_retries.load(), 1);  // the byte timeout check comes after
    type("bite_time", "0.02");
    set_port("");
    page->submit();
    EXPECT_EQ(config::number_of_retries.load(), 7);
}

// A turn opens the link and then sends the probe, even when the open has failed. An answered probe
// ends the loop, and the result of the open then picks the message. An answer of 0 still counts as
// no connection, as the second row shows.
TEST_F(ConnectionTest, ConnectLoopAndItsOutcomes)
{
    set_port("/dev/ttyFAKE");
    struct Case {
        int build_result;
        bool device_answers;
        uint16_t probe;
        const char *message;
    } cases[] = {
        {0, false, 1, "Соединение\nне установлено"}, {0, true, 0, "Соединение\nне установлено"},
        {-3, true, 1, "Нет доступа к порту\n"},      {-4, true, 1, "Неверный номер порта\n"},
        {-2, true, 1, "Соединение\nНЕ установлено"},
    };
    type("count_request", "3");
    for (const auto &c : cases) {
        // The calls are counted per row, so those of the row before must go.
        fake.clear_calls();
        fake.build_result = c.build_result;
        // The value the probe reads when the device answers.
        fake.holding[0] = c.probe;
        fake.result_of = [&c](const FakeLink::Call &call) {
            if (call.op == "build_server")
                return c.build_result;
            return c.device_answers ? 0 : -1;
        };
        page->submit();
        EXPECT_EQ(label(), c.message);
        EXPECT_EQ(page_button(), "Соединение");
        // The typed count of 3 is the number of turns. In the first row no probe is answered,
        // which gives three opens and three probes, six calls in all; the other rows stop after
        // two calls.
        const size_t turns = c.device_answers ? 1 : 3;
        EXPECT_EQ(fake.calls_of("build_server").size(), turns) << c.message;
        const auto probes = fake.calls_of("read_discrete_output_type");
        // Must hold before the first probe is looked at, since an empty list has no element 0.
        ASSERT_EQ(probes.size(), turns);
        EXPECT_EQ(probes[0].address, 0);
        // The loop alternates: open, probe, open, probe…
        const auto calls = fake.calls();
        for (size_t i = 0; i < 2 * turns; ++i)
            EXPECT_EQ(calls[i].op, i % 2 ? "read_discrete_output_type" : "build_server");
    }
}

// The fake accepts a path that does not exist, so the identification exchange is the first step
// that really needs the port. Its failure makes submit() return false and leaves both buttons
// offering to connect.
TEST_F(ConnectionTest, IdentificationPortThatCannotBeOpened)
{
    // The library opened the link and the probe answered, but the port
    // cannot be opened for the identification exchange.
    fake.holding[0] = 1;
    set_port("/dev/ketran-no-such-port");
    EXPECT_FALSE(page->submit());
    EXPECT_EQ(label(), "Нет прав для\nполучения доступа к порту");
    EXPECT_EQ(return_code.load(), 0);  // the library's link stays open
    EXPECT_EQ(page_button(), "Соединение");
    EXPECT_EQ(window->open_close_channel->text(), "Соединение");
}

// A pseudo-terminal pair stands in for the port: the page opens the slave by name, and the test
// holds the master without writing to it. Silence costs only the device name; the connection still
// counts as made and submit() returns true.
TEST_F(ConnectionTest, MeterSilentToIdentificationStaysUsable)
{
    // A port on which nobody answers the identification request.
    int master = -1, slave = -1;
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    fake.holding[0] = 1;
    // This value has to come back as the channel count, which SetUp had put to 0.
    fake.input[26] = 2;
    set_port(name);
    // The silence lasts until this wait has run out, so it is kept short.
    type("wait_response", "0.2");
    EXPECT_TRUE(page->submit());
    EXPECT_EQ(label(), "Соединение\nустановлено");
    EXPECT_EQ(window->open_close_channel->text(), "Закрыть");
    EXPECT_EQ(window->status_channel->text(), "Канал открыт");
    EXPECT_EQ(window->device_name->text(), "");
    EXPECT_EQ(config::number_channel.load(), 2);
    // The request went out on the port: address 1, function 17, CRC.
    char request[8] = {};
    // The buffer is larger than the request, so extra bytes already sent would raise the count
    // above 4.
    EXPECT_EQ(read(master, request, sizeof request), 4);
    EXPECT_EQ(QByteArray(request, 4).toHex(' '), "01 11 c0 2c");
    // The test's own slave descriptor stays open up to here, so the pair outlives the page's use
    // of the port and the master can still be read.
    close(slave);
    close(master);
}

// The counterpart of the silent meter: the wait ends with an error on the port instead of running
// out, and submit() returns false.
TEST_F(ConnectionTest, IdentificationPortThatFailsWhileTheAnswerIsAwaited)
{
    // The request goes out, then the port goes away (an adapter pulled): the
    // port cannot be used, which is not a silent meter.
    int master = -1, slave = -1;
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    fake.holding[0] = 1;
    set_port(name);
    // Long enough for the port to vanish while the page is still waiting; if the wait ran out
    // first, this would look like a silent meter.
    type("wait_response", "2.0");
    QByteArray request;
    // submit() does not return until the exchange is over, so the other end of the port needs a
    // thread of its own.
    std::thread meter([&] {
        pollfd p{master, POLLIN, 0};
        // The limit of 5 seconds lets the thread finish, and join() return, even if no request
        // arrives.
        if (poll(&p, 1, 5000) == 1) {
            char buf[8];
            const ssize_t n = read(master, buf, sizeof buf);
            request = QByteArray(buf, n > 0 ? int(n) : 0);
        }
        // Closing the master hangs up the slave side, which is how the page comes to see the port
        // fail.
        close(master);
    });
    // This check must not leave the test on failure: destroying a thread that has not been joined
    // ends the whole program.
    EXPECT_FALSE(page->submit());
    // The thread writes the request buffer, so it may be read only after the join.
    meter.join();
    EXPECT_EQ(request.toHex(' '), "01 11 c0 2c");
    EXPECT_EQ(label(), "Нет прав для\nполучения доступа к порту");
    EXPECT_EQ(return_code.load(), 0);  // the library's link stays open
    EXPECT_EQ(page_button(), "Соединение");
    EXPECT_EQ(window->open_close_channel->text(), "Соединение");
    EXPECT_TRUE(window->status_channel->text().isEmpty());
    close(slave);
}

// The cursor can be seen only from inside the loop, so the fake's result function looks at it
// during the link calls. Each call overwrites the flag, which leaves the state at the last call.
TEST_F(ConnectionTest, BusyCursorWhileTheLoopWaits)
{
    set_port("/dev/ttyFAKE");
    fake.silent = true;
    bool busy = false;
    fake.result_of = [&busy](const FakeLink::Call &) {
        busy = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        return -1;
    };
    page->submit();
    EXPECT_TRUE(busy);
    // Null means that no override is left, so each cursor set during the attempt was also taken
    // back.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The link library against the simulated meter, through the whole page.
class ConnectionSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        link = real_device_link();
        config::number_of_retries = 1;
        return_code = -1;
        window = std::make_unique<MainWindow>();
        window->show();
        page = window->parametres_prog_tab;
    }
    // A test may end with the channel still open, as the reconnect test does. The link is not
    // owned by the fixture, so it is closed here or the next test would start with an open port.
    void TearDown() override
    {
        window.reset();
        link->close_connection();
        set_device_link(nullptr);
    }
    QString label() const { return find_named<QLabel>(page, "answer_label")->text(); }
    // Uses the button on the bar, which closes the channel when one is open, so this may be called
    // only while disconnected.
    void connect_to(const std::string &path)
    {
        page->textvariable_port = QString::fromStdString(path);
        page->textvariable_wait_response = "0.5";
        QTest::mouseClick(window->open_close_channel, Qt::LeftButton);
    }
    // Everything a user can see of the connection, plus return_code, held as one value so that two
    // ways of closing can be compared in a single check.
    struct State {
        QString bar, page, status, name, label;
        int rc;
        bool operator==(const State &) const = default;
        // GoogleTest finds this by argument lookup and prints the fields as text when a comparison
        // fails.
        friend void PrintTo(const State &s, std::ostream *os)
        {
            *os << s.bar.toStdString() << "|" << s.page.toStdString() << "|" << s.status.toStdString() << "|"
                << s.name.toStdString() << "|" << s.label.toStdString() << "|" << s.rc;
        }
    };
    State state() const
    {
        return {window->open_close_channel->text(),
                find_named<QPushButton>(page, "chanel_connection")->text(),
                window->status_channel->text(),
                window->device_name->text(),
                label(),
                return_code.load()};
    }

    DeviceLink *link = nullptr;
    std::unique_ptr<MainWindow> window;
    Tab11 *page = nullptr;
};

TEST_F(ConnectionSimTest, ConnectIdentifyCloseAndReconnect)
{
    // The channel count, type, configuration and name given here are the values expected back from
    // the page below.
    SimProcess sim({"--channels", "3", "--config-type", "1", "--config", "7", "--name", "КЕТРАН-тест"});
    connect_to(sim.link());
    EXPECT_EQ(label(), "Соединение\nустановлено");
    EXPECT_EQ(window->open_close_channel->text(), "Закрыть");
    EXPECT_EQ(find_named<QPushButton>(page, "chanel_connection")->text(), "Закрыть");
    EXPECT_EQ(window->status_channel->text(), "Канал открыт");
    // The name has 11 characters and is shown padded with 7 spaces to a width of 18.
    EXPECT_EQ(window->device_name->text(), QString("КЕТРАН-тест").leftJustified(18, ' '));
    EXPECT_EQ(config::number_channel.load(), 3);
    EXPECT_EQ(config::configuration_device.load(), 1);
    EXPECT_EQ(config::configuration_dev.load(), 7);
    EXPECT_EQ(config::device_num.load(), 1);
    EXPECT_EQ(return_code.load(), 0);
    save_screenshot(window.get(), "connection");

    // Close from the bar.
    QTest::mouseClick(window->open_close_channel, Qt::LeftButton);
    const State closed_from_bar = state();
    // Closing also empties the device name and puts return_code back to -1.
    EXPECT_EQ(closed_from_bar, (State{"Соединение", "Соединение", "Канал закрыт", "", "Соединение\nзакрыто", -1}));

    // Connect again from the bar (now the page's own connect), close from the page.
    connect_to(sim.link());
    EXPECT_EQ(label(), "Соединение\nустановлено");
    EXPECT_EQ(window->status_channel->text(), "Канал открыт");
    QTest::mouseClick(find_named<QPushButton>(page, "chanel_connection"), Qt::LeftButton);
    // Closing from the page must leave exactly the state that closing from the bar left.
    EXPECT_EQ(state(), closed_from_bar);

    // And once more from the page's button.
    page->textvariable_wait_response = "0.5";
    // The port path set by the last connect_to() still stands, so the button needs no new one.
    QTest::mouseClick(find_named<QPushButton>(page, "chanel_connection"), Qt::LeftButton);
    EXPECT_EQ(window->open_close_channel->text(), "Закрыть");
    EXPECT_EQ(window->device_name->text().trimmed(), "КЕТРАН-тест");
}

// The port opens but the probes go unanswered, so both attempts run out. The bar keeps its connect
// text, and the status stays empty because no channel was opened.
TEST_F(ConnectionSimTest, NoDeviceOnThePortReturnsAfterEveryAttempt)
{
    SimProcess sim({"--address", "5"});  // answers only address 5
    page->textvariable_count_request = "2";
    connect_to(sim.link());
    EXPECT_EQ(label(), "Соединение\nне установлено");
    EXPECT_EQ(window->open_close_channel->text(), "Соединение");
    EXPECT_TRUE(window->status_channel->text().isEmpty());
}

TEST_F(ConnectionSimTest, MissingPortIsReportedAsWrongPort)
{
    // The real library cannot open the path; the engineer is told why, not
    // that the meter did not answer.
    connect_to("/dev/ketran-no-such-port");
    EXPECT_EQ(label(), "Неверный номер порта\n");
    EXPECT_EQ(window->open_close_channel->text(), "Соединение");
    EXPECT_EQ(return_code.load(), -4);
    // The hint about access rights would mislead here, as the path does not exist. isVisibleTo()
    // asks whether the label would show with its page, whichever tab is in front.
    EXPECT_FALSE(find_named<QLabel>(page, "access_hint")->isVisibleTo(page));
}

// A port this user may not open. Run as root, the check runs again in a child
// that has dropped to the unprivileged user "nobody" (root opens anything).
constexpr const char *no_access_env = "KETRAN_TEST_NO_ACCESS_PORT";

// Runs in one of three ways. With the variable set, it is the child and only makes the check. An
// ordinary user takes all rights off a file and checks in place. Root prepares the file, starts
// this same test as a child without privileges and judges it by its exit status.
TEST_F(ConnectionSimTest, PortWithoutAccessIsReported)
{
    if (const char *path = std::getenv(no_access_env)) {
        connect_to(path);
        EXPECT_EQ(label(), "Нет доступа к порту\n");
        EXPECT_EQ(window->open_close_channel->text(), "Соединение");
        EXPECT_EQ(return_code.load(), -3);
        EXPECT_TRUE(find_named<QLabel>(page, "access_hint")->isVisibleTo(page)) << "the way to get access is shown";
        return;
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray port = (dir.path() + "/ttyUSB7").toLocal8Bit();
    {
        // The inner block closes the file before its mode is changed and the page tries to open
        // it.
        QFile file(QString::fromLocal8Bit(port));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    if (geteuid() != 0) {
        // Mode 0 shuts out even the owner, but not root, hence the separate way below.
        ASSERT_EQ(chmod(port.constData(), 0), 0);
        connect_to(port.toStdString());
        EXPECT_EQ(label(), "Нет доступа к порту\n");
        EXPECT_EQ(return_code.load(), -3);
        return;
    }
    ASSERT_EQ(chmod(port.constData(), 0600), 0);
    // A temporary directory is open to its owner alone. The child must be able to pass through it,
    // so that the refusal comes from the port file itself.
    ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QByteArray self = QFile::encodeName(QFileInfo("/proc/self/exe").symLinkTarget());
    const QByteArray cwd = QDir::currentPath().toLocal8Bit();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t nobody = 65534;
        // The order matters: after setuid() the process has no right left to change its groups, so
        // the supplementary groups and the group id go first.
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
            _exit(3);
        setenv(no_access_env, port.constData(), 1);
        // The home directory inherited from root may be closed to the new user.
        setenv("HOME", "/tmp", 1);
        // The child is already in this directory; the call fails if the new user may not enter it,
        // which status 4 then reports.
        if (chdir(cwd.constData()) != 0)
            _exit(4);
        // Replaces the forked copy with a fresh run of the test program, limited to this test. The
        // variable set above sends that run into the short branch at the top.
        execl(self.constData(), self.constData(), "--gtest_filter=ConnectionSimTest.PortWithoutAccessIsReported",
              static_cast<char *>(nullptr));
        // Reached only if the program could not be started. _exit() skips the exit handlers and
        // buffers copied from the parent.
        _exit(5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged run failed (3-5: could not become nobody or start)";
}

// The listing goes by name: only names starting with ttyUSB are taken, so ttyS0, ttyACM0 and USB0
// stay out.
TEST(PortList, ListsEveryUsbPortAccessibleOrNot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char *name : {"ttyUSB0", "ttyUSB1", "ttyS0", "ttyACM0", "USB0"}) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // An adapter this user cannot open is listed all the same.
    ASSERT_EQ(chmod(QFile::encodeName(dir.filePath("ttyUSB1")).constData(), 0), 0);
    QStringList ports = Tab11::usb_ports(dir.path());
    // The order of the listing is not what is tested, so it is sorted before the comparison.
    ports.sort();
    EXPECT_EQ(ports, (QStringList{dir.filePath("ttyUSB0"), dir.filePath("ttyUSB1")}));
}

}  // namespace

}  // namespace program_params_test
