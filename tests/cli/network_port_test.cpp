// Meters reached through the network, as an engineer reaches them: ketran-cli
// started as a process on the real c_files/main.so, its port a URL.
//  - tcp://HOST:PORT: ketran-sim's line behind a serial device server (socat
//    relaying a TCP connection to the simulator's pty) answers every command
//    exactly as the pty itself does.
//  - modbus-tcp://HOST:PORT: ketran-sim behind a Modbus TCP gateway that also
//    delivers every answer again late under its older transaction id gives the
//    same answers; a third-party Modbus TCP server (pymodbus) is read and
//    written at the registers of its image, and its refusal of the archive
//    function is named.
//  - The window connects through a device server, and names a host that
//    refuses the connection on its connection page; a connection dropped
//    under "Измерения" closes the link as a pulled adapter does, and the
//    window connects again once the server is back.
//  - A host that refuses the connection is named at once; a URL with more than
//    a host and a port is refused without connecting; a connection dropped
//    while watching gives failed passes and an orderly end.
#include "pages/measure/measure.h"
#include "pages/program_params/program_params.h"
#include "cli_run.h"
#include "sim_fixture.h"
#include "started_program.h"
#include "ui_helpers.h"

#include <QDateTime>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace network_port_test {

// A TCP port on 127.0.0.1 that nothing listens on right now.
int free_port()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

