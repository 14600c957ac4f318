// Volume texts of the measurements page. The meter keeps each volume as a
// signed 32-bit whole part and a float fraction; the page shows forward (V+),
// reverse (V-) and net (Vсум) volume with four decimals.
#pragma once

#include <QString>

#include <cstdint>

struct VolumeTexts {
    QString plus;   // V+
    QString minus;  // V-, always shown as a negative number (or 0.0000)
    QString sum;    // Vсум = V+ + V-
};

// `whole_*` are the whole parts as read; `fraction_*_text` the fractions as the
// register layer shows them with four decimals ("0.1235", "-0.1235", "nan").
//
// The fraction's sign is dropped: the volume is the whole part with the four
// digits after the fraction's decimal point appended, so whole 12 and "-0.1235"
// give 12.1235, and a fraction register out of its range adds only those
// digits (12 and "5.5000" give 12.5000).
// A fraction that rounds to 1.0000 or -1.0000 (0.99995 and above in magnitude)
// carries one into the whole part: 12 and 0.99996 give 13.0000, never 12.0000.
// A fraction without a decimal point (nan, inf, -inf) makes the volume not a
// number: V+ shows "nan" or "inf", V- "nan" or "-inf", and Vсум the word its
// sum gives ("nan" when the two infinities meet).
VolumeTexts volume_texts(int32_t whole_plus, const QString &fraction_plus_text, int32_t whole_minus,
                         const QString &fraction_minus_text);
