// A scripted device link that records every call: the register image answers
// reads, writes land in it, and a test can make any call fail.
#pragma once

#include "device_link.h"

#include <atomic>
#include <cstring>
#include <algorithm>
#include <functional>
#include <optional>
#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

class FakeLink : public DeviceLink {
public:
    struct Call {
        std::string op;               // library operation name
        int address = 0;              // protocol address (or `which` for the clock)
        std::vector<uint16_t> words;  // words written, or words returned by a read
        int result = 0;
        // read_archive: the archive number, count and key bytes as sent, and the mode.
        std::vector<uint8_t> bytes;
        int mode = -1;
    };

    // Register images, by protocol address.
    std::map<int, uint16_t> holding, input;
    // Clock values by `which` (0 clock, 1 winter, 2 summer) and the mode.
    int32_t dates[3] = {0, 0, 0};
    uint16_t time_mode = 0;
    // When set, decides the result of a call (0 = success) before it acts.
    std::function<int(const Call &)> result_of;
    // Answers read_archive: the record bytes (after address and function
    // code) of an archive number and key, or nothing for a failed attempt.
    // Without it every archive request fails.
    std::function<std::optional<std::vector<uint8_t>>(int archive, const std::vector<uint8_t> &key, int mode)>
        archive_records;
    // Answers raw_exchange: the answer bytes to a request (CRC included), or
    // a negative result. Without it the fake is a library without the
    // operation (raw_unsupported, nothing recorded): callers fall back.
    std::function<std::variant<std::vector<uint8_t>, int>(const std::vector<uint8_t> &request)> raw_answers;
    // Result of build_server.
    int build_result = 0;
    // Every call fails (no device answers). May be switched while a reader runs.
    std::atomic<bool> silent{false};
    // Like the real library: every operation fails unless build_server
    // succeeded, and again once the link is closed.
    bool strict = false;

    std::vector<Call> calls() const
    {
        std::lock_guard g(m_);
        return calls_;
    }
    void clear_calls()
    {
        std::lock_guard g(m_);
        calls_.clear();
    }
    // Calls of one operation, in order.
    std::vector<Call> calls_of(const std::string &op) const
    {
        std::vector<Call> r;
        for (const auto &c : calls())
            if (c.op == op)
                r.push_back(c);
        return r;
    }

    // Locked: for a test that changes the image or the rule while a reader runs.
    void set_result_of(std::function<int(const Call &)> rule)
    {
        std::lock_guard g(rule_m_);
        result_of = std::move(rule);
    }
    void clear_input()
    {
        std::lock_guard g(m_);
        input.clear();
    }
    void set_holding(int address, uint16_t v)
    {
        std::lock_guard g(m_);
        holding[address] = v;
    }
    void set_holding32(int address, uint32_t v)
    {
        std::lock_guard g(m_);
        holding[address] = v >> 16;
        holding[address + 1] = v & 0xFFFF;
    }
    void set_input32(int address, uint32_t v)
    {
        std::lock_guard g(m_);
        input[address] = v >> 16;
        input[address + 1] = v & 0xFFFF;
    }
    void set_input_float(int address, float f)
    {
        uint32_t b;
        std::memcpy(&b, &f, 4);
        set_input32(address, b);
    }