bool connectable(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// Waits (up to a minute: the machine may be busy) until `ready` holds.
template <class F> bool eventually(F &&ready)
{
    for (int i = 0; i < 3000; ++i) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A server on `port` started by `args`, ready once the port takes connections.
std::unique_ptr<BackgroundProgram> start_server(const QStringList &args, int port)
{
    auto server = std::make_unique<BackgroundProgram>(args);
    const bool up = eventually([&] { return connectable(port) || !server->running(); });
    if (!up || !server->running())
        ADD_FAILURE() << args.join(' ').toStdString() << " did not listen: " << server->err().toStdString();
    return server;
}

QString servers_dir()
{
    return QStringLiteral(KETRAN_TEST_SERVERS_DIR);
}

// socat relaying a connection on `port` to the pty at `link`: every one in
// turn, or (`every_connection` false) the first one only, which ends with it.
std::unique_ptr<BackgroundProgram> device_server(const std::string &link, int port, bool every_connection = true)
{
    // -t 0: the relay of a connection that ended lets go of the pty at once,
    // never reading what the next connection's meter answers.
    const QStringList args{QStringLiteral("socat"), QStringLiteral("-d"), QStringLiteral("-d"), QStringLiteral("-t"),
                           QStringLiteral("0"),
                           QStringLiteral("TCP-LISTEN:%1,reuseaddr,bind=127.0.0.1%2")
                               .arg(port)
                               .arg(every_connection ? QStringLiteral(",fork") : QString()),
                           QStringLiteral("FILE:%1,raw,echo=0").arg(QString::fromStdString(link))};
    if (every_connection)
        return start_server(args, port);
    // A trial connection would use the only one up: socat says when it listens.
    auto server = std::make_unique<BackgroundProgram>(args);
    if (!eventually([&] { return server->err().contains(QStringLiteral("listening on")) || !server->running(); }))
        ADD_FAILURE() << "socat did not listen: " << server->err().toStdString();
    return server;
}

// identify, read and an hourly archive through `url` give what they give
// through the simulator's own pty, which answers as the meter of `sim`.
void expect_same_as_pty(const SimProcess &sim, const QString &url)
{
    QTemporaryDir dir;
    const QString pty = QString::fromStdString(sim.link());
    const QStringList archive{QStringLiteral("archive"), QStringLiteral("hourly"),      QStringLiteral("--from"),
                              QStringLiteral("01/03/25 00:00:00"), QStringLiteral("--to"),
                              QStringLiteral("01/03/25 05:00:00"), QStringLiteral("--out")};
    const std::vector<QStringList> commands{{QStringLiteral("identify")}, {QStringLiteral("read")}};
    for (const QStringList &command : commands) {
        const CliRun direct = run_cli(QStringList{QStringLiteral("--port"), pty} + command);
        const CliRun network = run_cli(QStringList{QStringLiteral("--port"), url} + command);
        EXPECT_EQ(direct.code, 0) << direct.err.toStdString();
        EXPECT_EQ(network.code, 0) << command.join(' ').toStdString() << ": " << network.err.toStdString();
        EXPECT_EQ(network.out, direct.out) << command.join(' ').toStdString();
    }
    const CliRun direct = run_cli(QStringList{QStringLiteral("--port"), pty} + archive +
                           QStringList{dir.filePath(QStringLiteral("a.csv"))});
    const CliRun network = run_cli(QStringList{QStringLiteral("--port"), url} + archive +
                            QStringList{dir.filePath(QStringLiteral("b.csv"))});
    EXPECT_EQ(direct.code, 0) << direct.err.toStdString();
    EXPECT_EQ(network.code, 0) << network.err.toStdString();
    EXPECT_EQ(file_text(dir.filePath(QStringLiteral("b.csv"))), file_text(dir.filePath(QStringLiteral("a.csv"))));
    EXPECT_EQ(file_text(dir.filePath(QStringLiteral("a.csv"))).count(QLatin1Char('\n')), 6);
}

TEST(NetworkPort, DeviceServerAnswersAsTheTty)
{
    SimProcess sim({"--freeze", "--channels", "3"});
    const int port = free_port();
    const auto server = device_server(sim.link(), port);
    expect_same_as_pty(sim, QStringLiteral("tcp://127.0.0.1:%1").arg(port));
    // The channel count is the simulator's.
    EXPECT_TRUE(run_cli({QStringLiteral("--port"), QStringLiteral("tcp://127.0.0.1:%1").arg(port),
                     QStringLiteral("identify")})
                    .out.contains(QStringLiteral("Каналов: 3")));
}

TEST(NetworkPort, GatewayAnswersAsTheTtyAndDropsLateAnswers)
{
    SimProcess sim({"--freeze", "--channels", "3"});
    const int port = free_port();
    const auto gateway = start_server({servers_dir() + QStringLiteral("/rtu_gateway.py"), QString::number(port),
                                       QString::fromStdString(sim.link()), QStringLiteral("--late")},
                                      port);
    expect_same_as_pty(sim, QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(port));
}

// A Unix time as the meter's clock registers hold it: high word, low word.
QString clock_words(const QDateTime &t)
{
    const qint64 s = t.toSecsSinceEpoch();
    return QStringLiteral("%1 %2").arg(s >> 16).arg(s & 0xFFFF);
}

TEST(NetworkPort, ThirdPartyGatewayRegistersAndItsRefusalOfTheArchiveFunction)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("writes"));
    const QDateTime set(QDate(2025, 2, 1), QTime(10, 0, 0), QTimeZone::utc());
    const qint64 held = set.toSecsSinceEpoch();
    const int port = free_port();
    // Holding 0 the address, 32768-32769 the clock; input 26 the channels, 27 the configuration.
    const auto server =
        start_server({servers_dir() + QStringLiteral("/modbus_tcp_server.py"), QString::number(port),
                      QStringLiteral("--holding"),
                      QStringLiteral("0=1,32768=%1,32769=%2").arg(held >> 16).arg(held & 0xFFFF),
                      QStringLiteral("--input"), QStringLiteral("26=3,27=2"), QStringLiteral("--log"), log},
                     port);
    const QStringList url{QStringLiteral("--port"), QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(port)};

    const CliRun identify = run_cli(url + QStringList{QStringLiteral("identify")});
    EXPECT_EQ(identify.code, 4) << identify.err.toStdString();
    EXPECT_TRUE(identify.out.contains(QStringLiteral("Каналов: 3"))) << identify.out.toStdString();

    const CliRun clock = run_cli(url + QStringList{QStringLiteral("clock")});
    EXPECT_EQ(clock.code, 0) << clock.err.toStdString();
    EXPECT_TRUE(clock.out.contains(QStringLiteral("Время прибора: 01/02/25 10:00:00"))) << clock.out.toStdString();

    const CliRun write = run_cli(url + QStringList{QStringLiteral("clock"), QStringLiteral("--set"),
                                            QStringLiteral("02/03/25 11:12:13")});
    EXPECT_EQ(write.code, 0) << write.err.toStdString();
    EXPECT_EQ(file_text(log),
              QStringLiteral("write 32768 %1\n")
                  .arg(clock_words(QDateTime(QDate(2025, 3, 2), QTime(11, 12, 13), QTimeZone::utc()))));

    const CliRun archive = run_cli(url + QStringList{QStringLiteral("archive"), QStringLiteral("hourly"),
                                              QStringLiteral("--from"), QStringLiteral("01/03/25 00:00:00"),
                                              QStringLiteral("--to"), QStringLiteral("01/03/25 02:00:00"),
                                              QStringLiteral("--out"), dir.filePath(QStringLiteral("a.csv"))});
    EXPECT_EQ(archive.code, 3);
    EXPECT_TRUE(archive.err.contains(QStringLiteral("шлюз не передаёт функцию 65"))) << archive.err.toStdString();
}

