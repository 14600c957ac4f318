// Request/answer pairing of the device link library, seen on the line: which
// frames go out after an exchange that got no answer (the trace hook), and
// that an answer still on its way never passes for the answer to another
// request.

#include "device_link.h"
#include "link_trace.h"
#include "built_link.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

DeviceLink &library()
{
    return built_device_link();
}

// The requests that went out since the last call, each as "address:function"
// ("9:3" a holding read of the device at 9, "9:17" a marker).
std::vector<std::string> requests_sent()
{
    std::vector<std::string> out;
    for (const link_trace::Frame &f : link_trace::take())
        if (f.direction == link_trace::request && f.bytes.size() >= 2)
            out.push_back(std::to_string(f.bytes[0]) + ":" + std::to_string(f.bytes[1]));
    return out;
}

class LineStep : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(library().set_trace(&link_trace::hook));
        link_trace::take();
    }
    void TearDown() override
    {
        library().close_connection();
        library().set_trace(nullptr);
        link_trace::take();
    }
};

// A device that does not answer: the retries of a request go out back to
// back, without a marker between them (each attempt costs one response
// timeout), also when the link is reopened between them (the connect loop);
// a different request to it waits for a marker's answer and is not sent while
// none comes, and once a marker went out nothing else does; another device on
// the line is asked at once.
TEST_F(LineStep, ASilentDeviceGetsItsRetriesAtOnceAndNothingElseBeforeAMarkerAnswer)
{
    SimProcess sim({"--address", "9", "--channels", "3", "--freeze"});
    sim.pause();
    DeviceLink &link = library();
    ASSERT_EQ(link.build_server(9, sim.link().c_str(), 115200, 'N', 0, 50000, 0, 20000), 0);
    uint16_t w[2] = {};
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_EQ(link.read_discrete_output_type(w, 0), -1);
    EXPECT_EQ(requests_sent(), (std::vector<std::string>{"9:3", "9:3", "9:3"}));
    ASSERT_EQ(link.build_server(9, sim.link().c_str(), 115200, 'N', 0, 50000, 0, 20000), 0);
    EXPECT_EQ(link.read_discrete_output_type(w, 0), -1);
    EXPECT_EQ(requests_sent(), (std::vector<std::string>{"9:3"}));

    EXPECT_EQ(link.read_discrete_input(w, 26), -1);
    EXPECT_EQ(link.read_discrete_input(w, 26), -1);
    EXPECT_EQ(link.read_discrete_output_type(w, 0), -1);
    EXPECT_EQ(requests_sent(), (std::vector<std::string>{"9:17", "9:17", "9:17"}))
        << "no request before a marker answer once a marker went out";

    // A scan moves on to the next address: asked at once, whatever the
    // request.
    for (int address : {10, 11}) {
        ASSERT_EQ(link.build_server(address, sim.link().c_str(), 115200, 'N', 0, 50000, 0, 20000), 0);
        EXPECT_EQ(link.read_discrete_input(w, 26), -1);
    }
    EXPECT_EQ(requests_sent(), (std::vector<std::string>{"10:4", "11:4"}));

    // The meter comes back: it answers what it kept, the marker brings the
    // line in step, and a read gives its own register.
    sim.resume();
    ASSERT_EQ(link.build_server(9, sim.link().c_str(), 115200, 'N', 0, 300000, 0, 20000), 0);
    ASSERT_EQ(link.read_discrete_input(w, 26), 0);
    EXPECT_EQ(w[0] & 0xFF, 3);  // the channel count the meter was started with
    const std::vector<std::string> sent = requests_sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "9:17");
    EXPECT_EQ(sent.back(), "9:4");
}

// A retry that got the answer to an earlier copy of its request leaves the
// answer to its own copy on the way: the next, different request must not
// take it. The meter stalls while the first attempt waits, then answers both
// copies, each after its time on a 9600-baud line.
TEST_F(LineStep, TheAnswerToARetrysOwnCopyNeverPassesForTheNextRequest)
{
    // Holding 0 holds the address (9), holding 1 the rate code (4): a read of
    // one register each, answers of the same shape.
    SimProcess sim({"--address", "9", "--freeze", "--line-baud", "9600"});
    DeviceLink &link = library();
    ASSERT_EQ(link.build_server(9, sim.link().c_str(), 9600, 'N', 0, 100000, 0, 20000), 0);
    uint16_t w[1] = {};
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        sim.pause();
        EXPECT_EQ(link.read_discrete_output_type(w, 0), -1);
        sim.resume();
        // Let the meter take the first copy alone, so that its answer comes
        // well before the second copy's.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        w[0] = 0;
        if (link.read_discrete_output_type(w, 0) == 0) {
            EXPECT_EQ(w[0], 9);
        }
        w[0] = 0;
        if (link.read_discrete_output_type(w, 1) == 0) {
            EXPECT_EQ(w[0], 4) << "the address register's late answer taken for the rate code's";
        }
    }
    // The line is in step again once the marker's answer came: the next read
    // answers.
    ASSERT_EQ(link.read_discrete_output_type(w, 1), 0);
    EXPECT_EQ(w[0], 4);
}

}  // namespace