    int build_server(int address, const char *, int, char, uint32_t, uint32_t, uint32_t, uint32_t) override
    {
        Call c{"build_server", address, {}, silent ? -1 : build_result, {}, -1};
        const int r = finish(c);
        std::lock_guard g(m_);
        open_ = r == 0;
        return r;
    }
    int close_connection() override
    {
        Call c{"close_connection", 0, {}, 0, {}, -1};
        const int r = finish(c);
        std::lock_guard g(m_);
        open_ = false;
        return r;
    }
    int read_discrete_output_type(uint16_t *b, int a) override
    {
        return read("read_discrete_output_type", holding, b, a, 1);
    }
    int read_discrete_output_type32(uint16_t *b, int a) override
    {
        return read("read_discrete_output_type32", holding, b, a, 2);
    }
    int read_reg_entry(uint16_t *b, int a) override { return read("read_reg_entry", holding, b, a, 2); }
    int read_discrete_input(uint16_t *b, int a) override { return read("read_discrete_input", input, b, a, 1); }
    int read_discrete_input32(uint16_t *b, int a) override { return read("read_discrete_input32", input, b, a, 2); }
    int read_reg_entry_input(uint16_t *b, int a) override { return read("read_reg_entry_input", input, b, a, 2); }
    int write_discrete_output_type(const uint16_t *b, int a) override
    {
        return write("write_discrete_output_type", b, a, 1);
    }
    int write_discrete_output_type32(const uint16_t *b, int a) override
    {
        return write("write_discrete_output_type32", b, a, 2);
    }
    int write_reg_entry(const uint16_t *b, int a) override { return write("write_reg_entry", b, a, 2); }
    int read_archive(const uint8_t *archive, const uint8_t *count, const uint8_t *key, int mode, uint8_t *response,
                     int device_address) override
    {
        const int number = (archive[0] << 8) | archive[1];
        const std::vector<uint8_t> key_bytes(key, key + (mode == 1 ? 6 : 2));
        Call c{"read_archive", device_address, {}, base_result(), {}, -1};
        c.bytes = {archive[0], archive[1], count[0], count[1]};
        c.bytes.insert(c.bytes.end(), key_bytes.begin(), key_bytes.end());
        c.mode = mode;
        std::optional<std::vector<uint8_t>> record;
        if (c.result == 0 && archive_records)
            record = archive_records(number, key_bytes, mode);
        c.result = record ? 0 : -1;
        apply_rule(c);
        if (c.result != -1 && record) {
            const size_t size = number == 3 ? 51 : 67;
            response[0] = static_cast<uint8_t>(device_address);
            response[1] = 0x41;
            std::memcpy(response + 2, record->data(), std::min(record->size(), size - 2));
            c.result = static_cast<int>(size);
        }
        return record_call(c);
    }
    // Recorded as "raw_exchange" with the request in `bytes`; the result is
    // the number of answer bytes given.
    int raw_exchange(const uint8_t *request, int length, uint8_t *answer, int answer_size, int) override
    {
        if (!raw_answers)
            return raw_unsupported;
        Call c{"raw_exchange", length > 0 ? request[0] : 0, {}, base_result(), {request, request + length}, -1};
        if (c.result == 0) {
            const auto given = raw_answers(c.bytes);
            if (const auto *bytes = std::get_if<std::vector<uint8_t>>(&given)) {
                const int n = std::min(answer_size, static_cast<int>(bytes->size()));
                std::copy(bytes->begin(), bytes->begin() + n, answer);
                c.result = n;
            } else {
                c.result = std::get<int>(given);
            }
        }
        apply_rule(c);
        return record(c);
    }
    int read_date(uint16_t *b, int which) override
    {
        Call c{"read_date", which, {}, base_result(), {}, -1};
        if (which < 0 || which > 2)
            c.result = -1;
        apply_rule(c);
        if (c.result == 0) {
            std::lock_guard g(m_);
            const uint32_t v = static_cast<uint32_t>(dates[which]);
            b[0] = v >> 16;
            b[1] = v & 0xFFFF;
            c.words = {b[0], b[1]};
        }
        return record(c);
    }
    int write_date(const uint16_t *b, int which) override
    {
        Call c{"write_date", which, {b[0], b[1]}, base_result(), {}, -1};
        apply_rule(c);
        if (c.result == 0) {
            std::lock_guard g(m_);
            dates[which] = static_cast<int32_t>((uint32_t(b[0]) << 16) | b[1]);
        }
        return record(c);
    }
    int read_time_mode(uint16_t *b) override
    {
        Call c{"read_time_mode", 0, {}, base_result(), {}, -1};
        apply_rule(c);
        if (c.result == 0) {
            std::lock_guard g(m_);
            b[0] = time_mode;
            c.words = {b[0]};
        }
        return record(c);
    }
    int write_time_mode(const uint16_t *b) override
    {
        Call c{"write_time_mode", 0, {b[0]}, base_result(), {}, -1};
        apply_rule(c);
        if (c.result == 0) {
            std::lock_guard g(m_);
            time_mode = b[0];
        }
        return record(c);
    }

private:
    // The result a call starts from: -1 when no device answers.
    int base_result()
    {
        std::lock_guard g(m_);
        return silent || (strict && !open_) ? -1 : 0;
    }
    int finish(Call &c)
    {
        apply_rule(c);
        return record(c);
    }
    int record_call(const Call &c) { return record(c); }
    int record(const Call &c)
    {
        std::lock_guard g(m_);
        calls_.push_back(c);
        return c.result;
    }
    int read(const char *op, std::map<int, uint16_t> &image, uint16_t *b, int a, int n)
    {
        Call c{op, a, {}, base_result(), {}, -1};
        apply_rule(c);
        if (c.result == 0) {
            std::lock_guard g(m_);
            for (int i = 0; i < n; ++i) {
                auto it = image.find(a + i);
                b[i] = it == image.end() ? 0 : it->second;
                c.words.push_back(b[i]);
            }
        }
        return record(c);
    }
    int write(const char *op, const uint16_t *b, int a, int n)
    {
        Call c{op, a, std::vector<uint16_t>(b, b + n), base_result(), {}, -1};
        apply_rule(c);
        if (c.result == 0) {
            std::lock_guard g(m_);
            for (int i = 0; i < n; ++i)
                holding[a + i] = b[i];
        }
        return record(c);
    }

    void apply_rule(Call &c)
    {
        std::function<int(const Call &)> rule;
        {
            std::lock_guard g(rule_m_);
            rule = result_of;
        }
        if (rule)
            c.result = rule(c);
    }
    mutable std::mutex m_;
    std::mutex rule_m_;
    std::vector<Call> calls_;
    bool open_ = false;
};

// Register reference of a register call: the table digit (3 input, 4 holding)
// and the protocol address plus 1. 0 for other operations.
inline int reference_of(const FakeLink::Call &c)
{
    static const char *const input_ops[] = {"read_discrete_input", "read_discrete_input32", "read_reg_entry_input"};
    static const char *const holding_ops[] = {
        "read_discrete_output_type",  "read_discrete_output_type32",  "read_reg_entry",
        "write_discrete_output_type", "write_discrete_output_type32", "write_reg_entry"};
    for (const char *op : input_ops)
        if (c.op == op)
            return 300000 + c.address + 1;
    for (const char *op : holding_ops)
        if (c.op == op)
            return 400000 + c.address + 1;
    return 0;
}
