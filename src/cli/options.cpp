#include "options.h"

#include "config.h"
#include "meter_config/catalogue.h"
#include "meter_scan.h"
#include "text_values.h"

#include <climits>
#include <cmath>

namespace cli {

namespace {

const char *const general_text =
    "Использование: ketran-cli --port ПОРТ [параметры] КОМАНДА [параметры команды]\n"
    "Расходомер КЕТРАН (исполнение ОЛМИ-7) без окна: идентификация, измерения, архивы, часы.\n"
    "\n"
    "Параметры соединения (до команды):\n"
    "  --port ПУТЬ          последовательный порт, например /dev/ttyUSB0 (обязателен)\n"
    "                       или прибор по сети: tcp://УЗЕЛ:ПОРТ (сервер последовательного порта),\n"
    "                       modbus-tcp://УЗЕЛ:ПОРТ (шлюз Modbus TCP)\n"
    "  --address N          адрес прибора 1-247 (1)\n"
    "  --baud N             скорость обмена, бит/с: 1200 ... 115200 (19200)\n"
    "  --parity N|E|O       четность (N)\n"
    "  --timeout С          ожидание ответа, с, больше 0 и меньше 10 (0.5)\n"
    "  --attempts K         количество попыток каждого обмена (3)\n"
    "  --format text|csv|json  вид вывода (text)\n"
    "  --history ФАЙЛ|URL   история архивов: файл SQLite или postgresql://польз@узел:порт/база\n"
    "                       (пароль из PGPASSWORD или ~/.pgpass); по умолчанию файл в папке данных\n"
    "  --help               эта справка;  --version  версия\n"
    "\n"
    "Команды (ketran-cli КОМАНДА --help: параметры команды):\n"
    "  identify             имя прибора, число каналов, тип конфигурации и конфигурация\n"
    "  read                 измерения и нештатные ситуации каналов\n"
    "  archive ВИД          архив в файл CSV, как его сохраняет окно\n"
    "  history export ВИД   записи истории архивов в файл CSV (без прибора, --port не нужен)\n"
    "  clock                часы прибора; установка часов\n"
    "  scan                 поиск приборов на линии по адресам и скоростям\n"
    "  config save|diff|load|report  конфигурация прибора: сохранить в файл, сравнить, записать,\n"
    "                       протокол настройки в PDF\n"
    "  collect --meters ФАЙЛ  архивы всех приборов из файла в историю (без --port)\n"
    "\n"
    "Коды завершения: 0 выполнено, 1 неверный вызов, 2 порт отсутствует или недоступен,\n"
    "3 прибор не ответил, 4 результат неполный, 5 записи не сохранены в истории,\n"
    "6 настройки различаются (config diff --exit-code).\n";

const char *const identify_text =
    "Использование: ketran-cli --port ПОРТ [параметры] identify\n"
    "Читает, как страница \"Параметры программы\" при соединении: имя прибора (кадр\n"
    "идентификации), число каналов, тип конфигурации и конфигурацию.\n";

const char *const read_text =
    "Использование: ketran-cli --port ПОРТ [параметры] read [--channel N] [--watch С [--max-failures N]]\n"
    "Величины страницы \"Измерения\" каждого измеряемого канала (расход, скорость, объемы,\n"
    "скорость УЗС, разность времен пролета, полусумма, состояние) и флаги страницы\n"
    "\"Состояние\" по именам.\n"
    "  --channel N          только канал N (1-4)\n"
    "  --watch С            повторять каждые С секунд, с отметкой времени в каждой строке,\n"
    "                       до прерывания (Ctrl-C, SIGTERM; код 0, если выведен хотя бы один проход);\n"
    "                       время строки - время окончания ее прохода; последняя строка выводится\n"
    "                       целиком. Неудачный проход - одна строка в stderr (время и причина),\n"
    "                       следующий проход - в свой срок. Заголовок CSV выводится один раз и не\n"
    "                       повторяется при дописывании в непустой файл (>>)\n"
    "  --max-failures N     с --watch: завершить после N неудачных проходов подряд (код 4)\n";

const char *const archive_text =
    "Использование: ketran-cli --port ПОРТ [параметры] archive ВИД ДИАПАЗОН --out ФАЙЛ.csv\n"
    "Читает архив и пишет файл CSV побайтно таким, каким его сохраняет \"Сохранить архив\".\n"
    "Файл пишется через временный файл и появляется только целиком. При неполном чтении\n"
    "(прибор перестал отвечать, Ctrl-C, SIGTERM) код завершения 4, прочитанные записи пишутся\n"
    "в ФАЙЛ.csv, а если такой файл уже есть - в ФАЙЛ.csv.partial: прежний файл не меняется.\n"
    "  ВИД: hourly (часовой), daily (суточный), monthly (месячный), free (произвольный),\n"
    "       doser (дозатор), ns (НС), failures (отказов), modes (смен режима)\n"
    "  --from \"дд/мм/гг ЧЧ:ММ:СС\" --to \"...\"   hourly, daily, monthly, free\n"
    "  --period С           free: период чтения, с (360); предупреждение, если он отличается от\n"
    "                       периода архивации прибора\n"
    "  --first N --count M  doser, ns, failures, modes: первая запись и количество\n"
    "  --channel N          doser: дозатор 1-4; ns: канал 1-4 или discrete (дискр. выход)\n"
    "  --out ФАЙЛ           файл CSV (обязателен)\n"
    "  --history            прочитанные записи сохранить и в истории архивов (файл по умолчанию\n"
    "                       или заданный --history ФАЙЛ|URL перед командой)\n"
    "  --meter МЕТКА        под какой меткой прибор хранится в истории; без него метка,\n"
    "                       запомненная в истории для этого порта и адреса, а если её нет,\n"
    "                       \"ИМЯ @ АДРЕС\" (с портом, если эта метка уже у прибора на другом порту)\n";

const char *const history_text =
    "Использование: ketran-cli [--history ФАЙЛ|URL] [--address N] history export ВИД ДИАПАЗОН --out ФАЙЛ.csv\n"
    "Записи истории архивов в файл CSV: те же байты, что сохраняет окно после чтения того же диапазона.\n"
    "Вид и диапазон как у archive (--from/--to [--period], --first/--count, --channel);\n"
    "  --meter МЕТКА        прибор (его метка в истории или имя из идентификации), если в истории\n"
    "                       их несколько. История только читается: если её нет, код 5\n";

const char *const clock_text =
    "Использование: ketran-cli --port ПОРТ [параметры] clock [--set-now | --set \"дд/мм/гг ЧЧ:ММ:СС\"]\n"
    "Без параметров: время прибора, время компьютера и разница (прибор - компьютер), с.\n"
    "  --set-now            установить часы прибора по часам компьютера\n"
    "  --set ВРЕМЯ          установить часы прибора на заданное время\n";

const char *const scan_text =
    "Использование: ketran-cli --port ПОРТ [параметры] scan [--bauds СПИСОК] [--addresses A-B]\n"
    "Ищет приборы на линии: один короткий запрос на каждый адрес и скорость, сначала адрес и\n"
    "скорость из параметров соединения, затем адрес 1 на каждой скорости, затем остальные.\n"
    "Каждый ответивший прибор идентифицируется; в приборы ничего не пишется. Одна строка\n"
    "на каждый найденный прибор. Код 3, если не ответил никто; 4, если поиск прерван.\n"
    "Ответа на каждый запрос ждёт время передачи и ещё 50 мс или, если задан, --timeout.\n"
    "Через сеть (tcp://, modbus-tcp://) скорость задаёт сервер: перебираются только адреса,\n"
    "на скорости --baud; --bauds не действует.\n"
    "  --bauds СПИСОК       скорости через запятую, например 9600,19200 (все скорости прибора)\n"
    "  --addresses A-B      диапазон адресов 1-247 (1-247)\n";

const char *const config_text =
    "Использование: ketran-cli --port ПОРТ [параметры] config save ФАЙЛ\n"
    "               ketran-cli --port ПОРТ [параметры] config diff ФАЙЛ [--exit-code]\n"
    "               ketran-cli config diff ФАЙЛ ФАЙЛ2 [--exit-code]\n"
    "               ketran-cli --port ПОРТ [параметры] config load ФАЙЛ [--dry-run] [--yes]\n"
    "                          [--with-address] [--with-baud] [--parts СПИСОК] [--only КЛЮЧИ]\n"
    "               ketran-cli --port ПОРТ [параметры] config report ФАЙЛ.pdf\n"
    "Конфигурация прибора: все записываемые настройки страниц (параметры каналов, выходы,\n"
    "токовые выходы, дозаторы, калибровка, период архивации, настройки связи, режим перевода\n"
    "часов), без команд и текущих значений.\n"
    "  save ФАЙЛ            прочитать конфигурацию и сохранить в файл JSON (файл появляется\n"
    "                       только целиком; при неполном чтении не пишется, код 4)\n"
    "  diff ФАЙЛ [ФАЙЛ2]    различия файла и прибора (или двух файлов)\n"
    "  --exit-code          diff: код 6, если настройки различаются (0, если нет)\n"
    "  load ФАЙЛ            записать в прибор настройки, которые отличаются, в порядке записи\n"
    "                       страниц, каждую с чтением обратно; первая ошибка останавливает\n"
    "                       запись (код 4). Поврежденный или недопустимый файл не применяется.\n"
    "  --dry-run            только показать, что изменится\n"
    "  --yes                записать без вопроса (без терминала запись иначе не выполняется)\n"
    "  --with-address       записать и адрес прибора, --with-baud  и его скорость обмена\n"
    "                       (связь по старым настройкам после этого теряется; за один раз\n"
    "                       записывается только одна из двух)\n"
    "  --parts СПИСОК       только эти страницы, через запятую: periphery, current_outputs,\n"
    "                       doser, archives, calibration, parameters, settings; обязателен\n"
    "                       для файла прибора другого исполнения (параметры каналов с иначе\n"
    "                       установленными датчиками не записываются никогда)\n"
    "  --only КЛЮЧИ         только эти настройки (ключи файла через запятую)\n"
    "  report ФАЙЛ.pdf      прочитать конфигурацию и записать протокол настройки (PDF для\n"
    "                       печати и подписи; файл появляется только целиком)\n";

std::optional<long long> whole(const QString &text)
{
    if (!is_int(text))
        return std::nullopt;
    bool ok = false;
    const long long v = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<long long>(v) : std::nullopt;
}

std::optional<double> positive_seconds(const QString &text, double below)
{
    if (!is_float(text))
        return std::nullopt;
    const double v = *float_text_value(text);
    if (!(v > 0 && v < below) || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Walks the arguments; "--name=value" and "--name value" alike.
class Args {
public:
    explicit Args(const QStringList &args) : args_(args) {}
    bool at_end() const { return i_ >= args_.size(); }
    // The next argument, its value split off when it holds "=".
    QString take_name()
    {
        QString a = args_.at(i_++);
        pending_.reset();
        if (a.startsWith(QStringLiteral("--"))) {
            const auto eq = a.indexOf(QLatin1Char('='));
            if (eq > 0) {
                pending_ = a.mid(eq + 1);
                a = a.left(eq);
            }
        }
        return a;
    }
    std::optional<QString> take_value()
    {
        if (pending_) {
            auto v = pending_;
            pending_.reset();
            return v;
        }
        if (at_end())
            return std::nullopt;
        return args_.at(i_++);
    }
    bool has_inline_value() const { return pending_.has_value(); }
    // Every argument not yet taken.
    QStringList take_rest()
    {
        const QStringList rest = args_.mid(i_);
        i_ = args_.size();
        return rest;
    }

private:
    QStringList args_;
    qsizetype i_ = 0;
    std::optional<QString> pending_;
};

Refusal refuse(const QString &message, const QString &usage)
{
    return Refusal{message, usage};
}

std::optional<Command> command_named(const QString &name)
{
    if (name == QStringLiteral("identify"))
        return Command::identify;
    if (name == QStringLiteral("read"))
        return Command::read;
    if (name == QStringLiteral("archive"))
        return Command::archive;
    if (name == QStringLiteral("history"))
        return Command::history_export;
    if (name == QStringLiteral("clock"))
        return Command::clock;
    if (name == QStringLiteral("scan"))
        return Command::scan;
    if (name == QStringLiteral("config"))
        return Command::config;
    if (name == QStringLiteral("collect"))
        return Command::collect;
    return std::nullopt;
}

const QStringList archive_kinds{QStringLiteral("hourly"), QStringLiteral("daily"),    QStringLiteral("monthly"),
                                QStringLiteral("free"),   QStringLiteral("doser"),    QStringLiteral("ns"),
                                QStringLiteral("failures"), QStringLiteral("modes")};

}  // namespace

QString general_usage()
{
    return QString::fromUtf8(general_text);
}

QString command_usage(Command command)
{
    switch (command) {
    case Command::identify:
        return QString::fromUtf8(identify_text);
    case Command::read:
        return QString::fromUtf8(read_text);
    case Command::archive:
        return QString::fromUtf8(archive_text);
    case Command::history_export:
        return QString::fromUtf8(history_text);
    case Command::clock:
        return QString::fromUtf8(clock_text);
    case Command::scan:
        return QString::fromUtf8(scan_text);
    case Command::config:
        return QString::fromUtf8(config_text);
    case Command::collect:
        return collect_usage();
    }
    return general_usage();
}

Parsed parse(const QStringList &args)
{
    Options o;
    o.link.response_timeout = 0.5;
    o.link.attempts = 3;
    Args a(args);
    bool port_given = false;
    std::optional<Command> command;
    bool export_word = false;  // "history" is followed by "export"

    // Link options, up to the command.
    while (!a.at_end()) {
        const QString name = a.take_name();
        if (!name.startsWith(QLatin1Char('-'))) {
            command = command_named(name);
            if (!command)
                return refuse(QStringLiteral("Неизвестная команда: %1").arg(name), general_usage());
            break;
        }
        if (name == QStringLiteral("--help") || name == QStringLiteral("-h"))
            return Print{general_usage()};
        if (name == QStringLiteral("--version"))
            return Print{QStringLiteral("ketran-cli %1\n").arg(QStringLiteral(KETRAN_VERSION))};
        static const QStringList with_value{QStringLiteral("--port"),    QStringLiteral("--address"),
                                            QStringLiteral("--baud"),    QStringLiteral("--parity"),
                                            QStringLiteral("--timeout"), QStringLiteral("--attempts"),
                                            QStringLiteral("--format"),  QStringLiteral("--history")};
        if (!with_value.contains(name))
            return refuse(QStringLiteral("Неизвестный параметр: %1").arg(name), general_usage());
        const auto value = a.take_value();
        if (!value)
            return refuse(QStringLiteral("Не задано значение параметра %1").arg(name), general_usage());
        if (name == QStringLiteral("--port")) {
            o.link.port = *value;
            port_given = !value->isEmpty();
        } else if (name == QStringLiteral("--address")) {
            const auto v = whole(*value);
            if (!v || *v < 1 || *v > 247)
                return refuse(QStringLiteral("Неверно введен номер устройства: %1 (адрес прибора 1-247)").arg(*value),
                              general_usage());
            o.link.address = int(*v);
            o.address_given = true;
        } else if (name == QStringLiteral("--baud")) {
            if (!config::rate_settings_list().contains(value->trimmed()))
                return refuse(QStringLiteral("Неверно введена скорость обмена: %1").arg(*value), general_usage());
            o.link.baud = value->trimmed().toInt();
        } else if (name == QStringLiteral("--parity")) {
            const QString p = value->trimmed().toUpper();
            if (p != QStringLiteral("N") && p != QStringLiteral("E") && p != QStringLiteral("O"))
                return refuse(QStringLiteral("Неверно введена четность: %1").arg(*value), general_usage());
            o.link.parity = p.at(0).toLatin1();
        } else if (name == QStringLiteral("--timeout")) {
            const auto v = positive_seconds(*value, 10);
            if (!v)
                return refuse(QStringLiteral("Неверно введено время ожидания ответа: %1").arg(*value), general_usage());
            o.link.response_timeout = *v;
            o.timeout_given = true;
        } else if (name == QStringLiteral("--attempts")) {
            const auto v = whole(*value);
            if (!v || *v <= 0 || *v > INT_MAX)
                return refuse(QStringLiteral("Неверно введено количество повторов: %1").arg(*value), general_usage());
            o.link.attempts = int(*v);
        } else if (name == QStringLiteral("--history")) {
            o.history = *value;
        } else if (name == QStringLiteral("--format")) {
            if (*value == QStringLiteral("text"))
                o.format = Format::text;
            else if (*value == QStringLiteral("csv"))
                o.format = Format::csv;
            else if (*value == QStringLiteral("json"))
                o.format = Format::json;
            else
                return refuse(QStringLiteral("Неверный вид вывода: %1").arg(*value), general_usage());
        }
    }
    if (!command)
        return refuse(QStringLiteral("Не задана команда"), general_usage());
    o.command = *command;
    if (*command == Command::collect) {
        o.command_args = a.take_rest();
        return o;
    }
    const QString usage = command_usage(*command);

    // The command's own options.
    while (!a.at_end()) {
        const QString name = a.take_name();
        if (name == QStringLiteral("--help") || name == QStringLiteral("-h"))
            return Print{usage};
        auto value_of = [&](const QString &) { return a.take_value(); };
        switch (*command) {
        case Command::collect:  // its options are the command's own
        case Command::identify:
            return refuse(QStringLiteral("Неизвестный параметр: %1").arg(name), usage);
        case Command::read:
            if (name == QStringLiteral("--channel")) {
                const auto v = value_of(name);
                const auto n = v ? whole(*v) : std::nullopt;
                if (!n || *n < 1 || *n > 4)
                    return refuse(QStringLiteral("Неверно введен номер канала: %1").arg(v.value_or(QString())), usage);
                o.read.channel = int(*n);
            } else if (name == QStringLiteral("--watch")) {
                const auto v = value_of(name);
                const auto s = v ? positive_seconds(*v, 86400) : std::nullopt;
                if (!s)
                    return refuse(QStringLiteral("Неверно введен период: %1").arg(v.value_or(QString())), usage);
                o.read.watch = *s;
            } else if (name == QStringLiteral("--max-failures")) {
                const auto v = value_of(name);
                const auto n = v ? whole(*v) : std::nullopt;
                if (!n || *n < 1 || *n > INT_MAX)
                    return refuse(QStringLiteral("Неверно введено количество неудачных проходов: %1")
                                      .arg(v.value_or(QString())),
                                  usage);
                o.read.max_failures = int(*n);
            } else {
                return refuse(QStringLiteral("Неизвестный параметр: %1").arg(name), usage);
            }
            break;
        case Command::history_export:
        case Command::archive: {
            const bool exporting = *command == Command::history_export;
            if (exporting && !export_word && name == QStringLiteral("export")) {
                export_word = true;
                break;
            }
            if (exporting && !export_word)
                return refuse(QStringLiteral("Неизвестная команда: history %1").arg(name), usage);
            if (!exporting && name == QStringLiteral("--history")) {
                o.archive.store = true;
                if (a.has_inline_value())
                    o.history = *a.take_value();
                break;
            }
            if (!name.startsWith(QLatin1Char('-'))) {
                if (!o.archive.kind.isEmpty() || !archive_kinds.contains(name))
                    return refuse(QStringLiteral("Неизвестный вид архива: %1").arg(name), usage);
                o.archive.kind = name;
                break;
            }
            QString *target = nullptr;
            if (name == QStringLiteral("--from"))
                target = &o.archive.from;
            else if (name == QStringLiteral("--to"))
                target = &o.archive.to;
            else if (name == QStringLiteral("--period"))
                target = &o.archive.period;
            else if (name == QStringLiteral("--first"))
                target = &o.archive.first;
            else if (name == QStringLiteral("--count"))
                target = &o.archive.count;
            else if (name == QStringLiteral("--channel"))
                target = &o.archive.channel;
            else if (name == QStringLiteral("--out"))
                target = &o.archive.out;
            else if (name == QStringLiteral("--meter"))
                target = &o.archive.meter;
            else
                return refuse(QStringLiteral("Неизвестный параметр: %1").arg(name), usage);
            const auto v = value_of(name);
            if (!v)
                return refuse(QStringLiteral("Не задано значение параметра %1").arg(name), usage);
            *target = *v;
            break;
        }
        case Command::clock:
            if (name == QStringLiteral("--set-now")) {
                if (a.has_inline_value())
                    return refuse(QStringLiteral("Параметр --set-now не принимает значения"), usage);
                o.clock.set_now = true;
            } else if (name == QStringLiteral("--set")) {
                const auto v = value_of(name);
                if (!v)
                    return refuse(QStringLiteral("Не задано значение параметра --set"), usage);
                o.clock.set = *v;
            } else {
                return refuse(QStringLiteral("Неизвестный параметр: %1").arg(name), usage);
            }
            break;
        case Command::config:
            if (!name.startsWith(QLatin1Char('-'))) {
                if (o.config.action.isEmpty()) {
                    static const QStringList actions{QStringLiteral("save"), QStringLiteral("diff"),
                                                     QStringLiteral("load"), QStringLiteral("report")};
                    if (!actions.contains(name))
                        return refuse(QStringLiteral("Неизвестное действие: %1").arg(name), usage);
                    o.config.action = name;
                } else {
                    o.config.files << name;
                }
            } else if (o.config.action == QStringLiteral("diff") && name == QStringLiteral("--exit-code")) {
                o.config.exit_code = true;
            } else if (o.config.action == QStringLiteral("load") && name == QStringLiteral("--dry-run")) {
                o.config.dry_run = true;
            } else if (o.config.action == QStringLiteral("load") && name == QStringLiteral("--yes")) {
                o.config.yes = true;
            } else if (o.config.action == QStringLiteral("load") && name == QStringLiteral("--with-address")) {
                o.config.address = true;
            } else if (o.config.action == QStringLiteral("load") && name == QStringLiteral("--with-baud")) {
                o.config.baud = true;
            } else if (o.config.action == QStringLiteral("load") &&
                       (name == QStringLiteral("--parts") || name == QStringLiteral("--only"))) {
                const auto v = value_of(name);
                if (!v || v->trimmed().isEmpty())
                    return refuse(QStringLiteral("Не задано значение параметра %1").arg(name), usage);
                QStringList &list = name == QStringLiteral("--parts") ? o.config.parts : o.config.only;
                for (const QString &part : v->split(QLatin1Char(','), Qt::SkipEmptyParts))
                    list << part.trimmed();
            } else {
                return refuse(QStringLiteral("Неизвестный параметр: %1").arg(name), usage);
            }
            break;
        case Command::scan:
            if (name == QStringLiteral("--bauds")) {
                const auto v = value_of(name);
                const QList<int> offered = meter_bauds();
                o.scan.bauds.clear();
                for (const QString &part : v.value_or(QString()).split(QLatin1Char(','))) {
                    const auto n = whole(part);
                    if (!n || !offered.contains(int(*n)))
                        return refuse(QStringLiteral("Неверно введена скорость: %1").arg(part), usage);
                    if (!o.scan.bauds.contains(int(*n)))
                        o.scan.bauds << int(*n);
                }
            } else if (name == QStringLiteral("--addresses")) {
                const auto v = value_of(name);
                const QStringList ends = v.value_or(QString()).split(QLatin1Char('-'));
                const auto lo = ends.size() == 2 ? whole(ends[0]) : std::nullopt;
                const auto hi = ends.size() == 2 ? whole(ends[1]) : std::nullopt;
                if (!lo || !hi || *lo < 1 || *hi > 247 || *lo > *hi)
                    return refuse(QStringLiteral("Неверно введен диапазон адресов: %1").arg(v.value_or(QString())),
                                  usage);
                o.scan.first_address = int(*lo);
                o.scan.last_address = int(*hi);
            } else {
                return refuse(QStringLiteral("Неизвестный параметр: %1").arg(name), usage);
            }
            break;
        }
    }

    if (*command == Command::config) {
        const QString &action = o.config.action;
        if (action.isEmpty())
            return refuse(QStringLiteral("Не задано действие: save, diff, load или report"), usage);
        const int most = action == QStringLiteral("diff") ? 2 : 1;
        if (o.config.files.isEmpty())
            return refuse(QStringLiteral("Не задан файл"), usage);
        if (o.config.files.size() > most)
            return refuse(QStringLiteral("Лишний параметр: %1").arg(o.config.files.last()), usage);
        for (const QString &part : o.config.parts)
            if (!meter_config::area_of_name(part))
                return refuse(QStringLiteral("Неизвестная часть конфигурации: %1").arg(part), usage);
        // Two files are compared without a meter.
        if (action == QStringLiteral("diff") && o.config.files.size() == 2)
            return o;
    }
    if (*command == Command::history_export && !export_word)
        return refuse(QStringLiteral("Не задана команда history export"), usage);
    if (!port_given && *command != Command::history_export)
        return refuse(QStringLiteral("Не указан порт (--port)"), general_usage());
    // A history named before the command is where archive's records go.
    if (*command == Command::archive && o.history)
        o.archive.store = true;
    if (*command == Command::archive || *command == Command::history_export) {
        if (o.archive.kind.isEmpty())
            return refuse(QStringLiteral("Не задан вид архива"), usage);
        if (o.archive.out.isEmpty())
            return refuse(QStringLiteral("Не задан файл (--out)"), usage);
        const int k = archive_kinds.indexOf(o.archive.kind);
        const bool by_date = k <= 3;
        if (by_date && (o.archive.from.isEmpty() || o.archive.to.isEmpty()))
            return refuse(QStringLiteral("Для архива %1 нужны --from и --to").arg(o.archive.kind), usage);
        if (!by_date && (o.archive.first.isEmpty() || o.archive.count.isEmpty()))
            return refuse(QStringLiteral("Для архива %1 нужны --first и --count").arg(o.archive.kind), usage);
        if (by_date && (!o.archive.first.isEmpty() || !o.archive.count.isEmpty()))
            return refuse(QStringLiteral("Архив %1 читается по датам (--from, --to)").arg(o.archive.kind), usage);
        if (!by_date && (!o.archive.from.isEmpty() || !o.archive.to.isEmpty()))
            return refuse(QStringLiteral("Архив %1 читается по номерам записей (--first, --count)").arg(o.archive.kind),
                          usage);
        const bool needs_channel = o.archive.kind == QStringLiteral("doser") || o.archive.kind == QStringLiteral("ns");
        if (needs_channel && o.archive.channel.isEmpty())
            o.archive.channel = QStringLiteral("1");
        if (!needs_channel && !o.archive.channel.isEmpty())
            return refuse(QStringLiteral("Архив %1 не выбирается по каналу").arg(o.archive.kind), usage);
    }
    if (*command == Command::read && o.read.max_failures > 0 && o.read.watch <= 0)
        return refuse(QStringLiteral("--max-failures задается вместе с --watch"), usage);
    if (*command == Command::clock && o.clock.set_now && o.clock.set)
        return refuse(QStringLiteral("--set-now и --set вместе не задаются"), usage);
    return o;
}

}  // namespace cli
