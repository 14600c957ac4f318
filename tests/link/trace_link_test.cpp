// The traffic trace of the device link library against a simulated meter that
// drops and garbles answers: what the monitor counts must be what the meter's
// own log says happened, request by request.

#include "device_link.h"
#include "link_trace.h"
#include "built_link.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

DeviceLink &trace_lib()
{
    return built_device_link();
}

struct LoggedRequest {
    int fc = 0;
    int addr = -1;  // -1: the log line does not name it (a dropped request)
    bool dropped = false;
    bool corrupted = false;
};

std::vector<LoggedRequest> logged_requests(const std::vector<std::string> &lines)
{
    static const std::regex fc_re(R"re("fc":(\d+))re");
    static const std::regex addr_re(R"re("addr":(\d+))re");
    std::vector<LoggedRequest> out;
    for (const std::string &line : lines) {
        std::smatch m;
        if (!std::regex_search(line, m, fc_re))
            continue;  // a line about garbage on the line, not a request
        LoggedRequest r;
        r.fc = std::stoi(m[1]);
        if (std::regex_search(line, m, addr_re))
            r.addr = std::stoi(m[1]);
        r.dropped = line.find("\"dropped\":true") != std::string::npos;
        r.corrupted = line.find("\"corrupted\":true") != std::string::npos;
        out.push_back(r);
    }
    return out;
}

TEST(TraceLink, CountsMatchTheMetersLogOfDroppedAndGarbledAnswers)
{
    DeviceLink &link = trace_lib();
    ASSERT_TRUE(link.set_trace(&link_trace::hook)) << "main.so exports set_trace";
    link_trace::take();

    SimProcess sim({"--drop", "0.1", "--corrupt", "0.1", "--freeze"});
    ASSERT_EQ(link.build_server(1, sim.link().c_str(), 115200, 'N', 0, 80000, 0, 20000), 0);

    // Every kind of operation: holding and input reads of one and two
    // registers, a write of one and of two registers (each back to its value).
    uint16_t buf[2] = {};
    for (int i = 0; i < 40; ++i) {
        link.read_discrete_output_type(buf, 64);
        link.read_reg_entry(buf, 32768);
        link.read_discrete_input(buf, 100 + i);
        link.read_reg_entry_input(buf, 200 + 2 * i);
        if (i % 10 == 0 && link.read_discrete_output_type(buf, 64) == 0)
            link.write_discrete_output_type(buf, 64);
    }
    link.close_connection();
    link.set_trace(nullptr);

    link_trace::TraceRing ring;
    std::vector<link_trace::Frame> requests;
    for (auto &f : link_trace::take()) {
        if (f.direction == link_trace::request)
            requests.push_back(f);
        ring.append(std::move(f));
    }

    const std::vector<LoggedRequest> logged = logged_requests(sim.log_lines());
    int dropped = 0, corrupted = 0;
    for (const auto &r : logged) {
        dropped += r.dropped;
        corrupted += r.corrupted;
    }
    ASSERT_GT(dropped, 0) << "the run must contain dropped answers";
    ASSERT_GT(corrupted, 0) << "the run must contain garbled answers";
    EXPECT_EQ(ring.counters().timeouts, static_cast<uint64_t>(dropped));
    EXPECT_EQ(ring.counters().crc_errors, static_cast<uint64_t>(corrupted));
    EXPECT_EQ(ring.counters().requests, requests.size());

    // Every request the meter logged is in the trace, in the same order.
    ASSERT_EQ(requests.size(), logged.size());
    for (std::size_t i = 0; i < logged.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        // Register requests are 8 bytes or more; the link's marker after an
        // exchange that went wrong (identification, function 17) is 4.
        ASSERT_GE(requests[i].bytes.size(), logged[i].fc == 17 ? 4u : 8u);
        EXPECT_EQ(requests[i].bytes[1], logged[i].fc);
        if (logged[i].addr >= 0)
            EXPECT_EQ((requests[i].bytes[2] << 8) | requests[i].bytes[3], logged[i].addr);
    }
}

TEST(TraceLink, NoHookNoFrames)
{
    DeviceLink &link = trace_lib();
    link.set_trace(nullptr);
    link_trace::take();
    SimProcess sim({"--freeze"});
    ASSERT_EQ(link.build_server(1, sim.link().c_str(), 115200, 'N', 0, 200000, 0, 20000), 0);
    uint16_t buf[2] = {};
    EXPECT_EQ(link.read_reg_entry(buf, 32768), 0);
    link.close_connection();
    EXPECT_TRUE(link_trace::take().empty());
}

}  // namespace