// A third-party Modbus TCP server holding the simulated meter's registers:
// the configuration ketran-cli saves through it is the one saved from the
// meter on its pty, but for the identification's name, which only the meter
// itself answers.
TEST(NetworkPort, ThirdPartyServerWithTheMetersRegistersSavesItsConfiguration)
{
    QTemporaryDir dir;
    const QString dump = dir.filePath(QStringLiteral("holding.dump"));
    const QString local = dir.filePath(QStringLiteral("local.json"));
    {
        SimProcess sim({"--freeze", "--dump", dump.toStdString()});
        const CliRun saved = run_cli({QStringLiteral("--port"), QString::fromStdString(sim.link()),
                                      QStringLiteral("config"), QStringLiteral("save"), local});
        ASSERT_EQ(saved.code, 0) << saved.err.toStdString();
        sim.stop();
    }
    ASSERT_TRUE(QFile::exists(dump));
    const int port = free_port();
    // Input 26 the channels (4), 27 the configuration (0), as the meter has them.
    const auto server = start_server({servers_dir() + QStringLiteral("/modbus_tcp_server.py"), QString::number(port),
                                      QStringLiteral("--holding-dump"), dump, QStringLiteral("--input"),
                                      QStringLiteral("26=4,27=0")},
                                     port);
    const QString remote = dir.filePath(QStringLiteral("remote.json"));
    const CliRun saved = run_cli({QStringLiteral("--port"), QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(port),
                                  QStringLiteral("config"), QStringLiteral("save"), remote});
    ASSERT_EQ(saved.code, 0) << saved.err.toStdString();
    QJsonObject a = QJsonDocument::fromJson(file_text(local).toUtf8()).object();
    QJsonObject b = QJsonDocument::fromJson(file_text(remote).toUtf8()).object();
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
    EXPECT_EQ(a.value(QStringLiteral("entries")), b.value(QStringLiteral("entries")));
    EXPECT_GT(a.value(QStringLiteral("entries")).toArray().size(), 200);
}

TEST(NetworkPort, UnreachableHostAndNamesBeyondHostAndPort)
{
    const int closed = free_port();
    for (const QString &scheme : {QStringLiteral("tcp"), QStringLiteral("modbus-tcp")}) {
        const CliRun r = run_cli({QStringLiteral("--port"), QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(closed),
                           QStringLiteral("identify")});
        EXPECT_EQ(r.code, 2) << scheme.toStdString();
        EXPECT_EQ(r.err, QStringLiteral("Соединение НЕ установлено: узел недоступен (127.0.0.1:%1)\n").arg(closed));
    }

    // Something listens that takes the connection and never answers: a name
    // the link accepted would reach it and wait for the meter (exit 3).
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(s, 16), 0);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
    const QString hp = QStringLiteral("127.0.0.1:%1").arg(ntohs(a.sin_port));
    const QStringList silent{QStringLiteral("--timeout"), QStringLiteral("0.2"), QStringLiteral("--attempts"),
                             QStringLiteral("1"), QStringLiteral("identify")};
    EXPECT_EQ(run_cli(QStringList{QStringLiteral("--port"), QStringLiteral("tcp://") + hp} + silent).code, 3);
    for (const QString &name :
         {QStringLiteral("tcp://user@") + hp, QStringLiteral("tcp://user:secret@") + hp, QStringLiteral("tcp://") + hp +
          QStringLiteral("/meter"), QStringLiteral("modbus-tcp://") + hp + QStringLiteral("?unit=2"),
          QStringLiteral("tcp://") + hp + QStringLiteral("#x"), QStringLiteral("udp://") + hp,
          QStringLiteral("tcp://127.0.0.1"), QStringLiteral("tcp://127.0.0.1:0"),
          QStringLiteral("tcp://127.0.0.1:65536"), QStringLiteral("tcp://:502")}) {
        const CliRun r = run_cli(QStringList{QStringLiteral("--port"), name} + silent);
        EXPECT_EQ(r.code, 2) << name.toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("Соединение НЕ установлено: ") + name)) << r.err.toStdString();
        // Rights on this computer do not mend a network port.
        EXPECT_FALSE(r.err.contains(QStringLiteral("dialout"))) << name.toStdString();
    }
    ::close(s);
}

