#include "meter_scan.h"

#include "config.h"
#include "device_link.h"
#include "device_registers.h"
#include "identification.h"
#include "registers.h"
#include "serial_identify.h"

#include <algorithm>
#include <set>

namespace {

int char_us(int baud, int bits)
{
    return static_cast<int>((static_cast<long long>(bits) * 1000000 + baud - 1) / baud);
}

// Identification of a device that answered the probe at (address, baud):
// the link is rebuilt for its address with a more patient timeout, then the
// same reads the connection page makes and the identification exchange on
// the link.
void identify(DeviceLink &link, const ScanOptions &o, const CancelToken &cancel, FoundMeter &m)
{
    const int timeout_us = std::max(300000, 2 * probe_wait_us(o, m.baud));
    const QByteArray port = o.port.toLocal8Bit();
    if (link.build_server(m.address, port.constData(), m.baud, o.parity, 0, static_cast<uint32_t>(timeout_us), 0,
                          static_cast<uint32_t>(timeout_us / 2)) != 0)
        return;
    uint16_t word = 0;
    if (!cancel.cancelled() && link.read_discrete_input(&word, reg::protocol_address(number_channel_reg)) == 0)
        m.channels = word & 0xFF;
    if (!cancel.cancelled() && link.read_discrete_output_type(&word, reg::protocol_address(configuration_device_reg)) == 0)
        m.device_type = word;
    if (!cancel.cancelled() && link.read_discrete_input(&word, reg::protocol_address(configuration_reg)) == 0)
        m.configuration = word & 0xFF;
    if (cancel.cancelled())
        return;
    // Two attempts: a device that answered the probe is worth a second look.
    for (int attempt = 0; attempt < 2 && !cancel.cancelled(); ++attempt) {
        const Identification id = identify_meter(link, m.address, o.port, m.baud, o.parity, timeout_us / 1000);
        if (id.outcome == Identification::Outcome::port_failed)
            return;
        if (id.outcome == Identification::Outcome::unnamed)
            continue;
        m.identified = true;
        m.name = id.name.trimmed();
        return;
    }
}

enum class Probe { answered, empty, damaged, port_failed, unsupported };

struct ProbeResult {
    Probe probe = Probe::empty;
    uint16_t word = 0;  // 400001 of the device that answered
    // A proper answer from `late_from` instead: the device probed before,
    // answering after its probe had given up. 0: none.
    int late_address = 0;
    uint16_t late_word = 0;
};

// One probe of `address` on the link open at the probe's rate: a read of
// holding register 400001 sent as a raw frame, its answer judged here. A
// refusal counts as no device (what answers so is no meter); bytes that make
// no proper answer or refusal count as damaged. An answer is known by its
// sender's address, so one from `late_from` (the address probed just before
// at this rate, which stayed silent in its time) still finds that device:
// on a busy machine an answer may come after its wait.
ProbeResult probe(DeviceLink &link, int address, int wait_us, int late_from)
{
    ProbeResult r;
    const int probed = reg::protocol_address(adress_settings_reg);
    uint8_t request[8] = {static_cast<uint8_t>(address), 0x03, static_cast<uint8_t>(probed >> 8),
                          static_cast<uint8_t>(probed & 0xFF), 0, 1, 0, 0};
    const uint16_t crc = crc16_generator_hex(QByteArray(reinterpret_cast<const char *>(request), 6));
    request[6] = static_cast<uint8_t>(crc & 0xFF);
    request[7] = static_cast<uint8_t>(crc >> 8);
    uint8_t answer[7] = {};
    const int n = link.raw_exchange(request, 8, answer, 7, (wait_us + 999) / 1000);
    if (n == DeviceLink::raw_unsupported) {
        r.probe = Probe::unsupported;
        return r;
    }
    if (n == link_port_failed) {
        r.probe = Probe::port_failed;
        return r;
    }
    if (n <= 0)
        return r;
    const uint16_t got_crc = n >= 3 ? crc16_generator_hex(QByteArray(reinterpret_cast<const char *>(answer), n - 2)) : 0;
    const bool crc_ok = n >= 3 && answer[n - 2] == (got_crc & 0xFF) && answer[n - 1] == (got_crc >> 8);
    const bool register_answer = crc_ok && n == 7 && answer[1] == 0x03 && answer[2] == 2;
    const uint16_t word = static_cast<uint16_t>((answer[3] << 8) | answer[4]);
    if (register_answer && answer[0] == address) {
        r.probe = Probe::answered;
        r.word = word;
        return r;
    }
    if (crc_ok && n == 5 && answer[0] == address && answer[1] == 0x83)
        return r;
    if (register_answer && late_from > 0 && answer[0] == late_from) {
        r.late_address = late_from;
        r.late_word = word;
    }
    r.probe = Probe::damaged;
    return r;
}

}  // namespace

LineGate::Hold::Hold(LineGate &gate) : gate_(gate)
{
    gate_.held_.store(true, std::memory_order_release);
}

LineGate::Hold::~Hold()
{
    gate_.held_.store(false, std::memory_order_release);
}

QList<int> meter_bauds()
{
    QList<int> bauds;
    for (const QString &r : config::rate_settings_list())
        bauds << r.toInt();
    return bauds;
}

int probe_wire_us(int baud, char parity)
{
    const int bits = parity == 'N' ? 10 : 11;
    return (8 + 7) * char_us(baud, bits);
}

