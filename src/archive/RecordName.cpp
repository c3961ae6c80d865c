#include "archive/RecordName.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform/rtl/Format.h"

std::string MakeRecordName(char Disk, uint32_t Number, int32_t Index, int64_t Position) {
    return rtl::Format("%s%.8x-%d-%d", std::string(1, Disk), Number, Index, Position);
}

namespace {

// The whole text as a number of the base; false when it is empty, holds anything else or
// does not fit.
bool ReadWhole(const std::string& Text, int Base, long long& Value) {
    if (Text.empty() || Text.size() > 20) return false;
    for (char c : Text) {
        const auto u = static_cast<unsigned char>(c);
        if (!(Base == 16 ? std::isxdigit(u) : std::isdigit(u))) return false;
    }
    errno = 0;
    char* end = nullptr;
    Value = std::strtoll(Text.c_str(), &end, Base);
    return errno == 0 && end && *end == '\0';
}

}  // namespace

bool ParseRecordName(const std::string& Name, char& Disk, int64_t& Position, int32_t& Index, uint32_t& Number) {
    Disk = 0;
    Position = 0;
    Index = -1;
    Number = 0;
    if (Name.size() < 7) return false;
    Disk = static_cast<char>(std::toupper(static_cast<unsigned char>(Name[0])));
    std::string rest = Name.substr(1);
    auto cut = [&rest]() {
        const size_t dash = rest.find('-');
        std::string part = rest.substr(0, dash);
        rest = dash == std::string::npos ? std::string() : rest.substr(dash + 1);
        return part;
    };
    long long v = 0;
    if (ReadWhole(cut(), 16, v) && v > 0 && v <= 0xFFFFFFFFLL) Number = static_cast<uint32_t>(v);
    if (ReadWhole(cut(), 10, v) && v >= 0 && v <= 0x7FFFFFFFLL) Index = static_cast<int32_t>(v);
    if (ReadWhole(rest, 10, v) && v > 0) Position = v;
    return Disk >= 'C' && Disk <= 'Z' && Number > 0 && Index >= 0 && Position > 0;
}
