// Command-line options of ketran-sim.
#pragma once

#include <string>
#include <vector>

#include "device_model.h"
#include "slave_server.h"

namespace ksim {

struct Options {
    std::string link;
    std::string name = "КЕТРАН ОЛМИ-7";
    ModelOptions model;
    ServerOptions server;
    bool help = false;
};

// Throws std::invalid_argument with a message for a bad command line.
Options parse_options(const std::vector<std::string> &args);

extern const char *const kUsage;

}  // namespace ksim
