/*
 * Turns text into integers and back and holds small byte-wise string helpers, a rounding function
 * and a file check; no state is kept between calls. Whole texts go through TryStrToInt, which
 * strips blanks, sign and prefix, leaves the digits to TryDigitsToInt and joins sign and magnitude
 * in SignedValue. ScanInt reads from a position inside a longer text and ends in the same range
 * check. Case folding touches ASCII letters only, so UTF-8 bytes pass through unchanged.
 */
#include "platform/rtl/SysUtils.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace rtl {

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The rounded value must fit int64_t,
// since the cast is undefined for anything else, not-a-number included.
int64_t Round(double value) {
    double r = std::nearbyint(value);  // default rounding mode: to nearest, ties to even
    return static_cast<int64_t>(r);
}

std::string UpperCase(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

char UpCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string LowerCase(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Control characters count as blanks too. The unsigned cast keeps UTF-8 bytes from 0x80 up from
// comparing as negative, and so as blanks, where char is signed.
std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return std::string(s.substr(b, e - b));
}

std::string IntToHex(uint64_t value, int digits) {
    char buf[32];
    // The width is a minimum, so a long value is not cut: 0x1A with 4 digits gives "001A", 0x12345
    // with 2 gives "12345". Holding it to 16 keeps the text inside buf.
    std::snprintf(buf, sizeof buf, "%0*llX", digits < 0 ? 0 : (digits > 16 ? 16 : digits),
                  static_cast<unsigned long long>(value));
    return buf;
}

namespace {

constexpr uint64_t kInt64Max = 0x7FFFFFFFFFFFFFFFull;

// The blanks C's "%d" and strtol skip (isspace in the "C" locale).
bool IsCBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A sign and a magnitude as one int64: a negative one down to -2^63; in two's complement
// when `wrap` (a hexadecimal text stands for a bit pattern).
bool SignedValue(bool neg, uint64_t mag, bool wrap, int64_t& out) {
    if (!wrap && mag > (neg ? kInt64Max + 1 : kInt64Max)) return false;
    // Negating as unsigned keeps a magnitude of 2^63 defined. With `wrap`, sixteen F digits become
    // -1.
    out = static_cast<int64_t>(neg ? 0 - mag : mag);
    return true;
}

}  // namespace

bool TryStrToInt(std::string_view s, int64_t& out) {
    // v points into t, so t has to outlive the parsing.
    const std::string t = Trim(s);
    std::string_view v = t;
    bool neg = false;
    if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
        neg = v[0] == '-';
        v.remove_prefix(1);
    }
    int base = 10;
    // The sign is already gone here, so "-$10" gives -16. A bare "0x" is too short for the prefix
    // branch and fails as decimal at the 'x'.
    if (!v.empty() && v[0] == '$') {
        base = 16;
        v.remove_prefix(1);
    } else if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        base = 16;
        v.remove_prefix(2);
    }
    uint64_t mag = 0;
    return TryDigitsToInt(v, base, mag) && SignedValue(neg, mag, base == 16, out);
}

int64_t StrToIntDef(std::string_view s, int64_t def) {
    int64_t v;
    return TryStrToInt(s, v) ? v : def;
}

bool TryDigitsToInt(std::string_view digits, int base, uint64_t& out) {
    if (digits.empty()) return false;
    uint64_t v = 0;
    const char* end = digits.data() + digits.size();
    const auto [p, ec] = std::from_chars(digits.data(), end, v, base);
    // from_chars stops quietly at the first character that is no digit of the base, so only
    // reaching the end proves the whole text was read.
    if (ec != std::errc() || p != end) return false;
    out = v;
    return true;
}

size_t ScanDigits(std::string_view s, size_t& pos, size_t maxDigits, uint64_t& out) {
    if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') return 0;
    const char* b = s.data() + pos;
    uint64_t v = 0;
    // The cap lets fields without separators be read in turn: "20240115" with maxDigits 4 gives
    // 2024 and moves pos to 4. An overflowing value returns 0 and leaves pos alone.
    const auto [p, ec] = std::from_chars(b, b + std::min(maxDigits, s.size() - pos), v, 10);
    if (ec != std::errc()) return 0;
    out = v;
    pos += static_cast<size_t>(p - b);
    return static_cast<size_t>(p - b);
}

bool ScanInt(std::string_view s, size_t& pos, int64_t& out) {
    // Works on a copy so that a failure leaves pos untouched; " -12abc" read from 0 gives -12 and
    // pos 4.
    size_t p = pos;
    while (p < s.size() && IsCBlank(s[p])) ++p;
    bool neg = false;
    if (p < s.size() && (s[p] == '-' || s[p] == '+')) neg = s[p++] == '-';
    if (p >= s.size() || s[p] < '0' || s[p] > '9') return false;
    uint64_t mag = 0;
    const auto [q, ec] = std::from_chars(s.data() + p, s.data() + s.size(), mag, 10);
    if (ec != std::errc() || !SignedValue(neg, mag, false, out)) return false;
    pos = static_cast<size_t>(q - s.data());
    return true;
}

int64_t LeadingIntDef(std::string_view s, int64_t def) {
    size_t pos = 0;
    int64_t v;
    return ScanInt(s, pos, v) ? v : def;
}

std::string Utf8Truncate(std::string_view s, size_t maxBytes) {
    if (s.size() <= maxBytes) return std::string(s);
    // s[n] is the first byte dropped. For the bytes 61 C3 A9 and a limit of 2, s[2] is a
    // continuation byte, so n falls to 1 and only "a" stays.
    size_t n = maxBytes;
    // Step back over continuation bytes so the cut falls on a character boundary.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return std::string(s.substr(0, n));
}

std::string Utf8TruncateChars(std::string_view s, size_t maxChars) {
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // a character starts at every byte that is not a continuation byte
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (chars == maxChars) return std::string(s.substr(0, i));
            ++chars;
        }
    }
    return std::string(s);
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
    if (from.empty()) return s;
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // Stepping over the inserted text lets "a" be replaced by "aa" without matching its own
        // output forever.
        pos += to.size();
    }
    return s;
}

// Empty pieces are kept, so the result has one more element than there are separators: "a,,b"
// gives three, and an empty text gives one empty string.
std::vector<std::string> SplitString(std::string_view s, char sep) {
    std::vector<std::string> r;
    size_t b = 0;
    for (;;) {
        size_t p = s.find(sep, b);
        if (p == std::string_view::npos) {
            r.emplace_back(s.substr(b));
            break;
        }
        r.emplace_back(s.substr(b, p - b));
        b = p + 1;
    }
    return r;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts; any stat failure reads as
    // false.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace rtl
