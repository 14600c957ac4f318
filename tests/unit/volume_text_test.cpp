#include "text_values.h"
#include "volume_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

struct VolumeCase {
    int32_t whole_plus;
    float fraction_plus;
    int32_t whole_minus;
    float fraction_minus;
    const char *plus, *minus, *sum;
};

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_f = std::numeric_limits<float>::infinity();

class VolumeTextTest : public ::testing::TestWithParam<VolumeCase> {};

// The fractions go through the same four-decimal text the page reads them as.
TEST_P(VolumeTextTest, ShowsForwardReverseAndNetVolume)
{
    const VolumeCase &c = GetParam();
    const VolumeTexts t =
        volume_texts(c.whole_plus, format_fixed(c.fraction_plus, 4), c.whole_minus, format_fixed(c.fraction_minus, 4));
    EXPECT_EQ(t.plus, QString::fromUtf8(c.plus));
    EXPECT_EQ(t.minus, QString::fromUtf8(c.minus));
    EXPECT_EQ(t.sum, QString::fromUtf8(c.sum));
}

INSTANTIATE_TEST_SUITE_P(Cases, VolumeTextTest,
                         ::testing::Values(VolumeCase{12, 0.12345f, 3, 0.0001f, "12.1235", "-3.0001", "9.1234"},
                                           // Reverse volume is negative whatever the sign of its whole part.
                                           VolumeCase{12, 0.12345f, -3, 0.0001f, "12.1235", "-3.0001", "9.1234"},
                                           // The fraction's sign is dropped.
                                           VolumeCase{12, -0.12345f, 3, -0.0001f, "12.1235", "-3.0001", "9.1234"},
                                           // "-0.0000" is shown without its sign.
                                           VolumeCase{0, 0.00004f, 0, 0.00004f, "0.0000", "0.0000", "0.0000"},
                                           VolumeCase{0, 0.0f, 2, 0.5f, "0.0000", "-2.5000", "-2.5000"},
                                           VolumeCase{-5, 0.5f, 0, 0.25f, "-5.5000", "-0.2500", "-5.7500"},
                                           // A fraction that shows as 1.0000 carries into the whole part.
                                           VolumeCase{12, 0.99996f, 3, 0.99996f, "13.0000", "-4.0000", "9.0000"},
                                           VolumeCase{0, 0.99999f, 0, 0.99999f, "1.0000", "-1.0000", "0.0000"},
                                           VolumeCase{2147483647, 0.99999f, -2147483647 - 1, 0.99999f,
                                                      "2147483648.0000", "-2147483649.0000", "-1.0000"},
                                           // So does one that shows as -1.0000 (the sign is dropped first)...
                                           VolumeCase{12, -0.99996f, 3, -0.99996f, "13.0000", "-4.0000", "9.0000"},
                                           VolumeCase{12, 1.00004f, 3, -1.00004f, "13.0000", "-4.0000", "9.0000"},
                                           // ...but no other fraction: only the four digits after its point count.
                                           VolumeCase{12, 5.5f, 3, 5.5f, "12.5000", "-3.5000", "9.0000"},
                                           VolumeCase{12, 2.0f, 3, -2.0f, "12.0000", "-3.0000", "9.0000"},
                                           VolumeCase{12, 123.4567f, 0, 10.99996f, "12.4567", "0.0000", "12.4567"},
                                           VolumeCase{-5, -3.25f, -5, 7.75f, "-5.2500", "-5.7500", "-11.0000"},
                                           VolumeCase{12, 1e15f, 3, -1e15f, "12.0000", "-3.0000", "9.0000"},
                                           VolumeCase{7, 3.4028235e38f, 7, -3.4028235e38f, "7.0000", "-7.0000",
                                                      "0.0000"},
                                           // A fraction that is not a number makes the volume not a number.
                                           VolumeCase{12, nan_f, 3, 0.5f, "nan", "-3.5000", "nan"},
                                           VolumeCase{12, inf_f, 3, -inf_f, "inf", "-inf", "nan"},
                                           VolumeCase{12, -inf_f, 3, 0.5f, "inf", "-3.5000", "inf"}));

}  // namespace
