/*
 * Finds recorded files by channel, type and time, and downloads one by its name. A find runs the
 * search once and keeps the rows in a session, which is then read file by file and closed by its
 * handle. A download starts from a name, as delivered in the find data, and has its own handle for
 * the position and the stop. Both kinds of handle belong to SimNetRecords().
 */
#include "platform/netlib/hk_netRecords.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/netlib/NetTime.h"
#include "platform/netlib/TSimNetRecords.h"
#include "platform/rtl/Format.h"

using netlib::kSimAnyFileType;
using netlib::SimNet;
using netlib::SimNetRecords;
using netlib::TSimNetFamily;
using netlib::TSimNetRecords;

namespace {

constexpr auto F = TSimNetFamily::HikVision;

}  // namespace

extern "C" {

int32_t NET_DVR_FindFile(int32_t lUserID, int32_t lChannel, int32_t dwFileType, const NET_DVR_TIME* lpStartTime,
                         const NET_DVR_TIME* lpStopTime) {
    const std::string text = rtl::Format("%s(%d, %d, %d, %s, %s)", __func__, lUserID, lChannel, dwFileType,
                                         netlib::TimeRecordArg(lpStartTime), netlib::TimeRecordArg(lpStopTime));
    rtl::TDateTime b = 0, e = 0;
    // Two values mean every type: HK_FIND_ALL, the lowest one allowed, and HK_FIND_ALL_BYTE, which
    // needs its own exception from the upper limit. Both become kSimAnyFileType below.
    if (!netlib::TimeRecordToDateTime(lpStartTime, b) || !netlib::TimeRecordToDateTime(lpStopTime, e) ||
        dwFileType < HK_FIND_ALL || (dwFileType >= HK_FILE_TYPES && dwFileType != HK_FIND_ALL_BYTE)) {
        SimNet().LogCall(F, text);
        return SimNet().SetError(F, NET_DVR_PARAMETER_ERROR);
    }
    // Device channels count from the device's first channel (1 here).
    const int32_t type = dwFileType == HK_FIND_ALL || dwFileType == HK_FIND_ALL_BYTE ? kSimAnyFileType : dwFileType;
    std::vector<TSimNetRecords::TRow> rows;
    if (!SimNetRecords().Search(F, __func__, text, lUserID, lChannel - 1, type, b, e, rows)) return -1;
    return SimNetRecords().OpenFind(F, std::move(rows));
}

int32_t NET_DVR_FindNextFile(int32_t lFindHandle, uint8_t* lpFindData) {
    SimNet().LogCall(F, rtl::Format("%s(%d)", __func__, lFindHandle));
    TSimNetRecords::TRow row;
    bool busy = false;
    const int32_t r = SimNetRecords().NextFind(F, lFindHandle, row, &busy);
    if (r < 0) return SimNet().SetError(F, NET_DVR_PARAMETER_ERROR), -1;
    // Tested before the end of the list, so that a search still in progress is not reported as
    // having no more files.
    if (busy) return NET_DVR_ISFINDING;
    if (r == 0) return NET_DVR_NOMOREFILE;
    if (!lpFindData) return NET_DVR_FILE_EXCEPTION;
    // Cleared first because only the name, the two times and the size are filled in.
    std::memset(lpFindData, 0, HK_FINDDATA_SIZE);
    netlib::PutText(lpFindData, HK_FINDDATA_OFS_NAME, HK_FINDDATA_NAME_LEN, row.File.Name);
    netlib::PutTimeFields(lpFindData, HK_FINDDATA_OFS_BEGIN, row.File.Begin);
    netlib::PutTimeFields(lpFindData, HK_FINDDATA_OFS_END, row.File.End);
    // The record keeps its size in KB and the caller gets bytes: 3 becomes 3072.
    netlib::PutLE32(lpFindData, HK_FINDDATA_OFS_SIZE, row.File.SizeKB * 1024u);
    return NET_DVR_FILE_SUCCESS;
}

int32_t NET_DVR_FindClose(int32_t lFindHandle) {
    SimNet().LogCall(F, rtl::Format("%s(%d)", __func__, lFindHandle));
    if (!SimNetRecords().CloseFind(F, lFindHandle)) return SimNet().SetError(F, NET_DVR_PARAMETER_ERROR), 0;
    return 1;
}

int32_t NET_DVR_GetFileByName(int32_t lUserID, const char* sDVRFileName, const char* sSavedFileName) {
    // A std::string must not be built from a null pointer, so null becomes an empty text.
    const std::string name = sDVRFileName ? sDVRFileName : "";
    const std::string file = sSavedFileName ? sSavedFileName : "";
    const std::string text = rtl::Format("%s(%d, %s, %s)", __func__, lUserID, name, file);
    // The login is checked before the name, so a failed contact ends here and is not overwritten
    // by the parameter error below.
    if (!SimNet().ContactLogin(F, __func__, text, lUserID)) return -1;
    int32_t channel = 0;
    netlib::TSimRecordFile found;
    // The caller gives no channel; the lookup supplies it together with the file, and the download
    // needs both.
    if (!SimNetRecords().FindByName(F, lUserID, name, channel, found))
        return SimNet().SetError(F, NET_DVR_PARAMETER_ERROR);
    return SimNetRecords().StartDownload(F, lUserID, channel, {found}, file);
}

int32_t NET_DVR_GetDownloadPos(int32_t lFileHandle) {
    int32_t percent = 0;
    uint32_t total = 0, done = 0;
    // The success flag is ignored, and percent starts at 0 for the case that the call does not set
    // it. The KB totals are not passed on.
    SimNetRecords().DownloadPos(F, __func__, lFileHandle, percent, total, done);
    return percent;
}

int32_t NET_DVR_StopGetFile(int32_t lFileHandle) {
    return SimNetRecords().StopDownload(F, __func__, lFileHandle) ? 1 : 0;
}
}
