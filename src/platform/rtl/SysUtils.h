// Run-time helpers the station's code was written against: exceptions with a message,
// Delphi rounding and integer division, and the small string routines used everywhere.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rtl {

// Base of every exception the station raises; the message is UTF-8 text.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& msg) : std::runtime_error(msg) {}
    std::string Message() const { return what(); }
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Round half to even, as the station's arithmetic expects.
int64_t Round(double value);

// Integer division truncating toward zero, and its remainder (C++ already does both; the
// names keep the station's arithmetic readable where it depends on them).
constexpr int64_t Div(int64_t a, int64_t b) { return a / b; }
constexpr int64_t Mod(int64_t a, int64_t b) { return a % b; }

std::string UpperCase(std::string_view s);  // ASCII case folding only
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);  // ASCII case-insensitive
std::string Trim(std::string_view s);
// Upper-case hexadecimal with at least `digits` digits.
std::string IntToHex(uint64_t value, int digits);
// Decimal (or "$"/"0x" hexadecimal) integer; `def` when the text is not one.
int64_t StrToIntDef(std::string_view s, int64_t def);
bool TryStrToInt(std::string_view s, int64_t& out);
// Cuts a UTF-8 string to at most maxBytes bytes without splitting a character.
std::string Utf8Truncate(std::string_view s, size_t maxBytes);
std::vector<std::string> SplitString(std::string_view s, char sep);

}  // namespace rtl
