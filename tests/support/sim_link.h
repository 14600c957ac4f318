// The real device link library, loaded once per test program, opened on a
// simulated meter: what the program has after a successful connect.
#pragma once

#include "config.h"
#include "device_link.h"
#include "registers.h"
#include "sim_fixture.h"

#include <stdexcept>

// The library ./c_files/main.so, installed as the program's link.
inline DeviceLink *real_device_link()
{
    static LinkLoadResult loaded = load_device_link(config::so_file);
    if (!loaded.link)
        throw std::runtime_error(loaded.error);
    set_device_link(loaded.link.get());
    return loaded.link.get();
}

// Opens the link on the simulator at 19200 bit/s and marks it open.
inline DeviceLink *open_sim_link(const SimProcess &sim, int address = 1)
{
    DeviceLink *link = real_device_link();
    if (link->build_server(address, sim.link().c_str(), 19200, 'N', 1, 0, 0, 20000) != 0)
        throw std::runtime_error("cannot open " + sim.link());
    return_code = 0;
    config::device_num = address;
    return link;
}

// A simulated meter for one test, with the program's link open on it: the
// state after a successful connect. Closing it closes the link and marks it
// closed again.
class SimSession {
public:
    explicit SimSession(std::vector<std::string> sim_args = {}, int address = 1)
        : sim_(std::move(sim_args)), link_(open_sim_link(sim_, address))
    {
    }
    ~SimSession()
    {
        link_->close_connection();
        return_code = -1;
        set_device_link(nullptr);
    }
    SimSession(const SimSession &) = delete;
    SimSession &operator=(const SimSession &) = delete;

    const SimProcess &sim() const { return sim_; }
    DeviceLink *link() const { return link_; }

private:
    SimProcess sim_;
    DeviceLink *link_;
};
