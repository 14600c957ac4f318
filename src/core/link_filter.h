// A device link in front of another: every operation goes on to the inner
// link through pass(), which a filter overrides to wrap the call (run it off
// the GUI thread, report a failed port) or to refuse it (a line held by a
// scan). The trace hook and the archive query go on as they are.
#pragma once

#include "device_link.h"

#include <functional>

class LinkFilter : public DeviceLink {
public:
    // Does not own `inner`.
    explicit LinkFilter(DeviceLink &inner) : inner_(inner) {}

    int build_server(int address, const char *port, int baud, char parity, uint32_t response_s, uint32_t response_us,
                     uint32_t byte_s, uint32_t byte_us) override
    {
        return pass(
            [&] { return inner_.build_server(address, port, baud, parity, response_s, response_us, byte_s, byte_us); });
    }
    int close_connection() override
    {
        return pass([&] { return inner_.close_connection(); });
    }
    int read_discrete_output_type(uint16_t *buf, int address) override
    {
        return pass([&] { return inner_.read_discrete_output_type(buf, address); });
    }
    int read_discrete_output_type32(uint16_t *buf, int address) override
    {
        return pass([&] { return inner_.read_discrete_output_type32(buf, address); });
    }
    int read_reg_entry(uint16_t *buf, int address) override
    {
        return pass([&] { return inner_.read_reg_entry(buf, address); });
    }
    int read_discrete_input(uint16_t *buf, int address) override
    {
        return pass([&] { return inner_.read_discrete_input(buf, address); });
    }
    int read_discrete_input32(uint16_t *buf, int address) override
    {
        return pass([&] { return inner_.read_discrete_input32(buf, address); });
    }
    int read_reg_entry_input(uint16_t *buf, int address) override
    {
        return pass([&] { return inner_.read_reg_entry_input(buf, address); });
    }
    int write_discrete_output_type(const uint16_t *buf, int address) override
    {
        return pass([&] { return inner_.write_discrete_output_type(buf, address); });
    }
    int write_discrete_output_type32(const uint16_t *buf, int address) override
    {
        return pass([&] { return inner_.write_discrete_output_type32(buf, address); });
    }
    int write_reg_entry(const uint16_t *buf, int address) override
    {
        return pass([&] { return inner_.write_reg_entry(buf, address); });
    }
    int read_archive(const uint8_t *archive, const uint8_t *count, const uint8_t *key, int mode, uint8_t *response,
                     int device_address) override
    {
        return pass([&] { return inner_.read_archive(archive, count, key, mode, response, device_address); });
    }
    int read_date(uint16_t *buf, int which) override
    {
        return pass([&] { return inner_.read_date(buf, which); });
    }
    int write_date(const uint16_t *buf, int which) override
    {
        return pass([&] { return inner_.write_date(buf, which); });
    }
    int read_time_mode(uint16_t *buf) override
    {
        return pass([&] { return inner_.read_time_mode(buf); });
    }
    int write_time_mode(const uint16_t *buf) override
    {
        return pass([&] { return inner_.write_time_mode(buf); });
    }
    int raw_exchange(const uint8_t *request, int length, uint8_t *answer, int answer_size, int timeout_ms) override
    {
        return pass([&] { return inner_.raw_exchange(request, length, answer, answer_size, timeout_ms); });
    }
    int read_identification(uint8_t *name, int device_address) override
    {
        return pass([&] { return inner_.read_identification(name, device_address); });
    }
    // Only swaps a pointer in the library: passed on at once, from any thread.
    bool set_trace(TraceHook hook) override { return inner_.set_trace(hook); }
    bool archive_function_refused() override { return inner_.archive_function_refused(); }

protected:
    // One operation of the inner link: its result, or the filter's own.
    virtual int pass(const std::function<int()> &op) = 0;
    DeviceLink &inner() const { return inner_; }

private:
    DeviceLink &inner_;
};
