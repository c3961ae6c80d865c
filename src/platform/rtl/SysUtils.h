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
char UpCase(char c);                        // one character, ASCII only
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);  // ASCII case-insensitive
std::string Trim(std::string_view s);
// Upper-case hexadecimal with at least `digits` digits.
std::string IntToHex(uint64_t value, int digits);

// Integer texts. Every reader below goes through std::from_chars; each keeps the rules of
// the texts it reads (settings values, file names, fixed-width fields, device answers).
//
// The whole text, blanks around it ignored, as a decimal integer with an optional sign or a
// "$"/"0x" hexadecimal one (which may stand for any 64-bit pattern); false when it is empty,
// holds anything else or does not fit.
bool TryStrToInt(std::string_view s, int64_t& out);
// TryStrToInt's value, or `def` when the text is not an integer.
int64_t StrToIntDef(std::string_view s, int64_t def);
// The whole text as unsigned digits of base 10 or 16 (no sign, blank or prefix); false when it
// is empty, holds anything else or does not fit.
bool TryDigitsToInt(std::string_view digits, int base, uint64_t& out);
// At most maxDigits decimal digits at pos (no sign, no blanks); pos moves past them. Gives how
// many were read, 0 when pos is not at a digit (then `out` is left as it was).
size_t ScanDigits(std::string_view s, size_t& pos, size_t maxDigits, uint64_t& out);
// The integer at pos as C's "%d" and strtol read it: blanks skipped, an optional sign, decimal
// digits, stopping at the first other character; pos moves past it. False (pos and `out` as
// they were) when no digit follows or the value does not fit 64 bits.
bool ScanInt(std::string_view s, size_t& pos, int64_t& out);
// The integer a text begins with, as ScanInt reads it (what atoi and strtol give), or `def`.
int64_t LeadingIntDef(std::string_view s, int64_t def);

// Cuts a UTF-8 string to at most maxBytes bytes without splitting a character.
std::string Utf8Truncate(std::string_view s, size_t maxBytes);
// Cuts a UTF-8 string to at most maxChars characters.
std::string Utf8TruncateChars(std::string_view s, size_t maxChars);
// Every occurrence of `from` replaced by `to`, left to right; replaced text is not searched
// again, and an empty `from` changes nothing.
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to);
std::vector<std::string> SplitString(std::string_view s, char sep);

// A regular file (not a folder) stands at this path of the file system.
bool FileExists(const std::string& path);

}  // namespace rtl
