// How the link's bytes reach the meter, chosen by the port name: a serial
// port (a tty path), RTU frames over a TCP connection to a serial device
// server (tcp://HOST:PORT), or Modbus TCP to a gateway (modbus-tcp://HOST:PORT,
// the link's address as the unit id). Every operation builds its request as
// an RTU frame and judges an RTU-shaped answer; the functions here put it on
// the link and take it off as the transport needs. Called with the link's
// mutex held (device_link.cpp).
#pragma once

#include "line_io.h"

#include <modbus/modbus.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace ketran_link {

enum class Transport { serial, rtu_over_tcp, modbus_tcp };

// The transport of the open link; serial when none is open.
extern Transport link_transport;

struct Endpoint {
    Transport kind = Transport::serial;
    std::string host;  // without brackets for an IPv6 address
    std::string port;  // decimal, 1-65535
};

enum class PortName { serial, url, bad };

// Reads a port name: a URL of one of the two network forms with a host and a
// port and nothing else (no user, password, path, query or fragment) is
// `url` with `out` filled; any other name with "://" is `bad`; everything
// else is a serial port's path.
PortName parse_port_name(const char *name, Endpoint &out);

// Connects to `ep` within `timeout` (every address the host name gives, in
// turn, in the time left). The connected non-blocking socket, or -1.
int connect_endpoint(const Endpoint &ep, std::chrono::microseconds timeout);

// Sends RTU request `req` (`len` bytes without CRC) on the open link: on a
// serial port or a device server with its CRC, to a gateway as the PDU in a
// Modbus TCP frame of a new transaction with req[0] as the unit id. 0, or -1
// with errno set.
int send_request(modbus_t *ctx, const uint8_t *req, int len);

// Writes all `len` bytes on `fd` as they are (a closed connection is an
// error, never a signal). False with errno set when they could not be.
bool write_all(int fd, const uint8_t *bytes, int len);

// Discards whatever has come and not been read.
void flush_input(modbus_t *ctx);

// Reads the gateway's answer to the last transaction sent: Modbus TCP frames
// of older transactions are read and dropped. The answer goes to `out` in
// RTU shape (unit id, PDU, a CRC of its own) and its length is returned, -1
// with errno set otherwise (ETIMEDOUT, EMBBADDATA for a frame that does not
// fit `room`, the connection's own error). The first byte must come by
// `first_deadline`, each later one of a frame within `gap` of the one
// before; `got` grows by the bytes read.
int receive_mbap(int fd, uint8_t *out, int room, Clock::time_point first_deadline, std::chrono::microseconds gap,
                 int &got);

}  // namespace ketran_link
