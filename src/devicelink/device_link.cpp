// The device link library (c_files/main.so): every Modbus RTU exchange of the
// program with the meter, behind a plain C ABI, on top of libmodbus.
//
// One link to one device is open at a time. A single mutex serialises every
// operation, opening and closing included: the GUI thread and the page readers
// call in at once, and their frames must never interleave on the line.

#include <modbus/modbus.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#define KETRAN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex link_mutex;
modbus_t *link_ctx = nullptr;  // guarded by link_mutex
bool line_dirty = false;       // a failed exchange may have left bytes coming

// Clock registers (holding): two each, high word first, Unix time.
constexpr int clock_regs[3] = {32768, 32770, 32772};  // clock, winter switch, summer switch
constexpr int time_mode_reg = 64;                      // daylight-saving mode code 0-2

// Return codes of build_server.
constexpr int open_ok = 0;
constexpr int open_failed = -1;
constexpr int open_bad_settings = -2;
constexpr int open_no_access = -3;
constexpr int open_no_port = -4;

void close_locked()
{
    if (link_ctx) {
        modbus_close(link_ctx);
        modbus_free(link_ctx);
        link_ctx = nullptr;
    }
    line_dirty = false;
}

// Splits a seconds/microseconds pair whose microseconds overflow one second.
void normalise(uint32_t &s, uint32_t &us)
{
    s += us / 1000000;
    us %= 1000000;
}

bool valid_range(int address, int count)
{
    return address >= 0 && address + count - 1 <= 0xFFFF;
}

// Runs one exchange on the open link. A failure (timeout, bad CRC, exception
// reply) discards whatever the device may still be sending, now and once more
// before the next request, so a late answer never pairs with a later request.
template <class Exchange>
int exchange(Exchange &&op)
{
    if (!link_ctx)
        return -1;
    if (line_dirty) {
        modbus_flush(link_ctx);
        line_dirty = false;
    }
    if (op(link_ctx) < 0) {
        modbus_flush(link_ctx);
        line_dirty = true;
        return -1;
    }
    return 0;
}

int read_holding(uint16_t *buf, int address, int count)
{
    if (!buf || !valid_range(address, count))
        return -1;
    std::lock_guard lock(link_mutex);
    return exchange([&](modbus_t *ctx) {
        return modbus_read_registers(ctx, address, count, buf) == count ? 0 : -1;
    });
}

int read_input(uint16_t *buf, int address, int count)
{
    if (!buf || !valid_range(address, count))
        return -1;
    std::lock_guard lock(link_mutex);
    return exchange([&](modbus_t *ctx) {
        return modbus_read_input_registers(ctx, address, count, buf) == count ? 0 : -1;
    });
}

// One register goes out as function 06, two as function 16; words are sent in
// buffer order (word 0 to `address`), the caller has already put the high word first.
int write_holding(const uint16_t *buf, int address, int count)
{
    if (!buf || !valid_range(address, count))
        return -1;
    std::lock_guard lock(link_mutex);
    return exchange([&](modbus_t *ctx) {
        if (count == 1)
            return modbus_write_register(ctx, address, buf[0]) == 1 ? 0 : -1;
        return modbus_write_registers(ctx, address, count, buf) == count ? 0 : -1;
    });
}

}  // namespace

KETRAN_EXPORT int build_server(int address, const char *port, int baud, char parity,
                               uint32_t response_s, uint32_t response_us,
                               uint32_t byte_s, uint32_t byte_us)
{
    std::lock_guard lock(link_mutex);
    close_locked();

    if (!port || !*port || address < 0 || address > 247)
        return open_bad_settings;
    normalise(response_s, response_us);
    normalise(byte_s, byte_us);
    if (response_s == 0 && response_us == 0)
        return open_bad_settings;

    modbus_t *ctx = modbus_new_rtu(port, baud, parity, 8, 1);
    if (!ctx)
        return open_bad_settings;
    if (modbus_set_slave(ctx, address) < 0
        || modbus_set_response_timeout(ctx, response_s, response_us) < 0
        || modbus_set_byte_timeout(ctx, byte_s, byte_us) < 0) {
        modbus_free(ctx);
        return open_bad_settings;
    }
    if (modbus_connect(ctx) < 0) {
        const int err = errno;
        modbus_free(ctx);
        switch (err) {
        case EACCES:
        case EPERM:
            return open_no_access;
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return open_no_port;
        default:
            return open_failed;
        }
    }
    // Whatever a previous user of the port left unread must not be taken for
    // the answer to our first request.
    modbus_flush(ctx);
    link_ctx = ctx;
    return open_ok;
}

KETRAN_EXPORT int close_connection(void)
{
    std::lock_guard lock(link_mutex);
    close_locked();
    return 0;
}

KETRAN_EXPORT int read_discrete_output_type(uint16_t *buf, int address) { return read_holding(buf, address, 1); }
KETRAN_EXPORT int read_discrete_output_type32(uint16_t *buf, int address) { return read_holding(buf, address, 2); }
KETRAN_EXPORT int read_reg_entry(uint16_t *buf, int address) { return read_holding(buf, address, 2); }

KETRAN_EXPORT int read_discrete_input(uint16_t *buf, int address) { return read_input(buf, address, 1); }
KETRAN_EXPORT int read_discrete_input32(uint16_t *buf, int address) { return read_input(buf, address, 2); }
KETRAN_EXPORT int read_reg_entry_input(uint16_t *buf, int address) { return read_input(buf, address, 2); }

KETRAN_EXPORT int write_discrete_output_type(const uint16_t *buf, int address) { return write_holding(buf, address, 1); }
KETRAN_EXPORT int write_discrete_output_type32(const uint16_t *buf, int address) { return write_holding(buf, address, 2); }
KETRAN_EXPORT int write_reg_entry(const uint16_t *buf, int address) { return write_holding(buf, address, 2); }

// Archive records travel in a frame of the meter's own, in the user-defined
// function code range (see docs/device-protocol.md, "Archive record"):
//   request:  address, fc, archive number (2 bytes, high first), count (0, 1),
//             key (mode 1: 6 bytes second, minute, hour, day, month, year;
//             mode 0: entry number, 2 bytes high first), CRC lo, CRC hi
//   answer:   address, fc, record ..., CRC lo, CRC hi
// The answer without its CRC goes to `response` (67 bytes, 51 for archive 3)
// and the number of bytes is returned. Until that exchange is built the
// operation reports a failure and sends nothing.
KETRAN_EXPORT int read_archive(const uint8_t *archive, const uint8_t *count, const uint8_t *key,
                               int mode, uint8_t *response, int device_address)
{
    (void)archive;
    (void)count;
    (void)key;
    (void)mode;
    (void)response;
    (void)device_address;
    return -1;
}

KETRAN_EXPORT int read_date(uint16_t *buf, int which)
{
    if (which < 0 || which > 2)
        return -1;
    return read_holding(buf, clock_regs[which], 2);
}

KETRAN_EXPORT int write_date(const uint16_t *buf, int which)
{
    if (which < 0 || which > 2)
        return -1;
    return write_holding(buf, clock_regs[which], 2);
}

KETRAN_EXPORT int read_time_mode(uint16_t *buf) { return read_holding(buf, time_mode_reg, 1); }
KETRAN_EXPORT int write_time_mode(const uint16_t *buf) { return write_holding(buf, time_mode_reg, 1); }
