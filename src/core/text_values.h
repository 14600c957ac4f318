// Text forms shared by the pages: number checks, date-time text, durations and
// the value formats in which two-register values are shown.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// Whole decimal number: optional sign, digits, surrounding blanks allowed.
bool is_int(const QString &text);
// Decimal floating-point number (point, exponent, inf/infinity/nan words);
// surrounding blanks allowed, no decimal comma.
bool is_float(const QString &text);

// Low 32 bits (two's complement) of a whole number text that satisfies is_int,
// however long it is; nullopt for any other text.
std::optional<uint32_t> int_text_low32(const QString &text);
// The number a text satisfying is_float stands for; nullopt otherwise.
std::optional<double> float_text_value(const QString &text);

// Valid date-time text "dd/mm/yy HH:MM:SS" naming a real calendar date.
bool pattern_check(const QString &text);

// Seconds since 01/01/70 00:00:00 of a date-time text read as UTC; the text
// must satisfy pattern_check. Two-digit years 69-99 are 1969-1999, 00-68 2000-2068.
std::optional<int64_t> datetime_text_to_unix(const QString &text);
// Days since 01/01/70 of a civil date (proleptic Gregorian), and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);
void civil_from_days(int64_t z, int64_t &y, unsigned &m, unsigned &d);

// The date-time text of a Unix time, in UTC.
QString unix_to_datetime_text(int64_t seconds);

// Seconds as hours:minutes:seconds, each at least two digits, hours unbounded.
QString convert_to_hours(int64_t seconds);

// How a two-register value is decoded and shown.
enum class ValueFormat { int2, int4, float1, float2, float3, float4, float5, float6, float7 };
inline constexpr ValueFormat format_int2 = ValueFormat::int2;
inline constexpr ValueFormat format_int4 = ValueFormat::int4;
inline constexpr ValueFormat format_float1 = ValueFormat::float1;
inline constexpr ValueFormat format_float2 = ValueFormat::float2;
inline constexpr ValueFormat format_float3 = ValueFormat::float3;
inline constexpr ValueFormat format_float4 = ValueFormat::float4;
inline constexpr ValueFormat format_float5 = ValueFormat::float5;
inline constexpr ValueFormat format_float6 = ValueFormat::float6;
inline constexpr ValueFormat format_float7 = ValueFormat::float7;

// Fixed-point text of a float widened to double, as C's "%.Nf" gives it;
// nan, inf and -inf as those words.
QString format_fixed(double value, int decimals);
// Text of two register words (high word first) in the given format.
QString format_words(uint16_t high, uint16_t low, ValueFormat format);
