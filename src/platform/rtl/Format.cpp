/*
 * Expands a format string against a list of tagged arguments in one left-to-right pass. FormatV
 * copies plain text through, parses each conversion, turns the next argument into a piece of text
 * and pads that piece to the width. Digits and Pad are its helpers for integers and alignment, and
 * Invalid ends the call with an exception, so no partial text is returned. The accepted syntax is
 * mirrored by format_check::Fits in Format.h, so a change to one needs the same change in the
 * other.
 */
#include "platform/rtl/Format.h"

#include <cstdio>

#include "platform/rtl/SysUtils.h"

namespace rtl {

namespace {

[[noreturn]] void Invalid(std::string_view fmt) {
    throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

// Width counts bytes, not characters, so text with multi-byte UTF-8 characters gets fewer spaces.
// Longer text is left whole.
std::string Pad(std::string s, int width, bool left) {
    if (width > 0 && static_cast<int>(s.size()) < width) {
        std::string fill(static_cast<size_t>(width) - s.size(), ' ');
        s = left ? s + fill : fill + s;
    }
    return s;
}

// Collects digits lowest first, then reverses them: 42 with minDigits 5 is stored as 24000 and
// returned as 00042. The do loop makes zero yield one digit, and zero filling stops at 64 so that
// buf cannot overflow.
std::string Digits(uint64_t v, int base, int minDigits) {
    char buf[72];
    int n = 0;
    do {
        int d = static_cast<int>(v % static_cast<uint64_t>(base));
        buf[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        v /= static_cast<uint64_t>(base);
    } while (v != 0);
    while (n < minDigits && n < 64) buf[n++] = '0';
    std::string r(static_cast<size_t>(n), '0');
    for (int i = 0; i < n; ++i) r[static_cast<size_t>(i)] = buf[n - 1 - i];
    return r;
}

}  // namespace

std::string FormatV(std::string_view fmt, const std::vector<TVarRec>& args) {
    std::string out;
    out.reserve(fmt.size() + 16);
    size_t argi = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (++i >= fmt.size()) Invalid(fmt);
        if (fmt[i] == '%') {
            out += '%';
            continue;
        }
        bool left = false;
        if (fmt[i] == '-') {
            left = true;
            if (++i >= fmt.size()) Invalid(fmt);
        }
        // -1 means not given; a lone "." gives precision 0.
        int width = -1, prec = -1;
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
            width = (width < 0 ? 0 : width) * 10 + (fmt[i] - '0');
            // Checked after every digit, so the next multiplication by ten cannot overflow an int.
            if (width > 4096) Invalid(fmt);
            ++i;
        }
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            prec = 0;
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
                prec = prec * 10 + (fmt[i] - '0');
                if (prec > 4096) Invalid(fmt);
                ++i;
            }
        }
        if (i >= fmt.size()) Invalid(fmt);
        char type = fmt[i];
        if (argi >= args.size())
            throw EConvertError("No argument for format '" + std::string(fmt) + "'");
        // Arguments are taken strictly in order; "%%" has already continued above and uses none.
        const TVarRec& a = args[argi++];
        std::string piece;
        switch (type) {
            case 'd':
            case 'D': {
                if (a.kind == TVarRec::vtInt) {
                    bool neg = a.i < 0;
                    // Adding 1 before negating keeps the lowest int64 value from overflowing.
                    uint64_t mag = neg ? static_cast<uint64_t>(-(a.i + 1)) + 1 : static_cast<uint64_t>(a.i);
                    // The sign is not counted in the precision: -5 with "%.3d" gives -005.
                    piece = (neg ? "-" : "") + Digits(mag, 10, prec);
                } else if (a.kind == TVarRec::vtUInt) {
                    piece = Digits(a.u, 10, prec);
                } else {
                    Invalid(fmt);
                }
                break;
            }
            case 'u':
            case 'U': {
                if (a.kind == TVarRec::vtInt) {
                    // A negative value from an integer of 32 bits or less wraps at 32 bits, so -1
                    // prints as 4294967295.
                    uint64_t v = a.bits == 32 ? static_cast<uint32_t>(a.i) : static_cast<uint64_t>(a.i);
                    piece = Digits(v, 10, prec);
                } else if (a.kind == TVarRec::vtUInt) {
                    piece = Digits(a.u, 10, prec);
                } else {
                    Invalid(fmt);
                }
                break;
            }
            case 'x':
            case 'X': {
                uint64_t v;
                if (a.kind == TVarRec::vtInt)
                    v = a.bits == 32 ? static_cast<uint32_t>(a.i) : static_cast<uint64_t>(a.i);
                else if (a.kind == TVarRec::vtUInt)
                    v = a.u;
                else
                    Invalid(fmt);
                piece = Digits(v, 16, prec);
                break;
            }
            case 's':
            case 'S': {
                if (a.kind != TVarRec::vtString) Invalid(fmt);
                piece = a.s;
                // The precision is a maximum length in bytes here, not a digit count.
                if (prec >= 0 && static_cast<int>(piece.size()) > prec)
                    piece = Utf8Truncate(piece, static_cast<size_t>(prec));
                break;
            }
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G': {
                double v;
                if (a.kind == TVarRec::vtFloat) v = a.f;
                else if (a.kind == TVarRec::vtInt) v = static_cast<double>(a.i);
                else if (a.kind == TVarRec::vtUInt) v = static_cast<double>(a.u);
                else Invalid(fmt);
                char buf[512];
                // Setting bit 0x20 lowers the type letter, so "%E" prints a small e.
                char spec[8] = {'%', '.', '*', static_cast<char>(type | 0x20), 0};
                if (type == 'g' || type == 'G') {
                    std::snprintf(buf, sizeof buf, "%.*g", prec < 0 ? 15 : prec, v);
                } else {
                    std::snprintf(buf, sizeof buf, spec, prec < 0 ? (type == 'f' || type == 'F' ? 2 : 15) : prec, v);
                }
                piece = buf;
                break;
            }
            default:
                Invalid(fmt);
        }
        // Padding comes last, so the width covers sign and leading zeros too.
        out += Pad(std::move(piece), width, left);
    }
    return out;
}

}  // namespace rtl
