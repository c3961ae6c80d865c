// The third family's network library (NetSDK, version 3.054) as the station uses it: its
// entry points (platform/netlib/NetSDK.h), the table that turns its error codes into texts
// for the operator, the conversions between the station's date-time and the library's
// search and system time records, and the record-file list that remote searches receive.
// The unit keeps no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/netlib/NetSDK.h"
#include "ipdevices/TIPFamily.h"
#include "platform/rtl/TDateTime.h"

// "Код BHN <code>. Описание: (<text>)", the code in decimal after a blank; a code the table
// does not know gives "описание отсутствует".
std::string BhErrorText(int32_t Code);

// Search time: year to second.
H264_DVR_TIME DateTimeToBhTime(rtl::TDateTime Time);
rtl::TDateTime BhTimeToDateTime(const H264_DVR_TIME& Time);
// System time: year, month, day, weekday (written 0), hour, minute, second, reserved
// (written 0).
SDK_SYSTEM_TIME DateTimeToBhSysTime(rtl::TDateTime Time);
// The low 16 bits of each field with 0 ms; an impossible combination raises EConvertError.
rtl::TDateTime BhSysTimeToDateTime(const SDK_SYSTEM_TIME& Time);

// For library callbacks, which must not raise: an impossible combination gives Default (the
// caller passes the cached now).
rtl::TDateTime BhSysTimeToDateTimeDef(const SDK_SYSTEM_TIME& Time, rtl::TDateTime Default) noexcept;

// Reads a system-time record stored at Data (32 bytes, little-endian fields).
SDK_SYSTEM_TIME ReadBhSysTime(const uint8_t* Data);

// The record-file list of a third-family search: entries of 184 bytes handed to the library
// as its result buffer, read field by field.
class TBHNet_H264_DVR_FILE_DATA_LIST_v3_054 {
public:
    static constexpr size_t EntrySize = 184;
    static constexpr size_t OfsChannel = 0;    // 32-bit channel number
    static constexpr size_t OfsSize = 4;       // 32-bit size in KiB
    static constexpr size_t OfsFileName = 8;   // 108 bytes of text, zero-terminated when shorter
    static constexpr size_t FileNameSize = 108;
    static constexpr size_t OfsBegin = 116;    // system time
    static constexpr size_t OfsEnd = 148;      // system time

    explicit TBHNet_H264_DVR_FILE_DATA_LIST_v3_054(size_t Capacity = 0) { SetLength(Capacity); }
    void SetLength(size_t Count) { fData.assign(Count * EntrySize, 0); }
    size_t Length() const { return fData.size() / EntrySize; }
    uint8_t* Buffer() { return fData.data(); }
    int32_t BufferSize() const { return static_cast<int32_t>(fData.size()); }

    int32_t Channel(size_t i) const;
    uint32_t SizeKb(size_t i) const;
    std::string FileName(size_t i) const;
    SDK_SYSTEM_TIME BeginTime(size_t i) const;
    SDK_SYSTEM_TIME EndTime(size_t i) const;

private:
    std::vector<uint8_t> fData;
};
