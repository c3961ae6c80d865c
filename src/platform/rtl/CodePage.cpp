#include "platform/rtl/CodePage.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace rtl {

namespace {

// One conversion with iconv; a sequence it cannot convert is replaced by "?" and skipped
// (one byte of the input, or the whole character when the input is UTF-8).
std::string Convert(const char* To, const char* From, const std::string& Text, bool FromUtf8) {
    if (Text.empty()) return {};
    iconv_t cd = iconv_open(To, From);
    if (cd == reinterpret_cast<iconv_t>(-1)) return Text;
    std::string out;
    std::vector<char> buf(Text.size() * 4 + 16);
    char* in = const_cast<char*>(Text.data());
    size_t inLeft = Text.size();
    while (inLeft > 0) {
        char* o = buf.data();
        size_t oLeft = buf.size();
        const size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf.data(), buf.size() - oLeft);
        if (rc != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL: replace the offending character.
        out.push_back('?');
        size_t skip = 1;
        if (FromUtf8) {
            const auto b = static_cast<unsigned char>(*in);
            skip = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            // A cut or malformed sequence: skip its lead byte only.
            for (size_t k = 1; k < skip; ++k)
                if (k >= inLeft || (static_cast<unsigned char>(in[k]) & 0xC0) != 0x80) {
                    skip = 1;
                    break;
                }
        }
        if (skip > inLeft) skip = inLeft;
        in += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::string Cp1251ToUtf8(const std::string& Text) { return Convert("UTF-8", "CP1251", Text, false); }
std::string Utf8ToCp1251(const std::string& Text) { return Convert("CP1251", "UTF-8", Text, true); }

}  // namespace rtl
