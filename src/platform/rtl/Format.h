// Delphi-style Format: "%" ["-"] [width] ["." precision] type, with the types
// d, u, x, X (both upper case), s, f, e, g and "%%". Arguments are checked against their
// conversion; a mismatch or a missing argument raises EConvertError. Outside text is only
// ever an argument here, never handed to printf as a format.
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

template <typename... Args>
std::string Format(std::string_view fmt, const Args&... args) {
    std::vector<TVarRec> v;
    v.reserve(sizeof...(Args));
    (v.push_back(TVarRec::From(args)), ...);
    return FormatV(fmt, v);
}

}  // namespace rtl
