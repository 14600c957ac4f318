// The device link: the operations of c_files/main.so as seen by the program.
// The program talks to the meter only through this interface, so tests can put a
// recording fake in place of the real library.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DeviceLink {
public:
    virtual ~DeviceLink() = default;

    virtual int build_server(int address, const char *port, int baud, char parity, uint32_t response_s,
                             uint32_t response_us, uint32_t byte_s, uint32_t byte_us) = 0;
    virtual int close_connection() = 0;
    virtual int read_discrete_output_type(uint16_t *buf, int address) = 0;
    virtual int read_discrete_output_type32(uint16_t *buf, int address) = 0;
    virtual int read_reg_entry(uint16_t *buf, int address) = 0;
    virtual int read_discrete_input(uint16_t *buf, int address) = 0;
    virtual int read_discrete_input32(uint16_t *buf, int address) = 0;
    virtual int read_reg_entry_input(uint16_t *buf, int address) = 0;
    virtual int write_discrete_output_type(const uint16_t *buf, int address) = 0;
    virtual int write_discrete_output_type32(const uint16_t *buf, int address) = 0;
    virtual int write_reg_entry(const uint16_t *buf, int address) = 0;
    virtual int read_archive(const uint8_t *archive, const uint8_t *count, const uint8_t *key, int mode,
                             uint8_t *response, int device_address) = 0;
    virtual int read_date(uint16_t *buf, int which) = 0;
    virtual int write_date(const uint16_t *buf, int which) = 0;
    virtual int read_time_mode(uint16_t *buf) = 0;
    virtual int write_time_mode(const uint16_t *buf) = 0;

    // The library's optional trace hook (set_trace, beyond the sixteen
    // operations): every request and answer from now on goes to `hook`, null
    // turns it off. False when the library has no trace.
    using TraceHook = void (*)(int direction, const uint8_t *bytes, int length, int outcome, uint32_t answer_us);
    virtual bool set_trace(TraceHook hook)
    {
        (void)hook;
        return false;
    }

    // The library's optional raw exchange (raw_exchange, beyond the sixteen
    // operations): sends `request` (`length` bytes, CRC included) as it is on
    // the open link, under the link's lock, and reads up to `answer_size`
    // bytes of answer into `answer`, the first within `timeout_ms`. The
    // number of bytes read (0: nothing came), -1 without an open link or when
    // the request could not be written, link_port_failed (-5) when the port
    // itself failed, raw_unsupported when the library has no such operation.
    static constexpr int raw_unsupported = -2;
    virtual int raw_exchange(const uint8_t *request, int length, uint8_t *answer, int answer_size, int timeout_ms)
    {
        (void)request, (void)length, (void)answer, (void)answer_size, (void)timeout_ms;
        return raw_unsupported;
    }

    // The library's optional identification read (read_identification,
    // beyond the sixteen operations): the identification request (function
    // 17) to `device_address` on the open link, under the link's lock, its
    // answer awaited for the link's response timeout and checked (24 bytes,
    // CRC, address, function 17, byte count 19); the 18 name bytes as sent
    // (Windows-1251) into `name`. 0; -1 without an open link, without an
    // answer or without a proper one; link_port_failed (-5) when the port
    // itself failed; identification_unsupported when the library has no such
    // operation: identify_meter (serial_identify.h) then makes the exchange
    // itself. Callers use identify_meter.
    static constexpr int identification_unsupported = -2;
    static constexpr int identification_name_size = 18;
    virtual int read_identification(uint8_t *name, int device_address)
    {
        (void)name, (void)device_address;
        return identification_unsupported;
    }

    // The library's optional query (archive_function_refused, beyond the
    // sixteen operations): whether the last read_archive failed because the
    // Modbus TCP gateway of the link refused the archive function, so the
    // meter never saw the request. False when the library has no such query.
    virtual bool archive_function_refused() { return false; }
};

// Names of the sixteen operations every library must export, in ABI order.
extern const char *const device_link_symbols[16];

struct LinkLoadResult {
    std::unique_ptr<DeviceLink> link;  // null on failure
    std::string error;                 // one line naming the path (and the symbol)
};

// dlopen()s the library at `path` and resolves every operation.
LinkLoadResult load_device_link(const std::string &path);

// Where the program looks for its library, in order: c_files/main.so in the
// folder of the program file itself, then ./c_files/main.so in the working
// folder (as a build folder holds it). `program_dir` empty: the working
// folder only.
std::vector<std::string> device_link_paths(const std::string &program_dir);
// Loads the first of `paths` that exists. One that exists but cannot be
// loaded or lacks an operation is the error; when none exists, the error
// names every path tried.
LinkLoadResult load_device_link_from(const std::vector<std::string> &paths);
// A device link on a private copy of the library at `path`: the library
// keeps its link (one open port, its lock, its line state) in process-wide
// variables, so two ports read at once in one process need two loaded
// copies of it. The copy lives in memory (memfd) for the rest of the process.
LinkLoadResult load_private_device_link(const std::string &path);
// The folder of the running program file (/proc/self/exe), empty if unknown.
std::string program_dir();

// The link every register operation of the program goes through. Set once at start
// (or by a test) before any page or reader exists; not owned.
DeviceLink *device_link();
void set_device_link(DeviceLink *link);

// An operation's result when the port itself failed (the adapter is gone).
inline constexpr int link_port_failed = -5;
// build_server's result when another program holds the port: the link locks
// a serial port for as long as it is open (see port_lock.h for who holds it).
inline constexpr int link_port_in_use = -6;
// build_server's result when the host of a network port (tcp://HOST:PORT,
// modbus-tcp://HOST:PORT) refused the connection, could not be reached or
// did not accept it within the response timeout.
inline constexpr int link_host_unreachable = -7;
// Whoever watches the link learns that the port failed: the program's link
// reports each -5 here, on the thread whose operation saw it, and the
// handler (set by the window; empty: none) decides what to do, once.
void report_port_failed();
void set_port_failed_handler(std::function<void()> handler);
