/*
 * Turns the place of a record in the archive into a text name and back. ParseRecordName takes
 * apart what MakeRecordName joins and accepts a name only when each part lies in its range.
 */
#include "archive/RecordName.h"

#include <cstdint>

#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

std::string MakeRecordName(char Disk, uint32_t Number, int32_t Index, int64_t Position) {
    return rtl::Format("%s%.8x-%d-%d", std::string(1, Disk), Number, Index, Position);
}

namespace {

// The whole text as a number of the base; false when it is empty, holds anything else or
// does not fit.
bool ReadWhole(const std::string& Text, int Base, long long& Value) {
    uint64_t v = 0;
    // A 64-bit value needs at most 20 decimal digits, so a longer text is refused before it is
    // converted; values above INT64_MAX do not fit the signed Value.
    if (Text.size() > 20 || !rtl::TryDigitsToInt(Text, Base, v) || v > static_cast<uint64_t>(INT64_MAX)) return false;
    Value = static_cast<long long>(v);
    return true;
}

}  // namespace

bool ParseRecordName(const std::string& Name, char& Disk, int64_t& Position, int32_t& Index, uint32_t& Number) {
    Disk = 0;
    Position = 0;
    Index = -1;
    Number = 0;
    if (Name.size() < 7) return false;
    Disk = rtl::UpCase(Name[0]);
    std::string rest = Name.substr(1);
    auto cut = [&rest]() {
        const size_t dash = rest.find('-');
        // Without a dash the part is all of rest, and rest becomes empty, so the parts that are
        // missing then fail in ReadWhole.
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
