// The first family's network library (dh_net) as the station uses it: its entry points
// (platform/netlib/dh_net.h), the table that turns its error codes into texts for the
// operator, the conversions between the station's date-time and the library's time record,
// and the record-file list that remote searches receive. The unit keeps no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/netlib/dh_net.h"
#include "ipdevices/TIPFamily.h"
#include "platform/rtl/TDateTime.h"

// "Код DHN<code>. Описание: (<text>)", the code printed as its 32-bit pattern in upper-case
// hexadecimal; a code the table does not know gives "Неизвестная ошибка".
std::string DhErrorText(int32_t Code);

// Year to second of the station time (milliseconds dropped).
NET_TIME DateTimeToDhTime(rtl::TDateTime Time);
// The low 16 bits of each field with 0 ms; an impossible combination raises EConvertError.
rtl::TDateTime DhTimeToDateTime(const NET_TIME& Time);

// The record-file list of a first-family search: entries of 196 bytes handed to the library
// as its result buffer, read field by field.
class TDH_NET_RECORDFILE_INFO_LIST {
public:
    static constexpr size_t EntrySize = 196;
    static constexpr size_t OfsChannel = 0;    // 32-bit channel number
    static constexpr size_t OfsSize = 132;     // 32-bit size in KiB
    static constexpr size_t OfsBegin = 136;    // NET_TIME
    static constexpr size_t OfsEnd = 160;      // NET_TIME
    static constexpr size_t OfsFileType = 192; // byte

    explicit TDH_NET_RECORDFILE_INFO_LIST(size_t Capacity = 0) { SetLength(Capacity); }
    void SetLength(size_t Count) { fData.assign(Count * EntrySize, 0); }
    size_t Length() const { return fData.size() / EntrySize; }
    // The buffer and its size in bytes, as the library takes them.
    uint8_t* Buffer() { return fData.data(); }
    int32_t BufferSize() const { return static_cast<int32_t>(fData.size()); }

    int32_t Channel(size_t i) const;
    uint32_t SizeKb(size_t i) const;
    NET_TIME BeginTime(size_t i) const;
    NET_TIME EndTime(size_t i) const;
    uint8_t FileType(size_t i) const;

private:
    std::vector<uint8_t> fData;
};
