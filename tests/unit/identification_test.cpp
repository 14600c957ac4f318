// The identification request and the decoding of its answer.
#include "identification.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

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

// A correct answer from address `address` naming `name` (Windows-1251 bytes,
// padded with blanks to 18), CRC low byte first.
QByteArray answer_from(int address, const QByteArray &name)
{
    QByteArray answer;
    answer.append(char(address)).append('\x11').append('\x13').append(name);
    answer.append(QByteArray(21 - answer.size(), ' '));
    answer.append('\x01');  // running
    const uint16_t crc = crc16_generator_hex(answer);
    answer.append(char(crc & 0xFF)).append(char(crc >> 8));
    return answer;
}

TEST(Identification, NameOnlyFromAnAnswerThatChecks)
{
    const QByteArray good = answer_from(5, QByteArray::fromHex("CAC5D2D0C0CD"));  // КЕТРАН
    ASSERT_EQ(good.size(), identification_answer_size);
    ASSERT_EQ(crc16_generator_hex(good), 0);
    EXPECT_EQ(identified_name(good, 5), QStringLiteral("КЕТРАН            "));

    struct Case {
        const char *what;
        std::function<QByteArray()> answer;
        int address;
    };
    const auto changed = [&](int at, char to) {
        return [=] {
            QByteArray a = good;
            a[at] = to;
            return a;
        };
    };
    const auto recrc = [](QByteArray a) {
        a.chop(2);
        const uint16_t crc = crc16_generator_hex(a);
        return a.append(char(crc & 0xFF)).append(char(crc >> 8));
    };
    const std::vector<Case> cases = {
        {"a name byte damaged", changed(3, '\xCB'), 5},
        {"the CRC damaged", changed(23, char(good[23] ^ 1)), 5},
        {"another meter's answer", [&] { return answer_from(6, "KETRAN"); }, 5},
        {"asked at another address", [&] { return good; }, 6},
        {"another function code", [&] { QByteArray a = good; a[1] = '\x03'; return recrc(a); }, 5},
        {"a byte count other than 19", [&] { QByteArray a = good; a[2] = '\x12'; return recrc(a); }, 5},
        {"an exception answer", [&] { return recrc(QByteArray::fromHex("0591010000")); }, 5},
        {"cut short", [&] { return recrc(good.left(20)); }, 5},
        {"one byte too many", [&] { return recrc(good.left(22) + "   "); }, 5},
        {"nothing", [] { return QByteArray(); }, 5},
    };
    for (const Case &c : cases)
        EXPECT_EQ(identified_name(c.answer(), c.address), std::nullopt) << c.what;
}

}  // namespace
