// One record of a channel's archive, as the searches list it and playback and export take
// it: its record-mode bits, its period, its size and its name (for the local archive the
// record name "D0000002A-15-4096": disk, data file, index entry, group position).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TDateTime.h"

// A name of at most 63 bytes held in place (lists of thousands of entries allocate nothing
// per entry). A longer text is cut at a UTF-8 character boundary; the unused bytes are
// zero, so two names compare equal exactly when their stored bytes do.
class TRecordEntryName {
public:
    static constexpr size_t kCapacity = 63;

    TRecordEntryName() = default;
    TRecordEntryName(std::string_view Text) { Assign(Text); }  // NOLINT: a name is a text
    TRecordEntryName& operator=(std::string_view Text) {
        Assign(Text);
        return *this;
    }
    void Assign(std::string_view Text);
    std::string Text() const { return std::string(fChars.data(), fLength); }
    std::string_view View() const { return std::string_view(fChars.data(), fLength); }
    size_t Length() const { return fLength; }
    bool Empty() const { return fLength == 0; }
    bool operator==(const TRecordEntryName&) const = default;

private:
    uint8_t fLength = 0;
    std::array<char, kCapacity> fChars{};
};

struct TRecordEntry {
    uint16_t Kind = 0;          // record-mode bits: $01 alarm, $02 motion, $10 continuous, $20 manual
    rtl::TDateTime Begin = 0;
    rtl::TDateTime End = 0;
    uint32_t Size = 0;          // bytes of the record
    TRecordEntryName Name;
    bool operator==(const TRecordEntry&) const = default;
};

inline void TRecordEntryName::Assign(std::string_view Text) {
    // Never ends inside a multi-byte character.
    const std::string cut = rtl::Utf8Truncate(Text, kCapacity);
    fChars.fill('\0');
    std::copy(cut.begin(), cut.end(), fChars.begin());
    fLength = static_cast<uint8_t>(cut.size());
}
