// The simulated meter's channel parameters, calibration procedures, outputs
// and dosers, read and written through libmodbus as a Modbus master would.
// Registers are named by their references (4xxxxx holding, 3xxxxx input).
#include <modbus.h>

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "sim_fixture.h"

namespace {

using namespace std::chrono_literals;

// Wraps a libmodbus RTU context opened on the simulator's link. Reads and writes treat failure
// differently: a failed read marks the running test as failed and still returns a vector, while a
// failed write hands back an error number, so that a test can assert a refusal as easily as a
// success. The object owns `ctx_`, which the destructor closes and frees, and so copying is
// deleted.
class Client {
public:
    explicit Client(const SimProcess &sim)
    {
        ctx_ = modbus_new_rtu(sim.link().c_str(), 19200, 'N', 8, 1);
        if (!ctx_)
            throw std::runtime_error("modbus_new_rtu failed");
        // Requests go to slave 1, the address the simulator has to be running under; nothing here
        // changes it later.
        modbus_set_slave(ctx_, 1);
        // One second and zero microseconds to wait for an answer.
        modbus_set_response_timeout(ctx_, 1, 0);
        if (modbus_connect(ctx_) != 0) {
            // The destructor does not run when the constructor throws, so the context has to be
            // freed here before leaving.
            modbus_free(ctx_);
            throw std::runtime_error("cannot open " + sim.link());
        }
    }
    ~Client()
    {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // The leading digit of the reference picks the function: 3xxxxx goes out as a read of input
    // registers, anything else as a read of holding registers. `count` has to be at least 1 for
    // `word()` and 2 for `u32()`, which index the result without checking it.
    std::vector<std::uint16_t> words(long ref, int count)
    {
        std::vector<std::uint16_t> v(static_cast<std::size_t>(count));
        const int rc = is_input(ref) ? modbus_read_input_registers(ctx_, address(ref), count, v.data())
                                     : modbus_read_registers(ctx_, address(ref), count, v.data());
        // The failure is recorded without ending the test, and a read that brought nothing leaves
        // the zeros the vector was created with. An expectation of 0 may then hold, but the test
        // is already marked as failed.
        if (rc != count)
            ADD_FAILURE() << "read of " << ref << " failed: " << modbus_strerror(errno);
        return v;
    }
    std::uint16_t word(long ref) { return words(ref, 1)[0]; }
    std::uint32_t u32(long ref)
    {
        // Both halves come from one request, high word first: words 0x0001 and 0x86A0 give 65536 +
        // 34464 = 100000.
        const auto v = words(ref, 2);
        return static_cast<std::uint32_t>(v[0]) << 16 | v[1];
    }
    std::int32_t i32(long ref) { return static_cast<std::int32_t>(u32(ref)); }
    // Reinterprets the 32 bits rather than converting the number: words 0x3F80 and 0x0000 are
    // 1.0f.
    float f32(long ref) { return std::bit_cast<float>(u32(ref)); }

    // 0 when the meter took the write, else the exception's errno.
    int write(long ref, std::uint16_t value)
    {
        // libmodbus returns the number of registers written, 1 here. A timeout also ends up as a
        // nonzero errno, so a test of a refusal should compare with the exact code.
        return modbus_write_register(ctx_, address(ref), value) == 1 ? 0 : errno;
    }
    int write32(long ref, std::uint32_t value)
    {
        // High word first, the mirror of `u32()`. Both words travel in one request, so the meter
        // gets the value whole and not as two separate writes.
        const std::uint16_t v[2]{static_cast<std::uint16_t>(value >> 16), static_cast<std::uint16_t>(value & 0xFFFF)};
        return modbus_write_registers(ctx_, address(ref), 2, v) == 2 ? 0 : errno;
    }
    int write_float(long ref, float value) { return write32(ref, std::bit_cast<std::uint32_t>(value)); }

private:
    // Integer division keeps the leading digit of a six-digit reference: 349577 gives 3, 449153
    // gives 4.
    static bool is_input(long ref) { return ref / 100000 == 3; }
    // References count from 1 and protocol addresses from 0, so 400097 becomes 96 and 349577
    // becomes 49576.
    static int address(long ref) { return static_cast<int>(ref % 100000 - 1); }
    modbus_t *ctx_ = nullptr;
};

// Polls `done` until it holds or `limit` passes; true when it held.
bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds limit = 20s)
{
    // The steady clock keeps the limit right even if the system time is changed while waiting.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    // A last look after the deadline catches a condition that came true during the final sleep,
    // and it makes a zero limit still check once. `done` runs many times, so callers may gather
    // samples in it.
    return done();
}

// ---------------------------------------------------------------- parameters

// The four channels stand for the four layouts of the parameter page:
// clamp-on with Z or V scheme; wetted with diameter, chord, U-bend.
TEST(SimModelTest, ChannelsCoverEveryLayoutWithCodesInTheirLists)
{
    SimProcess sim({"--freeze"});
    Client c(sim);
    std::set<int> layouts;
    for (int k = 0; k < 4; ++k) {
        // Channel settings repeat every 32 registers: for channel 3, k is 2 and 400097 + 64 =
        // 400161.
        const int type = c.word(400097 + 32 * k), scheme = c.word(400098 + 32 * k);
        if (type == 0 && (scheme == 1 || scheme == 2))
            layouts.insert(0);
        // Schemes 3, 4 and 5 become layouts 1, 2 and 3, next to layout 0 for clamp-on. Any other
        // pair adds nothing. A channel adds at most one layout, so the comparison after the loop
        // holds only if the four channels all differ.
        if (type == 1 && scheme >= 3 && scheme <= 5)
            layouts.insert(scheme - 2);
        struct Code {
            long ref;
            int options;
        };
        // `options` is the length of the code list, so the highest code allowed is `options - 1`.
        // The step differs by register: those in the channel block move by 32, those in a table
        // with one entry per channel move by 1.
        for (const Code &code : {Code{400099 + 32 * k, 15}, Code{400100 + 32 * k, 12}, Code{400122 + 32 * k, 2},
                                 Code{400313 + k, 2}, Code{400317 + k, 46}, Code{400123 + 32 * k, 121},
                                 Code{400124 + 32 * k, 121}, Code{400245 + k, 3}, Code{400106 + 32 * k, 2}}) {
            EXPECT_LT(c.word(code.ref), code.options) << "register " << code.ref;
        }
        EXPECT_LT(c.word(400123 + 32 * k), c.word(400124 + 32 * k)) << "filter band, channel " << k + 1;
        // These are floats in channel blocks 96 registers apart: 449265 + 2 * 96 = 449457 is the
        // first of them for channel 3.
        for (long geometry : {449265, 449267, 449271, 449273, 449275, 449277, 449279, 449281, 449285}) {
            const float v = c.f32(geometry + 96 * k);
            EXPECT_TRUE(std::isfinite(v) && v > 0) << "register " << geometry + 96 * k << " holds " << v;
        }
        EXPECT_LT(c.f32(432961 + 16 * k), c.f32(432963 + 16 * k)) << "search zone, channel " << k + 1;
    }
    EXPECT_EQ(layouts, (std::set<int>{0, 1, 2, 3}));
    // There is one probe voltage for the whole meter, so it is checked once, outside the channel
    // loop.
    EXPECT_LT(c.word(400125), 2);
}

TEST(SimModelTest, WrittenValuesReadBackWhileTheModelRuns)
{
    SimProcess sim({"--time-scale", "20"});
    Client c(sim);
    struct Case {
        long ref;
        std::uint32_t value;
        // True for a value held in two registers, false for a single one.
        bool two;
    };
    // Values are kept as raw 32-bit patterns so that integers and floats share one table. The
    // negative threshold -2500 is 0xFFFFF63C, sent as the words 0xFFFF and 0xF63C.
    const Case cases[] = {
        {400161, 0, false},                                     // sensor type, channel 3
        {400194, 2, false},                                     // scheme, channel 4
        {400125, 0, false},                                     // probe voltage
        {400319, 18, false},                                    // probe frequency, channel 3
        {416451, 1000, false},                                  // averaging, channel 3, 16 bits
        {449457, std::bit_cast<std::uint32_t>(123.45f), true},  // L, channel 3
        {432997, static_cast<std::uint32_t>(-2500), true},      // power threshold, channel 3
        {449819, std::bit_cast<std::uint32_t>(0.0321f), true},  // zero offset, channel 2
        {449789, std::bit_cast<std::uint32_t>(1.0125f), true},  // K1, channel 3
        {449893, std::bit_cast<std::uint32_t>(0.3f), true},     // beam weight 3
        {400010, 2, false},                                     // output No. 0 type
        {450179, std::bit_cast<std::uint32_t>(250.0f), true},   // Fmax, output No. 1
        {400377, 6, false},                                     // current output 3 parameter
        {400176, 3, false},                                     // dose choice, doser 3
        {449927, std::bit_cast<std::uint32_t>(7.5f), true},     // preset 8
    };
    // Everything is written before anything is read back, so a write that spills over into another
    // register of the table shows up as well.
    for (const Case &w : cases) {
        ASSERT_EQ(w.two ? c.write32(w.ref, w.value) : c.write(w.ref, static_cast<std::uint16_t>(w.value)), 0)
            << "register " << w.ref;
    }
    std::this_thread::sleep_for(300ms);  // a few ticks of the model
    for (const Case &w : cases) {
        // Floats are compared by their bits, with no tolerance: a setting has to come back exactly
        // as written, not recalculated by the model.
        EXPECT_EQ(w.two ? c.u32(w.ref) : c.word(w.ref), w.value) << "register " << w.ref;
    }
}

TEST(SimModelTest, ProcessingResultsMoveAndFollowTheGainSetting)
{
    SimProcess sim({"--channels", "3", "--time-scale", "20"});
    Client c(sim);
    std::set<std::int32_t> powers;
    std::set<std::uint16_t> amplitudes, gains;
    // Each poll adds a sample to the three sets, which keep distinct values only. Three different
    // values of each prove movement without depending on how the polls line up with the model's
    // ticks.
    ASSERT_TRUE(wait_until([&] {
        powers.insert(c.i32(333139));
        amplitudes.insert(c.word(316501));
        gains.insert(c.word(300049));
        return powers.size() >= 3 && amplitudes.size() >= 3 && gains.size() >= 3;
    }));
    // The set is ordered, so its first element is the smallest amplitude seen; no sample was zero.
    EXPECT_GT(*amplitudes.begin(), 0);

    // Channel 3 runs without automatic gain: its gain is the one set.
    ASSERT_EQ(c.write(400315, 0), 0);
    // Automatic gain was turned off just before, so nothing should move the gain away from 77. The
    // measured gain is then polled, as it need not follow within the same tick.
    ASSERT_EQ(c.write(400311, 77), 0);
    EXPECT_TRUE(wait_until([&] { return c.word(300081) == 77; }));
    // Channel 4 is not fitted: nothing measured.
    EXPECT_EQ(c.word(300097), 0);
    EXPECT_EQ(c.word(316504), 0);
    EXPECT_EQ(c.i32(333145), 0);
}

// --------------------------------------------------------------- calibration

TEST(SimModelTest, ZeroCalibrationSettlesAndLeavesTheOffset)
{
    SimProcess sim({"--time-scale", "10"});
    Client c(sim);
    const float before = c.f32(449819);
    // Register 400266 is the command of channel 2; the flow at 349579 and the offset at 449819
    // belong to the same channel.
    ASSERT_EQ(c.write(400266, 1), 0);
    EXPECT_EQ(c.word(400266), 1);
    // The liquid is still while the zero is measured.
    EXPECT_TRUE(wait_until([&] { return c.f32(349579) == 0.0f; }));
    std::vector<float> seen;
    // Thirty samples 50 ms apart follow the measurement for at least 1.5 s. Only the last ten are
    // judged later, so the early ones are free to wander.
    for (int i = 0; i < 30; ++i) {
        seen.push_back(c.f32(349475));
        std::this_thread::sleep_for(50ms);
    }
    // Taken right before the stop, as the value that should become the offset. The model may tick
    // once more in between, hence a tolerance of 5e-4 and not equality.
    const float last = c.f32(349475);
    ASSERT_EQ(c.write(400266, 0), 0);
    const float offset = c.f32(449819);
    EXPECT_NEAR(offset, last, 5e-4);
    EXPECT_NE(offset, before);
    // Later differences settle: each of the last ten within a hair of the result.
    for (std::size_t i = seen.size() - 10; i < seen.size(); ++i)
        EXPECT_NEAR(seen[i], offset, 1e-3);
    // Once stopped, the result stays and the liquid flows again.
    EXPECT_TRUE(wait_until([&] { return c.f32(349579) != 0.0f; }));
    // Read again with the liquid moving, and compared exactly: after the stop, the flow must not
    // change the stored offset.
    EXPECT_EQ(c.f32(449819), offset);
}

TEST(SimModelTest, SensorScanMovesThroughTheRangeAndSettlesOnTheBestFrequency)
{
    struct Case {
        int start, end;
    };
    // One range runs upwards and one downwards, each on a fresh simulator so that the first scan
    // leaves nothing behind for the second.
    for (const Case range : {Case{28, 40}, Case{45, 20}}) {
        SimProcess sim({"--time-scale", "10"});
        Client c(sim);
        const int best = c.word(400319);  // channel 3's sensors were set to their best frequency
        // Start and end are set before the command in 400178 sets the scan going.
        ASSERT_EQ(c.write(400349, static_cast<std::uint16_t>(range.start)), 0);
        ASSERT_EQ(c.write(400353, static_cast<std::uint16_t>(range.end)), 0);
        ASSERT_EQ(c.write(400178, 1), 0);
        const int lo = std::min(range.start, range.end), hi = std::max(range.start, range.end);
        // A best frequency outside the range is replaced by the nearer end: 50 in 28..40 would
        // give 40. The wait below still needs room beyond the expected value, so when changing a
        // range keep the best frequency strictly short of its far end.
        const int expected = std::clamp(best, lo, hi);
        const bool up = range.end > range.start;
        // Settled: the scan went past the best frequency and came back to it.
        std::set<int> scanned;
        const bool settled = wait_until([&] {
            const int scan = c.word(300123), optimal = c.word(300127);
            scanned.insert(scan);
            // The ordered set gives the furthest point reached so far, its largest value going up
            // and its smallest going down. Without this condition, a moment when both registers
            // happen to agree on the way would end the wait too early.
            const bool went_past = up ? *scanned.rbegin() > expected : *scanned.begin() < expected;
            return went_past && scan == optimal;
        });
        ASSERT_TRUE(settled) << "range " << range.start << ".." << range.end;
        EXPECT_GT(scanned.size(), 3u);  // it moved through the range
        EXPECT_GE(*scanned.begin(), lo);
        EXPECT_LE(*scanned.rbegin(), hi);
        EXPECT_EQ(c.word(300127), expected);
        ASSERT_EQ(c.write(400178, 0), 0);
        // Gives the running model time to move the frequency if the stop had not taken hold.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(c.word(300123), expected);
        EXPECT_EQ(c.word(300127), expected);
    }
}

TEST(SimModelTest, AdditionalDelayCalibrationBringsTheSpeedToTheTabulatedOne)
{
    SimProcess sim({"--time-scale", "10"});
    Client c(sim);
    const float delay_before = c.f32(449809);
    // The tabulated speed has to be in place before the calibration starts, since it is the target
    // the measured speed is brought to.
    ASSERT_EQ(c.write_float(449745, 1.4900f), 0);
    ASSERT_EQ(c.write(400269, 1), 0);
    // It starts about 0.01 km/s off and comes within the measurement's own spread.
    EXPECT_GT(std::fabs(c.f32(349545) - 1.4900f), 0.005f);
    EXPECT_TRUE(wait_until([&] { return std::fabs(c.f32(349545) - 1.4900f) < 0.001f; }));
    ASSERT_EQ(c.write(400269, 0), 0);
    EXPECT_EQ(c.f32(449745), 1.4900f);
    const float delay = c.f32(449809);
    EXPECT_NE(delay, delay_before);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(c.f32(449809), delay);  // stopped: the delay stays where it got
}

TEST(SimModelTest, BeamWeightsOfEachConfigurationAddUpToOne)
{
    // The configuration is a start option, so each one needs its own simulator.
    for (const char *config : {"1", "2", "3", "7"}) {
        SimProcess sim({"--config-type", "1", "--config", config, "--freeze"});
        Client c(sim);
        double sum = 0;
        for (int beam = 0; beam < 4; ++beam)
            sum += c.f32(449889 + 2 * beam);
        // The weights are floats, and fractions such as one third are rounded, so the sum is
        // allowed to miss 1 by 1e-5.
        EXPECT_NEAR(sum, 1.0, 1e-5) << "configuration " << config;
    }
}

TEST(SimModelTest, CommandsOutsideTheirCodesAreRefused)
{
    SimProcess sim({"--freeze"});
    Client c(sim);
    for (long ref : {400265L, 400146L, 400272L, 400273L}) {
        // The first code past each list: the doser command in 400273 takes 0, 1 and 2, so 3 is the
        // bad one, while for the other three commands it is 2.
        const std::uint16_t bad = ref == 400273 ? 3 : 2;
        EXPECT_EQ(c.write(ref, bad), EMBXILVAL) << "register " << ref;
        // A refused write must leave the register at its starting 0.
        EXPECT_EQ(c.word(ref), 0) << "register " << ref;
    }
}

// ------------------------------------------------------------------- outputs

TEST(SimModelTest, OutputRegistersHoldCodesWithinTheirLists)
{
    SimProcess sim({"--time-scale", "20"});
    Client c(sim);
    EXPECT_EQ(c.word(400008), 1);  // universal-output module
    const int slot2 = c.word(400009);
    EXPECT_TRUE(slot2 == 2 || slot2 == 6) << "slot 2 holds a current-output module, not " << slot2;
    std::set<int> types;
    // Five samples 300 ms apart let the model run in between, so that the status registers are
    // checked in more than one state.
    for (int sample = 0; sample < 5; ++sample) {
        for (int m = 0; m < 9; ++m) {
            struct Code {
                long ref;
                int options;
            };
            // 300003 holds error bits, not a list code: fewer than 8 means that only the lowest
            // three bits may be set.
            for (const Code &code : {Code{400010 + m, 5}, Code{400019 + m, 2}, Code{300012 + m, 2}, Code{300003 + m, 8},
                                     Code{400046 + m, 33}, Code{400037 + m, 17}, Code{400028 + m, 13}}) {
                EXPECT_LT(c.word(code.ref), code.options) << "register " << code.ref;
            }
            types.insert(c.word(400010 + m));
            EXPECT_GE(c.f32(349153 + 2 * m), 0.0f);
        }
        for (int n = 0; n < 4; ++n) {
            EXPECT_LT(c.word(400375 + n), 13);
            EXPECT_LT(c.word(400379 + n), 3);
            EXPECT_LT(c.word(300109 + n), 3);
        }
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(types, (std::set<int>{0, 1, 2, 3, 4}));  // every output type is present
}

// Output No. 0 is a frequency output on |Q1|: F = |Q1| / 3600 * constant up to Fmax.
TEST(SimModelTest, FrequencyOutputFollowsTheFlowUpToFmax)
{
    SimProcess sim({"--freeze"});
    Client c(sim);
    // The expected numbers below hold only for this starting setup, so the test stops at once if
    // output No. 0 is set differently.
    ASSERT_EQ(c.word(400010), 3);
    ASSERT_EQ(c.word(400028), 3);
    const double q = std::fabs(c.f32(349577));
    ASSERT_GT(q, 1.0);
    struct Case {
        float constant;
        float fmax;
        double frequency;
        int errors;
    };
    // With constant 3600 the frequency equals the flow, and 7200 doubles it. The last case caps it
    // at 10 and raises error bit 1, which takes a flow above 5; the first two need 2 * q to stay
    // under 1000.
    const Case cases[] = {
        {3600.0f, 1000.0f, q, 0}, {7200.0f, 1000.0f, 2 * q, 0}, {7200.0f, 10.0f, 10.0, 1},  // "F>Fмакс"
    };
    for (const Case &k : cases) {
        ASSERT_EQ(c.write_float(449153, k.constant), 0);
        ASSERT_EQ(c.write_float(450177, k.fmax), 0);
        EXPECT_NEAR(c.f32(349153), k.frequency, 1e-3) << "constant " << k.constant << ", Fmax " << k.fmax;
        EXPECT_EQ(c.word(300003), k.errors);
    }
    ASSERT_EQ(c.write_float(449239, static_cast<float>(q + 1)), 0);  // Qнп above the flow
    // The limits of the last case, 7200 and 10, are still in force, so bit 1 stays and the flow
    // below Qнп adds bit 4, giving 5.
    EXPECT_EQ(c.word(300003), 1 | 4);
    ASSERT_EQ(c.write(400010, 0), 0);  // switched off
    EXPECT_EQ(c.f32(349153), 0.0f);
    // The conditions for both errors still hold, yet an output switched off reports none.
    EXPECT_EQ(c.word(300003), 0);
}

TEST(SimModelTest, CurrentOutputStatusFollowsTheFlowAgainstItsRange)
{
    SimProcess sim({"--freeze"});
    Client c(sim);
    ASSERT_EQ(c.word(400375), 3);  // |Q1|
    const float q = std::fabs(c.f32(349577));
    struct Case {
        float qnp, qvp;
        int status;
    };
    // Each range is built around the measured flow: inside gives 0, above the upper limit 1, below
    // the lower limit 2. The status is read only after both limits are written, as the pair may be
    // inconsistent in between.
    for (const Case &k : {Case{0.0f, q + 1, 0}, Case{0.0f, q - 1, 1}, Case{q + 1, q + 5, 2}}) {
        ASSERT_EQ(c.write_float(450259, k.qnp), 0);
        ASSERT_EQ(c.write_float(450251, k.qvp), 0);
        EXPECT_EQ(c.word(300109), k.status) << "range " << k.qnp << ".." << k.qvp;
    }
    ASSERT_EQ(c.write(400375, 0), 0);  // "Нет"
    // The range still lies above the flow, which gave status 2 a moment ago; with no parameter
    // chosen the status goes back to 0.
    EXPECT_EQ(c.word(300109), 0);
}

TEST(SimModelTest, SlotWithoutUniversalModuleHasNoWorkingOutputs)
{
    SimProcess sim({"--freeze"});
    Client c(sim);
    // Here 0 means a working output and 1 one without its module. Outputs 1 to 4 belong to slot 1
    // and 5 to 8 to slot 2, whose module is not a universal one.
    for (int m = 1; m <= 4; ++m)
        EXPECT_EQ(c.word(300012 + m), 0) << "output " << m;
    for (int m = 5; m <= 8; ++m)
        EXPECT_EQ(c.word(300012 + m), 1) << "output " << m;
    ASSERT_EQ(c.write(400008, 0), 0);  // slot 1 emptied
    for (int m = 1; m <= 4; ++m)
        EXPECT_EQ(c.word(300012 + m), 1) << "output " << m;
    EXPECT_EQ(c.word(300012), 0);  // the built-in output stays
}

// -------------------------------------------------------------------- dosers

TEST(SimModelTest, DoseRunsUntilTheChosenDoseIsMeasured)
{
    struct Case {
        int doser;
        std::uint16_t choice;
        long dose_ref;
        float dose;
    };
    const Case cases[] = {
        {1, 0, 449213, 0.05f},  // the doser's own value
        {3, 2, 449915, 0.10f},  // preset 2
    };
    for (const Case &k : cases) {
        SimProcess sim({"--time-scale", "20"});
        Client c(sim);
        const int d = k.doser - 1;
        // Choice and dose are set before the start command. Doser 3 has d = 2, so its choice is at
        // 400112 + 64 = 400176.
        ASSERT_EQ(c.write(400112 + 32 * d, k.choice), 0);
        ASSERT_EQ(c.write_float(k.dose_ref, k.dose), 0);
        ASSERT_EQ(c.write(400273 + d, 1), 0);  // "СТАРТ"
        // The dose must be large enough to still be running at this read; a much smaller one could
        // be finished already.
        EXPECT_EQ(c.word(300023 + d), 1);
        EXPECT_TRUE(wait_until([&] { return c.f32(349171 + 2 * d) > 0.0f; }));
        ASSERT_TRUE(wait_until([&] { return c.word(300023 + d) == 2; })) << "doser " << k.doser;
        const float volume = c.f32(349171 + 2 * d);
        // The volume may run past the dose before the doser stops, but by less than a quarter:
        // 0.05 has to end under 0.0625.
        EXPECT_GE(volume, k.dose);
        EXPECT_LT(volume, k.dose * 1.25f);
        EXPECT_GT(c.word(316397 + d), 0);
    }
}

TEST(SimModelTest, DoseStoppedKeepsItsCountsAndCancelClearsThem)
{
    SimProcess sim({"--time-scale", "20"});
    Client c(sim);
    ASSERT_EQ(c.write(400208, 0), 0);
    ASSERT_EQ(c.write_float(449219, 100.0f), 0);  // far more than the test lets run
    ASSERT_EQ(c.write(400276, 1), 0);
    // Both counts have to be above zero before the stop, otherwise counts that were kept could not
    // be told from counts that never started.
    ASSERT_TRUE(wait_until([&] { return c.word(316400) >= 2 && c.f32(349177) > 0.0f; }));
    ASSERT_EQ(c.write(400276, 2), 0);  // "СТОП"
    EXPECT_EQ(c.word(300026), 2);
    const auto time = c.word(316400);
    const float volume = c.f32(349177);
    // The model goes on running during this pause, so a doser that still counted would show
    // different values afterwards.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(c.word(316400), time);
    EXPECT_EQ(c.f32(349177), volume);
    ASSERT_EQ(c.write(400276, 0), 0);  // "ОТМЕНА"
    EXPECT_EQ(c.word(300026), 0);
    EXPECT_EQ(c.word(316400), 0);
    EXPECT_EQ(c.f32(349177), 0.0f);
}

}  // namespace
