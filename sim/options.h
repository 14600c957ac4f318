// Command-line options of ketran-sim.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device_model.h"
#include "slave_server.h"

namespace ksim {

// One slave of a multi-drop line (--bus, --foreign).
struct BusSlave {
    int address = 1;
    int rate = 19200;
    std::string name;  // meters: empty gives the line's --name; foreign: empty answers no identification
    bool foreign = false;
};

struct Options {
    std::string link;
    std::string name = "КЕТРАН ОЛМИ-7";
    ModelOptions model;
    ServerOptions server;
    bool help = false;
    // Not empty: a multi-drop line with these slaves instead of the one meter.
    std::vector<BusSlave> bus;
    // Holding registers set after power-up (--set, --set-float): protocol
    // address of the first register and the words from there on.
    struct Preset {
        std::uint16_t addr = 0;
        std::vector<std::uint16_t> words;
    };
    std::vector<Preset> presets;
    // Not empty: the holding registers are written to this file when the
    // simulator ends (--dump).
    std::string dump;
    // Network listeners on the same line (-1: none; 0: a free port).
    int tcp_port = -1;         // serial device server, RTU frames inside TCP
    int modbus_tcp_port = -1;  // Modbus TCP gateway
    std::string listen = "127.0.0.1";
    long drop_connection_after = -1;
};

// The rates a meter can be set to, in the order of its baud index.
extern const int kRates[8];

// Throws std::invalid_argument with a message for a bad command line.
Options parse_options(const std::vector<std::string> &args);

extern const char *const kUsage;

}  // namespace ksim
