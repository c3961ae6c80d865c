/*
 * Searches a device's record files and downloads them. The search decodes a request block and
 * writes the farm's rows as 184-byte entries; the download takes such an entry back, looks the
 * record up by name and channel, and answers a handle for the position and stop calls. Writing and
 * reading therefore depend on the same offsets, and a change to one must be made to the other.
 */
#include "platform/netlib/NetSDKRecords.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/netlib/NetRecords.h"
#include "platform/netlib/TSimNetRecords.h"
#include "platform/rtl/Format.h"

using netlib::GetLE32;
using netlib::kSimAnyFileType;
using netlib::PutLE32;
using netlib::SimNet;
using netlib::SimNetRecords;
using netlib::TSimNetFamily;
using netlib::TSimNetRecords;

namespace {

constexpr auto F = TSimNetFamily::Brimholt;
// The fields of an entry follow each other without gaps: the name fills bytes 8 to 115, the begin
// time 116 to 147 and the end time 148 to 179. The last four bytes stay zero.
constexpr size_t kOfsSize = 4;
constexpr size_t kOfsName = 8;
constexpr size_t kNameSize = 108;
constexpr size_t kOfsBegin = 116;
constexpr size_t kOfsEnd = 148;
constexpr int32_t kMoreThanFits = 200;

// Year to second at Ofs (Count 32-bit fields: 6 search time, the system time's weekday skipped).
bool ReadTime(const uint8_t* p, size_t ofs, bool system, rtl::TDateTime& out) {
    const auto v = [&](int k) { return static_cast<int32_t>(GetLE32(p, ofs + static_cast<size_t>(k) * 4)); };
    // A search time has no weekday, so its hour is field 3 (byte 12); in a system time it is field
    // 4 (byte 16).
    const int h = system ? 4 : 3;
    rtl::TDateTime d = 0, t = 0;
    // A date such as 30 February fails here, and out keeps its old value.
    if (!rtl::TryEncodeDate(v(0), v(1), v(2), d) || !rtl::TryEncodeTime(v(h), v(h + 1), v(h + 2), 0, t)) return false;
    out = d + t;
    return true;
}
// Writes 32 bytes with the weekday and the last field as 0, and drops the milliseconds. 14:05:09
// puts 14, 5 and 9 at 16, 20 and 24 bytes after ofs.
void PutSysTime(uint8_t* e, size_t ofs, rtl::TDateTime t) {
    int v[7] = {};
    rtl::DecodeDateTime(t, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    const int32_t f[8] = {v[0], v[1], v[2], 0, v[3], v[4], v[5], 0};
    for (size_t k = 0; k < 8; ++k) PutLE32(e, ofs + k * 4, static_cast<uint32_t>(f[k]));
}
std::string TimeText(rtl::TDateTime t) { return rtl::DateTimeToIsoText(t); }

}  // namespace

extern "C" {

int32_t H264_DVR_FindFile(int32_t lLoginID, const uint8_t* lpFindInfo, uint8_t* lpFileData, int32_t lMaxCount,
                          int32_t* findcount, int32_t) {
    rtl::TDateTime b = 0, e = 0;
    int32_t channel = -1, type = -1;
    bool read = false;
    if (lpFindInfo) {
        channel = static_cast<int32_t>(GetLE32(lpFindInfo, BH_FINDINFO_OFS_CHANNEL));
        type = static_cast<int32_t>(GetLE32(lpFindInfo, BH_FINDINFO_OFS_TYPE));
        read = ReadTime(lpFindInfo, BH_FINDINFO_OFS_BEGIN, false, b) &&
               ReadTime(lpFindInfo, BH_FINDINFO_OFS_END, false, e);
    }
    const std::string text =
        rtl::Format("%s(%d, %d, %d, %s, %s, %d)", __func__, lLoginID, channel, type,
                    read ? TimeText(b) : std::string("?"), read ? TimeText(e) : std::string("?"), lMaxCount);
    // Cleared before any check, so a refused or failed search leaves the caller a count of 0.
    if (findcount) *findcount = 0;
    if (!read || !lpFileData || !findcount || lMaxCount <= 0 || type < BH_FILE_ALL || type > BH_FILE_MANUAL) {
        SimNet().LogCall(F, text);
        return SimNet().SetError(F, H264_DVR_ILLEGAL_PARAM);
    }
    std::vector<TSimNetRecords::TRow> rows;
    netlib::TSimSearchFaults faults;
    if (!SimNetRecords().Search(F, __func__, text, lLoginID, channel, type == BH_FILE_ALL ? kSimAnyFileType : type, b,
                                e, rows, &faults))
        return 0;
    // Limits what is written to the caller's room. With 10 rows and lMaxCount 4, four entries (736
    // bytes) are filled, yet the count reported is 10.
    const size_t n = std::min(rows.size(), static_cast<size_t>(lMaxCount));
    for (size_t i = 0; i < n; ++i) {
        uint8_t* p = lpFileData + i * BH_FILE_ENTRY_SIZE;
        // Clears what an earlier search left in the buffer, including the bytes that no field
        // below covers.
        std::memset(p, 0, BH_FILE_ENTRY_SIZE);
        PutLE32(p, 0, static_cast<uint32_t>(rows[i].File.Channel));
        PutLE32(p, kOfsSize, rows[i].File.SizeKB);
        netlib::PutText(p, kOfsName, kNameSize, rows[i].File.Name);
        PutSysTime(p, kOfsBegin, rows[i].File.Begin);
        PutSysTime(p, kOfsEnd, rows[i].File.End);
    }
    // This counts matches, not entries filled, so a caller must not read that many from its
    // buffer. Under AlwaysMore it is beyond lMaxCount: 10 rows with room for 64 report 264.
    const size_t count =
        faults.AlwaysMore ? std::max(rows.size(), static_cast<size_t>(lMaxCount)) + kMoreThanFits : rows.size();
    *findcount = static_cast<int32_t>(count);
    return 1;
}

int32_t H264_DVR_GetFileByName(int32_t lLoginID, const uint8_t* sPlayBackFile, const char* sSavedFileName,
                               fBhDownLoadPosCallBack, intptr_t) {
    std::string name;
    int32_t channel = -1;
    if (sPlayBackFile) {
        channel = static_cast<int32_t>(GetLE32(sPlayBackFile, 0));
        name = netlib::GetText(sPlayBackFile, kOfsName, kNameSize);
    }
    // A null file name becomes an empty one, because a std::string must not be built from null;
    // both are then refused below.
    const std::string file = sSavedFileName ? sSavedFileName : "";
    const std::string text = rtl::Format("%s(%d, %d, %s, %s)", __func__, lLoginID, channel, name, file);
    if (!sPlayBackFile || file.empty()) {
        SimNet().LogCall(F, text);
        return SimNet().SetError(F, H264_DVR_ILLEGAL_PARAM);
    }
    if (!SimNet().ContactLogin(F, __func__, text, lLoginID)) return 0;
    int32_t at = 0;
    netlib::TSimRecordFile found;
    // FindByName has to run first, as it sets the channel compared after it. A known name on
    // another channel is refused like an unknown one.
    if (!SimNetRecords().FindByName(F, lLoginID, name, at, found) || at != channel)
        return SimNet().SetError(F, H264_DVR_ILLEGAL_PARAM);
    // The position callback is not passed on; progress is read by asking H264_DVR_GetDownloadPos
    // with this handle.
    const int32_t h = SimNetRecords().StartDownload(F, lLoginID, channel, {found}, file);
    return h;
}

int32_t H264_DVR_GetDownloadPos(int32_t lFileHandle) {
    // The result of DownloadPos is not tested, so 0 is the answer if it sets no percentage. Total
    // and done are needed for the call but not handed on.
    int32_t percent = 0;
    uint32_t total = 0, done = 0;
    SimNetRecords().DownloadPos(F, __func__, lFileHandle, percent, total, done);
    return percent;
}

int32_t H264_DVR_StopGetFile(int32_t lFileHandle) {
    return SimNetRecords().StopDownload(F, __func__, lFileHandle) ? 1 : 0;
}
}
