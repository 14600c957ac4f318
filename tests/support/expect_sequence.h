// Exact register traffic of a fake link, compared with what a test expects:
//
//   EXPECT_TRUE(expect_sequence(fake, {{"write_reg_entry", 449457}, {"read_discrete_input", 300027}}));
//
// Operation names are the library's; references are six-digit register
// references (3xxxxx input, 4xxxxx holding). Words, when given, are compared
// too (words written, or words a read returned). Calls that are not register
// operations (build_server, close_connection, the clock) are left out.
#pragma once

#include "fake_link.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

struct ExpectedCall {
    std::string op;
    int reference;
    std::optional<std::vector<uint16_t>> words = std::nullopt;
};

inline std::vector<FakeLink::Call> register_calls(const FakeLink &fake)
{
    std::vector<FakeLink::Call> out;
    for (const auto &c : fake.calls())
        if (reference_of(c) != 0)
            out.push_back(c);
    return out;
}

inline std::string describe_calls(const std::vector<FakeLink::Call> &calls)
{
    std::ostringstream s;
    for (const auto &c : calls) {
        s << "  " << c.op << ' ' << reference_of(c);
        for (uint16_t w : c.words)
            s << ' ' << w;
        s << (c.result == 0 ? "" : " (failed)") << '\n';
    }
    return s.str();
}

inline ::testing::AssertionResult expect_sequence(const FakeLink &fake, const std::vector<ExpectedCall> &expected)
{
    const std::vector<FakeLink::Call> calls = register_calls(fake);
    bool same = calls.size() == expected.size();
    for (std::size_t i = 0; same && i < calls.size(); ++i) {
        same = calls[i].op == expected[i].op && reference_of(calls[i]) == expected[i].reference;
        if (same && expected[i].words)
            same = calls[i].words == *expected[i].words;
    }
    if (same)
        return ::testing::AssertionSuccess();
    std::ostringstream s;
    s << "expected:\n";
    for (const auto &e : expected) {
        s << "  " << e.op << ' ' << e.reference;
        if (e.words)
            for (uint16_t w : *e.words)
                s << ' ' << w;
        s << '\n';
    }
    s << "got:\n" << describe_calls(calls);
    return ::testing::AssertionFailure() << s.str();
}
