// Delphi-style Format: "%" ["-"] [width] ["." precision] type, with the types
// d, u, x, X (both upper case), s, f, e, g and "%%". A literal format is checked against its
// arguments when the call compiles: a conversion that does not fit its argument, a missing
// argument or a broken conversion does not build. A format that is only known at run time (a
// text of the interface language) is passed as RuntimeFormat(text) and checked as it is used:
// a mismatch or a missing argument raises EConvertError. Outside text is only ever an argument
// here, never handed to printf as a format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace rtl {

struct TVarRec {
    enum Kind { vtInt, vtUInt, vtFloat, vtString } kind = vtInt;
    int64_t i = 0;
    uint64_t u = 0;
    double f = 0;
    std::string s;
    int bits = 64;  // width of the original integer, for hexadecimal of negative values

    template <typename T>
    static TVarRec From(const T& v) {
        TVarRec r;
        r.kind = vtInt;
        using D = std::decay_t<T>;
        if constexpr (std::is_same_v<D, bool>) {
            r.kind = vtInt;
            r.i = v ? 1 : 0;
        } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
            r.kind = vtInt;
            r.i = static_cast<int64_t>(v);
            r.bits = sizeof(D) <= 4 ? 32 : 64;
        } else if constexpr (std::is_integral_v<D>) {
            r.kind = vtUInt;
            r.u = static_cast<uint64_t>(v);
            r.bits = sizeof(D) <= 4 ? 32 : 64;
        } else if constexpr (std::is_enum_v<D>) {
            r.kind = vtInt;
            r.i = static_cast<int64_t>(v);
            r.bits = 32;
        } else if constexpr (std::is_floating_point_v<D>) {
            r.kind = vtFloat;
            r.f = static_cast<double>(v);
        } else {
            r.kind = vtString;
            r.s = std::string(std::string_view(v));
        }
        return r;
    }
};

std::string FormatV(std::string_view fmt, const std::vector<TVarRec>& args);

namespace format_check {

enum class TArg { Integer, Real, Text };

template <typename T>
consteval TArg KindOf() {
    using D = std::decay_t<T>;
    if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) return TArg::Integer;
    else if constexpr (std::is_floating_point_v<D>) return TArg::Real;
    else return TArg::Text;
}

// The conversions of fmt read in turn against the argument kinds, as FormatV reads them; extra
// arguments are left unused there too.
consteval bool Fits(std::string_view fmt, const TArg* kinds, size_t count) {
    size_t arg = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') continue;
        if (++i >= fmt.size()) return false;
        if (fmt[i] == '%') continue;
        if (fmt[i] == '-' && ++i >= fmt.size()) return false;
        int width = 0;
        for (; i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9'; ++i)
            if ((width = width * 10 + (fmt[i] - '0')) > 4096) return false;
        if (i < fmt.size() && fmt[i] == '.') {
            int prec = 0;
            for (++i; i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9'; ++i)
                if ((prec = prec * 10 + (fmt[i] - '0')) > 4096) return false;
        }
        if (i >= fmt.size() || arg >= count) return false;
        const TArg kind = kinds[arg++];
        switch (fmt[i] | 0x20) {
            case 'd':
            case 'u':
            case 'x':
                if (kind != TArg::Integer) return false;
                break;
            case 's':
                if (kind != TArg::Text) return false;
                break;
            case 'f':
            case 'e':
            case 'g':
                if (kind == TArg::Text) return false;
                break;
            default:
                return false;
        }
    }
    return true;
}

// Not constexpr: reaching it while a literal format is checked stops the build there.
void FormatDoesNotMatchItsArguments();

}  // namespace format_check

// A format only known at run time; see Format.
struct TRuntimeFormat {
    std::string_view text;
};
inline TRuntimeFormat RuntimeFormat(std::string_view text) { return {text}; }

// A format string checked against the argument types Args.
template <typename... Args>
class TFormatString {
public:
    template <typename S>
    requires std::is_convertible_v<const S&, std::string_view>
    consteval TFormatString(const S& text) : fText(text) {
        constexpr format_check::TArg kinds[] = {format_check::KindOf<Args>()..., format_check::TArg::Integer};
        if (!format_check::Fits(fText, kinds, sizeof...(Args))) format_check::FormatDoesNotMatchItsArguments();
    }
    TFormatString(TRuntimeFormat runtime) : fText(runtime.text) {}
    std::string_view Text() const { return fText; }

private:
    std::string_view fText;
};

template <typename... Args>
std::string Format(TFormatString<std::type_identity_t<Args>...> fmt, const Args&... args) {
    std::vector<TVarRec> v;
    v.reserve(sizeof...(Args));
    (v.push_back(TVarRec::From(args)), ...);
    return FormatV(fmt.Text(), v);
}

}  // namespace rtl
