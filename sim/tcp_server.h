// The meter's line reached over the network: a serial device server (RTU
// frames inside a TCP connection) or a Modbus TCP gateway (MBAP header, the
// unit id addressing a meter on the line behind it).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "slave_server.h"

namespace ksim {

class TcpServer {
public:
    enum class Kind { device_server, gateway };

    struct Options {
        Kind kind = Kind::device_server;
        std::string address = "127.0.0.1";  // numeric IPv4 or IPv6 address to listen on
        int port = 0;                        // 0: a free port
        // The rate of the device server's serial side: meters on the line at
        // another rate do not hear what comes through it. The gateway reaches
        // every meter at the meter's own rate.
        int line_speed = 19200;
        // The client's connection is closed after this many requests (-1: never).
        long drop_after = -1;
    };

    // Listens at once (throws std::runtime_error); serves from start() on.
    TcpServer(Options options, std::span<SlaveServer *const> slaves, std::mutex &line);
    ~TcpServer();  // stops serving, closes the sockets
    TcpServer(const TcpServer &) = delete;
    TcpServer &operator=(const TcpServer &) = delete;

    // The port name a client connects to: tcp://HOST:PORT or modbus-tcp://HOST:PORT.
    std::string url() const;
    int port() const { return port_; }

    // Serves on a thread of its own until `stop` becomes true or the server
    // is destroyed. One client at a time: another one's connection is taken
    // when the first has closed, and waits till then.
    void start(const std::atomic<bool> &stop);

private:
    void run(const std::atomic<bool> &stop);
    void serve_client(const std::atomic<bool> &stop);
    // One request frame (CRC included) to the meters; gives their answer
    // when it is due. The line lock is held throughout.
    std::vector<std::uint8_t> exchange(std::span<const std::uint8_t> frame, SlaveServer::Clock::time_point received,
                                       int speed);
    bool send_all(std::span<const std::uint8_t> bytes);
    void close_client();

    Options options_;
    std::vector<SlaveServer *> slaves_;
    std::mutex &line_;
    int listen_fd_ = -1;
    int client_fd_ = -1;
    int port_ = 0;
    std::string host_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

}  // namespace ksim
