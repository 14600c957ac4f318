// Texts an engineer may leave in any entry of any page. None of them is a
// finite number that 32 bits or a single-precision float can hold, so none of
// them may ever reach the meter: a write sequence ends where one stands.
//
// Texts that are numbers after all (" 12 ", "-0") and the ten thousand nines
// (a whole number, but far beyond 32 bits) are given separately: what a page
// does with them depends on the kind of its entry.
#pragma once

#include <QString>

#include <string>
#include <vector>

struct BadText {
    std::string name;  // for the failure message
    QString text;
};

inline const std::vector<BadText> &texts_never_written()
{
    static const std::vector<BadText> texts = {
        {"empty", QString()},
        {"letters", QStringLiteral("abc")},
        {"comma decimal", QStringLiteral("1,5")},
        {"overflowing exponent", QStringLiteral("1e309")},
        {"nan", QStringLiteral("nan")},
        {"inf", QStringLiteral("inf")},
        {"-inf", QStringLiteral("-inf")},
        {"ten thousand x", QString(10000, QLatin1Char('x'))},
        {"ten thousand nines", QString(10000, QLatin1Char('9'))},
        {"Cyrillic", QStringLiteral("один")},
    };
    return texts;
}

// Number texts that are sent: as the number 12, and as zero (a float -0 goes
// out as +0: words 0, 0).
inline const BadText blank_twelve{"twelve in blanks", QStringLiteral(" 12 ")};
inline const BadText minus_zero{"minus zero", QStringLiteral("-0")};

// Words of the single-precision floats 12 (0x41400000) and 0.
inline const std::vector<uint16_t> float_words_12{0x4140, 0x0000};
inline const std::vector<uint16_t> float_words_0{0x0000, 0x0000};
