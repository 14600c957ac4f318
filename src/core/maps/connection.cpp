/*
 * Opens the link, proves that a meter answers, and gathers its identity in a fixed order: channel
 * count, name, then type and configuration. What is learnt goes both into the returned result and
 * into the shared application state, so the two must be kept in step. The caller's steps run
 * between these stages, and an early return skips the later ones. The rest turns outcomes and link
 * codes into the texts shown to the engineer.
 */
#include "maps/connection.h"

#include "config.h"
#include "device_link.h"
#include "device_registers.h"
#include "registers.h"
#include "port_lock.h"
#include "serial_identify.h"

#include <cmath>

namespace connection {

namespace {

std::pair<uint32_t, uint32_t> split_seconds(double v)
{
    const double s = std::trunc(v);
    return {static_cast<uint32_t>(s), static_cast<uint32_t>((v - s) * 1000000.0)};
}

// The outcome of build_server's result `code`.
Opened opened_by(int code)
{
    switch (code) {
    case 0:
        return Opened::ok;
    case -3:
        return Opened::no_access;
    case -4:
        return Opened::no_port;
    case link_port_in_use:
        return Opened::port_in_use;
    case link_host_unreachable:
        return Opened::host_unreachable;
    // Also takes the -1 that stands for a null link.
    default:
        return Opened::not_opened;
    }
}

}  // namespace

// A failed read overwrites the earlier count with 0, so a previous meter's channels do not linger;
// the address is stored either way.
void read_channel_count(int address, Identity &identity)
{
    const Reading<int> channels = reg::read_discrete_input(number_channel_reg);
    config::number_channel = channels ? *channels : 0;
    identity.channels = config::number_channel;
    config::device_num = address;
}

void read_configuration(Identity &identity)
{
    const std::optional<int> type = reg::read_discrete(configuration_device_reg);
    config::configuration_device = type ? *type : -1;
    identity.type = config::configuration_device;
    const Reading<int> configuration = reg::read_discrete_input(configuration_reg);
    // Outside 0-7 the shared value stays from before while identity keeps its -1, so only identity
    // tells whether this read succeeded.
    if (configuration && *configuration >= 0 && *configuration <= 7) {
        config::configuration_dev = *configuration;
        identity.configuration = *configuration;
    }
}

OpenResult open_and_identify(DeviceLink *link, const LinkSettings &settings, const OpenSteps &steps)
{
    OpenResult result;
    config::number_of_retries = settings.attempts;
    if (settings.port.isEmpty()) {
        result.outcome = Opened::port_not_chosen;
        return result;
    }
    const auto [response_s, response_us] = split_seconds(settings.response_timeout);
    const auto [byte_s, byte_us] = split_seconds(settings.byte_timeout);
    // Kept in a named variable because constData() points into it on every turn of the loop.
    const QByteArray port = settings.port.toUtf8();
    Reading<int> probe;
    // Needs at least one attempt: the outcome below comes from return_code as the last turn left
    // it. Each turn opens the port anew, even when the previous open succeeded and only the probe
    // failed.
    for (int i = 0; i < settings.attempts; ++i) {
        return_code = link ? link->build_server(settings.address, port.constData(), settings.baud, settings.parity,
                                                response_s, response_us, byte_s, byte_us)
                           : -1;
        probe = reg::read_discrete_connect(adress_settings_reg);
        // Any value read ends the attempts, a zero included; the check after the loop then turns
        // zero into no_answer.
        if (!probe.is_error())
            break;
    }
    // The last open's result first: a port that could not be opened never
    // answers the probe, and the engineer must learn why.
    result.code = return_code;
    result.outcome = opened_by(result.code);
    // The error test comes first so that the probe's value is taken only when there is one.
    if (result.outcome == Opened::ok && (probe.is_error() || *probe == 0))
        result.outcome = Opened::no_answer;
    if (result.outcome != Opened::ok)
        return result;

    // An unreadable channel count counts as unknown, like before any
    // connection: the pages then show their channel 1 / all-channel layouts.
    read_channel_count(settings.address, result.identity);
    if (steps.opened)
        steps.opened();

    if (settings.identification_frame) {
        // Joins the split parts into milliseconds: 2 s and 500000 us give 2500.
        const int timeout_ms = static_cast<int>(response_s * 1000 + response_us / 1000);
        Identification id;
        // Fills the local id by reference, so a wait step must have run it to its end before
        // returning. The link is not null here: a null one gave -1 and has already returned.
        const auto exchange = [&] {
            id = identify_meter(*link, settings.address, settings.port, settings.baud, settings.parity, timeout_ms);
        };
        if (steps.wait)
            steps.wait(exchange);
        else
            exchange();
        if (id.outcome == Identification::Outcome::port_failed) {
            result.outcome = Opened::identify_failed;
            // The identity returned here holds the channel count, but type and configuration are
            // still -1; return_code keeps the successful open's value.
            return result;
        }
        // A meter that answers its registers but not the identification stays
        // usable: its name is then unknown and empty. A damaged answer (CRC),
        // another meter's (address) or a refusal (function code) counts as none.
        result.identity.name_answered = id.outcome == Identification::Outcome::named;
        result.identity.name = id.name;
    }
    // Called without the identification frame too, then with an empty name; type and configuration
    // are not yet read at this point.
    if (steps.identified)
        steps.identified(result.identity);

    // An unreadable type leaves neither type set.
    read_configuration(result.identity);
    result.outcome = Opened::ok;
    return result;
}

// Marks the link closed even when there is no link object to close.
void close_link(DeviceLink *link)
{
    return_code = -1;
    if (link)
        link->close_connection();
}

QString outcome_text(Opened outcome, const QString &port, bool two_lines)
{
    const QString br = two_lines ? QStringLiteral("\n") : QStringLiteral(" ");
    // A short text alone on the two lines of the label ends its first line.
    const QString end = two_lines ? QStringLiteral("\n") : QString();
    switch (outcome) {
    case Opened::ok:
        return QStringLiteral("Соединение") + br + QStringLiteral("установлено");
    case Opened::no_access:
        return QStringLiteral("Нет доступа к порту") + end;
    case Opened::no_port:
        return QStringLiteral("Неверный номер порта") + end;
    case Opened::port_in_use:
        return port_in_use_text(port, two_lines);
    case Opened::host_unreachable:
        return unreachable_text(port, two_lines);
    // Differs from no_answer's text only in the capital "НЕ", which tells a port that did not open
    // from a meter that stayed silent.
    case Opened::not_opened:
        return QStringLiteral("Соединение") + br + QStringLiteral("НЕ установлено");
    case Opened::no_answer:
        return QStringLiteral("Соединение") + br + QStringLiteral("не установлено");
    case Opened::identify_failed:
        return QStringLiteral("Нет прав для") + br + QStringLiteral("получения доступа к порту");
    case Opened::port_not_chosen:
        return QStringLiteral("Устройство не выбрано") + end;
    }
    return {};
}

QString open_error_text(int code, const QString &port, bool two_lines)
{
    // Tested before opened_by, which has no case for this code and would report a plain failure to
    // open.
    if (code == link_port_failed)
        return QStringLiteral("Порт отключён");
    return outcome_text(opened_by(code), port, two_lines);
}

QString unreachable_text(const QString &port, bool two_lines)
{
    const int scheme_end = port.indexOf(QStringLiteral("://"));
    const QString host_port = scheme_end < 0 ? port : port.mid(scheme_end + 3);
    // Both texts go in through one arg call, so a "%" followed by a digit in the host is not taken
    // for a placeholder.
    return QStringLiteral("Соединение НЕ установлено:%1узел недоступен (%2)")
        .arg(two_lines ? QStringLiteral("\n") : QStringLiteral(" "), host_port);
}

const QString &access_hint()
{
    static const QString hint = QStringLiteral(
        "Чтобы открыть порт без прав root, установите пакет ketran-monitor (правило udev) или добавьте пользователя в "
        "группу dialout: sudo usermod -aG dialout $USER, затем войдите в систему заново.");
    return hint;
}

}  // namespace connection