TEST(NetworkPort, ConnectionDroppedWhileWatching)
{
    SimProcess sim({"--freeze"});
    const int port = free_port();
    auto server = device_server(sim.link(), port, false);
    BackgroundProgram watch({QString::fromStdString(build_program("ketran-cli")), QStringLiteral("--port"),
                      QStringLiteral("tcp://127.0.0.1:%1").arg(port), QStringLiteral("--timeout"),
                      QStringLiteral("0.3"), QStringLiteral("read"), QStringLiteral("--watch"), QStringLiteral("0.2"),
                      QStringLiteral("--max-failures"), QStringLiteral("3")});
    ASSERT_TRUE(eventually([&] { return watch.out().contains(QStringLiteral("Канал 1")) || !watch.running(); }))
        << watch.err().toStdString();
    ASSERT_TRUE(watch.running()) << watch.err().toStdString();
    server->stop();
    EXPECT_EQ(watch.wait(), 4) << watch.err().toStdString();
    EXPECT_EQ(watch.err().count(QStringLiteral("Ошибка чтения данных: прибор не ответил")), 3)
        << watch.err().toStdString();
    EXPECT_TRUE(watch.err().contains(QStringLiteral("Неудачных проходов подряд: 3, наблюдение прекращено")));
}

TEST(NetworkPort, WindowConnectsThroughADeviceServerAndNamesAnUnreachableHost)
{
    SimProcess sim({"--freeze"});
    const int port = free_port();
    const auto server = device_server(sim.link(), port);
    const int closed = free_port();
    StartedProgram program(QStringLiteral("tcp://127.0.0.1:%1").arg(closed), {QStringLiteral("--connect")});
    MainWindow &window = program.window();
    QLabel *answer = find_named<QLabel>(window.parametres_prog_tab, "answer_label");
    const QString expected = QStringLiteral("Соединение НЕ установлено:\nузел недоступен (127.0.0.1:%1)").arg(closed);
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer->text() == expected; }, 20000)) << answer->text().toStdString();
    EXPECT_NE(window.status_channel->text(), QStringLiteral("Канал открыт"));
    save_screenshot(&window, QStringLiteral("host_unreachable"));

    // The device server's URL typed into "COM-порт".
    auto *choice = find_named<QComboBox>(window.parametres_prog_tab, "COM_port_choice");
    choice->lineEdit()->selectAll();
    QTest::keyClicks(choice->lineEdit(), QStringLiteral("tcp://127.0.0.1:%1").arg(port));
    window.open_close_channel->click();
    EXPECT_TRUE(program.wait_connected(20000)) << answer->text().toStdString();
}

TEST(NetworkPort, WindowClosesTheLinkWhenTheConnectionDrops)
{
    SimProcess sim({"--freeze"});
    const int port = free_port();
    auto server = device_server(sim.link(), port, false);
    StartedProgram program(QStringLiteral("tcp://127.0.0.1:%1").arg(port), {QStringLiteral("--connect")});
    MainWindow &window = program.window();
    ASSERT_TRUE(program.wait_connected(20000));
    MessageBoxWatcher boxes;
    window.notebook->setCurrentIndex(Tab5::page_index);
    QWidget *page = window.notebook->widget(Tab5::page_index);
    const size_t before = sim.log_lines().size();
    find_named<QPushButton>(page, "startread")->click();
    ASSERT_TRUE(wait_until([&] { return sim.log_lines().size() >= before + 8; }, 20000));
    server->stop();
    EXPECT_TRUE(wait_until([&] { return window.status_channel->text() == QStringLiteral("Канал закрыт"); }, 20000));
    EXPECT_TRUE(wait_until([&] { return !window.measure_tab->reading(); }, 20000));
    QTest::qWait(300);  // a second message would show now
    EXPECT_EQ(boxes.texts().filter(QRegularExpression(QStringLiteral("^Связь с прибором потеряна"))).size(), 1)
        << boxes.texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(window.open_close_channel->text(), QStringLiteral("Соединение"));

    server = device_server(sim.link(), port);
    window.open_close_channel->click();
    EXPECT_TRUE(program.wait_connected(20000)) << find_named<QLabel>(window.parametres_prog_tab, "answer_label")
                                                      ->text()
                                                      .toStdString();
}

}  // namespace network_port_test