int probe_timeout_us(int baud, int allowance_us)
{
    // Request 8, answer 7, silence 2 x 3.5, four more characters (of 11 bits,
    // the longest character): 26 characters.
    return 26 * char_us(baud, 11) + allowance_us;
}

int probe_wait_us(const ScanOptions &o, int baud)
{
    return std::max(probe_timeout_us(baud, o.answer_allowance_us), o.response_timeout_us);
}

bool network_port(const QString &port)
{
    // The link takes every name with a scheme as a URL (and refuses those it
    // has no transport for), every other as a serial port's path.
    return port.contains(QStringLiteral("://"));
}

QList<int> scan_bauds(const ScanOptions &o)
{
    if (network_port(o.port))
        return {o.current_baud};
    return o.bauds.isEmpty() ? meter_bauds() : o.bauds;
}

std::vector<std::pair<int, int>> scan_order(const ScanOptions &o)
{
    const QList<int> bauds = scan_bauds(o);
    const int first = std::max(1, o.first_address);
    const int last = std::min(247, o.last_address);
    std::vector<std::pair<int, int>> order;
    std::set<std::pair<int, int>> taken;
    auto add = [&](int baud, int address) {
        if (address < first || address > last || !bauds.contains(baud))
            return;
        if (taken.insert({baud, address}).second)
            order.emplace_back(baud, address);
    };
    add(o.current_baud, o.current_address);
    QList<int> rates = bauds;
    std::stable_sort(rates.begin(), rates.end(), [&](int a, int b) {
        if ((a == o.current_baud) != (b == o.current_baud))
            return a == o.current_baud;
        return a > b;
    });
    for (int baud : rates)
        add(baud, first);
    for (int baud : rates)
        for (int address = first; address <= last; ++address)
            add(baud, address);
    return order;
}

ScanResult scan_line(DeviceLink &link, const ScanOptions &o, const CancelToken &cancel,
                     const std::function<void(const ScanProgress &)> &progress,
                     const std::function<void(const FoundMeter &)> &on_found)
{
    ScanResult result;
    const std::vector<std::pair<int, int>> order = scan_order(o);
    const QByteArray port = o.port.toLocal8Bit();
    // The rate the link is open at for the probes; 0 when it must open anew.
    int open_baud = 0;
    // A library without raw_exchange: every probe is a register read on a
    // link opened for its address.
    bool raw = true;
    // The address probed just before when it stayed silent, and its rate:
    // its answer may still come during the next probe at that rate.
    int late_from = 0;
    int late_baud = 0;
    for (const auto &[baud, address] : order) {
        if (cancel.cancelled()) {
            result.end = ScanEnd::cancelled;
            break;
        }
        if (progress)
            progress({baud, address, result.probes, static_cast<int>(order.size()),
                      static_cast<int>(result.found.size())});
        const int timeout_us = probe_wait_us(o, baud);
        const int byte_us = 4 * char_us(baud, 11) + 5000;
        if (!raw || open_baud != baud) {
            const int rc = link.build_server(address, port.constData(), baud, o.parity, 0,
                                             static_cast<uint32_t>(timeout_us), 0, static_cast<uint32_t>(byte_us));
            if (rc != 0) {
                result.end = ScanEnd::port_failed;
                result.open_error = rc;
                break;
            }
            open_baud = baud;
        }
        ProbeResult p = raw ? probe(link, address, timeout_us, late_baud == baud ? late_from : 0)
                            : ProbeResult{Probe::unsupported};
        QList<FoundMeter> found;
        if (p.late_address > 0) {
            FoundMeter late;
            late.address = p.late_address;
            late.baud = baud;
            late.address_register = p.late_word;
            found << late;
        }
        if (p.probe == Probe::damaged)
            p = probe(link, address, timeout_us, 0);
        if (p.probe == Probe::unsupported) {
            raw = false;
            uint16_t word = 0;
            const int read = link.read_discrete_output_type(&word, reg::protocol_address(adress_settings_reg));
            p.probe = read == 0 ? Probe::answered : read == link_port_failed ? Probe::port_failed : Probe::empty;
            p.word = word;
        }
        ++result.probes;
        if (p.probe == Probe::port_failed) {
            result.end = ScanEnd::port_failed;
            result.open_error = link_port_failed;
            break;
        }
        late_from = p.probe == Probe::empty ? address : 0;
        late_baud = baud;
        if (p.probe == Probe::answered) {
            FoundMeter m;
            m.address = address;
            m.baud = baud;
            m.address_register = p.word;
            found << m;
        }
        for (FoundMeter &m : found) {
            identify(link, o, cancel, m);
            open_baud = 0;  // the link is now the found device's
            result.found << m;
            if (on_found)
                on_found(m);
        }
    }
    link.close_connection();
    return result;
}

QString meter_text(const FoundMeter &m, bool type_in_sentence)
{
    if (!m.identified)
        return QStringLiteral("нет ответа на идентификацию (не КЕТРАН?)");
    QString text = m.name.isEmpty() ? QStringLiteral("(без имени)") : m.name;
    if (m.channels >= 0)
        text += QStringLiteral(", каналов %1").arg(m.channels);
    if (m.device_type >= 0 && m.device_type < config::configuration_device_list().size()) {
        const QString type = config::configuration_device_list()[m.device_type];
        text += QStringLiteral(", ") + (type_in_sentence ? type.toLower() : type);
    }
    return text;
}

QString describe(const FoundMeter &m)
{
    return QStringLiteral("адрес %1, %2 бит/с: ").arg(m.address).arg(m.baud) + meter_text(m);
}
