#include "maps/connection.h"

#include "config.h"
#include "device_link.h"
#include "device_registers.h"
#include "identification.h"
#include "registers.h"
#include "serial_identify.h"

#include <cmath>

namespace connection {

namespace {

std::pair<uint32_t, uint32_t> split_seconds(double v)
{
    const double s = std::trunc(v);
    return {static_cast<uint32_t>(s), static_cast<uint32_t>((v - s) * 1000000.0)};
}

}  // namespace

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
    if (configuration && *configuration >= 0 && *configuration <= 7) {
        config::configuration_dev = *configuration;
        identity.configuration = *configuration;
    }
}

OpenResult open_and_identify(DeviceLink &link, const LinkSettings &settings)
{
    OpenResult result;
    config::number_of_retries = settings.attempts;
    const auto [response_s, response_us] = split_seconds(settings.response_timeout);
    const auto [byte_s, byte_us] = split_seconds(settings.byte_timeout);
    const QByteArray port = settings.port.toUtf8();
    Reading<int> probe;
    for (int i = 0; i < settings.attempts; ++i) {
        return_code = link.build_server(settings.address, port.constData(), settings.baud, settings.parity, response_s,
                                        response_us, byte_s, byte_us);
        probe = reg::read_discrete_connect(adress_settings_reg);
        if (!probe.is_error())
            break;
    }
    const int rc = return_code;
    if (rc == -3)
        result.outcome = Opened::no_access;
    else if (rc == -4)
        result.outcome = Opened::no_port;
    else if (rc == link_port_in_use)
        result.outcome = Opened::port_in_use;
    else if (rc == link_host_unreachable)
        result.outcome = Opened::host_unreachable;
    else if (rc != 0)
        result.outcome = Opened::not_opened;
    else if (probe.is_error() || *probe == 0)
        result.outcome = Opened::no_answer;
    if (rc != 0 || probe.is_error() || *probe == 0)
        return result;

    read_channel_count(settings.address, result.identity);

    if (settings.identification_frame) {
        const int timeout_ms = static_cast<int>(response_s * 1000 + response_us / 1000);
        const std::optional<QByteArray> answer =
            link_exchange(link, settings.port, settings.baud, identification_request(settings.address),
                          identification_answer_size, timeout_ms, settings.parity);
        if (!answer) {
            result.outcome = Opened::identify_failed;
            return result;
        }
        result.identity.name_answered = answer->size() == identification_answer_size;
        result.identity.name = result.identity.name_answered ? parse_answer(*answer) : QString();
    }

    read_configuration(result.identity);
    result.outcome = Opened::ok;
    return result;
}

QString outcome_text(Opened outcome)
{
    switch (outcome) {
    case Opened::ok:
        return QStringLiteral("Соединение установлено");
    case Opened::no_access:
        return QStringLiteral("Нет доступа к порту");
    case Opened::no_port:
        return QStringLiteral("Неверный номер порта");
    case Opened::port_in_use:
        return QStringLiteral("Порт занят другой программой");
    case Opened::host_unreachable:
        return QStringLiteral("Соединение НЕ установлено: узел недоступен");
    case Opened::not_opened:
        return QStringLiteral("Соединение НЕ установлено");
    case Opened::no_answer:
        return QStringLiteral("Соединение не установлено");
    case Opened::identify_failed:
        return QStringLiteral("Нет прав для получения доступа к порту");
    }
    return {};
}

QString unreachable_text(const QString &port, bool two_lines)
{
    const int scheme_end = port.indexOf(QStringLiteral("://"));
    const QString host_port = scheme_end < 0 ? port : port.mid(scheme_end + 3);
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
