// The identification request and the decoding of its answer.
#include "identification.h"

#include <gtest/gtest.h>

namespace {

TEST(Identification, RequestCarriesModbusCrc)
{
    EXPECT_EQ(identification_request(1).toHex(' '), "01 11 c0 2c");
    EXPECT_EQ(identification_request(2).toHex(' '), "02 11 c0 dc");
    // The CRC of a whole frame including its own CRC is zero.
    EXPECT_EQ(crc16_generator_hex(identification_request(247)), 0);
}

TEST(Identification, AnswerNameIsWindows1251Untrimmed)
{
    // "КЕТРАН ОЛМИ-7" in Windows-1251, padded with blanks to 18 bytes.
    QByteArray name = QByteArray::fromHex("CAC5D2D0C0CD20CECBCCC82D37");
    name.append(QByteArray(18 - name.size(), ' '));
    QByteArray answer;
    answer.append('\x01').append('\x11').append('\x13').append(name).append('\xFF').append('\x00').append('\x00');
    ASSERT_EQ(answer.size(), identification_answer_size);
    EXPECT_EQ(parse_answer(answer), QStringLiteral("КЕТРАН ОЛМИ-7     "));

    // 0x98 has no character in Windows-1251: it shows as the replacement mark.
    answer[3] = '\x98';
    answer[4] = '\xA8';  // Ё
    answer[5] = '\xB9';  // №
    EXPECT_EQ(parse_answer(answer).left(3), QStringLiteral("\uFFFDЁ№"));
}

}  // namespace
