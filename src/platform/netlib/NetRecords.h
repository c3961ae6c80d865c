// Little-endian fields of the network libraries' byte records (device-information blocks,
// record-file lists): written and read one field at a time at their offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace netlib {

inline uint32_t GetLE32(const uint8_t* p, size_t ofs) {
    return uint32_t(p[ofs]) | uint32_t(p[ofs + 1]) << 8 | uint32_t(p[ofs + 2]) << 16 | uint32_t(p[ofs + 3]) << 24;
}
inline void PutLE32(uint8_t* p, size_t ofs, uint32_t v) {
    p[ofs] = uint8_t(v);
    p[ofs + 1] = uint8_t(v >> 8);
    p[ofs + 2] = uint8_t(v >> 16);
    p[ofs + 3] = uint8_t(v >> 24);
}
// Text of at most Size bytes at ofs, up to its first zero byte.
inline std::string GetText(const uint8_t* p, size_t ofs, size_t size) {
    const char* s = reinterpret_cast<const char*>(p + ofs);
    size_t n = 0;
    while (n < size && s[n] != 0) ++n;
    return std::string(s, n);
}
// Writes Text into the Size bytes at ofs, cut to Size bytes and zero-filled after it.
inline void PutText(uint8_t* p, size_t ofs, size_t size, std::string_view text) {
    std::memset(p + ofs, 0, size);
    std::memcpy(p + ofs, text.data(), text.size() < size ? text.size() : size);
}

}  // namespace netlib
