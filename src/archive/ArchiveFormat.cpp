#include "archive/ArchiveFormat.h"

#include <algorithm>

#include "platform/os/DriveTable.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TFileStream.h"

namespace archive {

namespace {

void PutShortString(uint8_t* p, const std::string& s, size_t capacity) {
    size_t n = std::min(s.size(), capacity);
    std::memset(p, 0, capacity + 1);
    p[0] = static_cast<uint8_t>(n);
    std::memcpy(p + 1, s.data(), n);
}

std::string GetShortString(const uint8_t* p, size_t capacity) {
    size_t n = std::min<size_t>(p[0], capacity);
    return std::string(reinterpret_cast<const char*>(p + 1), n);
}

}  // namespace

void PackDataFileHead(const TDataFileHead& h, uint8_t* p) {
    std::memset(p, 0, DATA_HEAD_SIZE);
    PutShortString(p + dfh::FileID, h.FileID, 15);
    PutLE<int32_t>(p + dfh::VersionMajor, h.VersionMajor);
    PutLE<int32_t>(p + dfh::VersionMinor, h.VersionMinor);
    PutLE<uint8_t>(p + dfh::LockCount, h.LockCount);
    PutLE<uint8_t>(p + dfh::ErrorCount, h.ErrorCount);
    PutLE<uint16_t>(p + dfh::Status, h.Status);
    PutLE<int32_t>(p + dfh::StructSize, h.StructSize);
    PutLE<uint8_t>(p + dfh::DiskName, h.DiskName);
    PutLE<uint32_t>(p + dfh::FileNumber, h.FileNumber);
    PutLE<int32_t>(p + dfh::ChannelID, h.ChannelID);
    PutLE<double>(p + dfh::DTBegin, h.DTBegin);
    PutLE<double>(p + dfh::DTEnd, h.DTEnd);
    PutLE<uint8_t>(p + dfh::LinkPredD, h.LinkPredD);
    PutLE<uint32_t>(p + dfh::LinkPredN, h.LinkPredN);
    PutLE<uint8_t>(p + dfh::LinkNextD, h.LinkNextD);
    PutLE<uint32_t>(p + dfh::LinkNextN, h.LinkNextN);
    PutLE<int64_t>(p + dfh::WriteOffset, h.WriteOffset);
    PutLE<int32_t>(p + dfh::GroupCount, h.GroupCount);
}

void UnpackDataFileHead(const uint8_t* p, TDataFileHead& h) {
    h.FileID = GetShortString(p + dfh::FileID, 15);
    h.VersionMajor = GetLE<int32_t>(p + dfh::VersionMajor);
    h.VersionMinor = GetLE<int32_t>(p + dfh::VersionMinor);
    h.LockCount = GetLE<uint8_t>(p + dfh::LockCount);
    h.ErrorCount = GetLE<uint8_t>(p + dfh::ErrorCount);
    h.Status = GetLE<uint16_t>(p + dfh::Status);
    h.StructSize = GetLE<int32_t>(p + dfh::StructSize);
    h.DiskName = GetLE<uint8_t>(p + dfh::DiskName);
    h.FileNumber = GetLE<uint32_t>(p + dfh::FileNumber);
    h.ChannelID = GetLE<int32_t>(p + dfh::ChannelID);
    h.DTBegin = GetLE<double>(p + dfh::DTBegin);
    h.DTEnd = GetLE<double>(p + dfh::DTEnd);
    h.LinkPredD = GetLE<uint8_t>(p + dfh::LinkPredD);
    h.LinkPredN = GetLE<uint32_t>(p + dfh::LinkPredN);
    h.LinkNextD = GetLE<uint8_t>(p + dfh::LinkNextD);
    h.LinkNextN = GetLE<uint32_t>(p + dfh::LinkNextN);
    h.WriteOffset = GetLE<int64_t>(p + dfh::WriteOffset);
    h.GroupCount = GetLE<int32_t>(p + dfh::GroupCount);
}

void PackGroupHead(const TDataGroupHead& h, uint8_t* p) {
    std::memset(p, 0, GROUP_HEAD_SIZE);
    PutLE<uint16_t>(p + dgh::RecMode, h.RecMode);
    PutLE<int64_t>(p + dgh::Size, h.Size);
    PutLE<double>(p + dgh::DTBegin, h.DTBegin);
    PutLE<double>(p + dgh::DTEnd, h.DTEnd);
}

void UnpackGroupHead(const uint8_t* p, TDataGroupHead& h) {
    h.RecMode = GetLE<uint16_t>(p + dgh::RecMode);
    h.Size = GetLE<int64_t>(p + dgh::Size);
    h.DTBegin = GetLE<double>(p + dgh::DTBegin);
    h.DTEnd = GetLE<double>(p + dgh::DTEnd);
}

void PackSequenceHead(const TDataSequenceHead& h, uint8_t* p) {
    std::memset(p, 0, SEQUENCE_HEAD_SIZE);
    PutLE<uint16_t>(p + dsh::SeqType, h.SeqType);
    PutLE<int32_t>(p + dsh::SeqSize, h.SeqSize);
    PutLE<double>(p + dsh::DTBegin, h.DTBegin);
    PutLE<double>(p + dsh::DTEnd, h.DTEnd);
}

void UnpackSequenceHead(const uint8_t* p, TDataSequenceHead& h) {
    h.SeqType = GetLE<uint16_t>(p + dsh::SeqType);
    h.SeqSize = GetLE<int32_t>(p + dsh::SeqSize);
    h.DTBegin = GetLE<double>(p + dsh::DTBegin);
    h.DTEnd = GetLE<double>(p + dsh::DTEnd);
}

void PackFrameHead(const TDataFrameHead& h, uint8_t* p) {
    PutLE<uint16_t>(p + dfr::Type, h.Type);
    PutLE<int32_t>(p + dfr::Size, h.Size);
    PutLE<double>(p + dfr::Time, h.Time);
    std::memcpy(p + dfr::Carried, h.Carried, 4);
}

void UnpackFrameHead(const uint8_t* p, TDataFrameHead& h) {
    h.Type = GetLE<uint16_t>(p + dfr::Type);
    h.Size = GetLE<int32_t>(p + dfr::Size);
    h.Time = GetLE<double>(p + dfr::Time);
    std::memcpy(h.Carried, p + dfr::Carried, 4);
}

void PackIndexEntry(const TDataGroupIndexEntry& e, uint8_t* p) {
    PutLE<uint16_t>(p + dix::RecMode, e.RecMode);
    PutLE<int64_t>(p + dix::GroupPos, e.GroupPos);
    PutLE<int64_t>(p + dix::GroupSize, e.GroupSize);
    PutLE<double>(p + dix::DTBegin, e.DTBegin);
    PutLE<double>(p + dix::DTEnd, e.DTEnd);
}

void UnpackIndexEntry(const uint8_t* p, TDataGroupIndexEntry& e) {
    e.RecMode = GetLE<uint16_t>(p + dix::RecMode);
    e.GroupPos = GetLE<int64_t>(p + dix::GroupPos);
    e.GroupSize = GetLE<int64_t>(p + dix::GroupSize);
    e.DTBegin = GetLE<double>(p + dix::DTBegin);
    e.DTEnd = GetLE<double>(p + dix::DTEnd);
}

void PackMainFileHead(const TMainFileHead& h, uint8_t* p) {
    std::memset(p, 0, MAIN_HEAD_SIZE);
    PutShortString(p + mfh::FileID, h.FileID, 15);
    PutLE<int32_t>(p + mfh::VersionMajor, h.VersionMajor);
    PutLE<int32_t>(p + mfh::VersionMinor, h.VersionMinor);
    PutLE<int32_t>(p + mfh::LockCount, h.LockCount);
    PutLE<uint8_t>(p + mfh::DiskName, h.DiskName);
    PutLE<int32_t>(p + mfh::StructSize, h.StructSize);
    PutLE<int64_t>(p + mfh::DataFileSize, h.DataFileSize);
    PutLE<int32_t>(p + mfh::DataFileCount, h.DataFileCount);
    PutLE<int32_t>(p + mfh::DataFreeCount, h.DataFreeCount);
}

void UnpackMainFileHead(const uint8_t* p, TMainFileHead& h) {
    h.FileID = GetShortString(p + mfh::FileID, 15);
    h.VersionMajor = GetLE<int32_t>(p + mfh::VersionMajor);
    h.VersionMinor = GetLE<int32_t>(p + mfh::VersionMinor);
    h.LockCount = GetLE<int32_t>(p + mfh::LockCount);
    h.DiskName = GetLE<uint8_t>(p + mfh::DiskName);
    h.StructSize = GetLE<int32_t>(p + mfh::StructSize);
    h.DataFileSize = GetLE<int64_t>(p + mfh::DataFileSize);
    h.DataFileCount = GetLE<int32_t>(p + mfh::DataFileCount);
    h.DataFreeCount = GetLE<int32_t>(p + mfh::DataFreeCount);
}

void PackChannelLink(const TChannelFileLink& l, uint8_t* p) {
    std::memset(p, 0, CHANNEL_LINK_SIZE);
    PutLE<uint32_t>(p + cfl::FirstFile, l.FirstFile);
    PutLE<uint32_t>(p + cfl::LastFile, l.LastFile);
    PutLE<double>(p + cfl::BeginTime, l.BeginTime);
    PutLE<double>(p + cfl::EndTime, l.EndTime);
}

void UnpackChannelLink(const uint8_t* p, TChannelFileLink& l) {
    l.FirstFile = GetLE<uint32_t>(p + cfl::FirstFile);
    l.LastFile = GetLE<uint32_t>(p + cfl::LastFile);
    l.BeginTime = GetLE<double>(p + cfl::BeginTime);
    l.EndTime = GetLE<double>(p + cfl::EndTime);
}

TDataFileHead NewDataFileHead(char disk, uint32_t number) {
    TDataFileHead h;
    h.FileID = DATA_FILE_ID;
    h.VersionMajor = 1;
    h.VersionMinor = 0;
    h.StructSize = DATA_HEAD_SIZE;
    h.DiskName = static_cast<uint8_t>(disk);
    h.FileNumber = number;
    h.ChannelID = -1;
    h.WriteOffset = DATA_HEAD_SIZE;
    return h;
}

TMainFileHead NewMainFileHead(char disk) {
    TMainFileHead h;
    h.FileID = MAIN_FILE_ID;
    h.VersionMajor = 1;
    h.VersionMinor = 0;
    h.DiskName = static_cast<uint8_t>(disk);
    h.StructSize = static_cast<int32_t>(MAIN_FILE_SIZE);
    h.DataFileSize = DATA_FILE_SIZE;
    return h;
}

std::string DiskText(uint8_t disk) { return disk ? std::string(1, static_cast<char>(disk)) : std::string(); }

std::string ArchiveFolder(char disk) { return rtl::Format("%.1s:\\TervolanixDB", DiskText(static_cast<uint8_t>(rtl::UpCase(disk)))); }

std::string ArchiveFileName(char disk, uint32_t number) {
    return rtl::Format("%.1s:\\TervolanixDB\\%.8x.ter", DiskText(static_cast<uint8_t>(rtl::UpCase(disk))), number);
}

std::string ArchiveMapName(char disk, uint32_t number, char suffix) {
    return rtl::Format("%.1s:\\TervolanixDB\\%.8x-%s.map", DiskText(static_cast<uint8_t>(rtl::UpCase(disk))), number,
                       std::string(1, suffix));
}

char ArchiveDiskLetter(char disk) {
    const char c = rtl::UpCase(disk);
    return c >= 'C' && c <= 'Z' ? c : 0;
}

std::string MapDateTime(rtl::TDateTime dt) {
    rtl::TSystemTime st;
    if (!rtl::TryDecodeDateTime(dt, st)) st = rtl::TSystemTime{};
    return rtl::Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d (%.8f)", st.wYear, st.wMonth, st.wDay, st.wHour,
                       st.wMinute, st.wSecond, st.wMilliseconds, dt);
}

bool WriteArchiveText(const std::string& name, const std::string& text) {
    std::string real = os::MapDrivePath(name);
    rtl::TFileStream f;
    if (!f.OpenFile(real, rtl::TFileStream::fmCreate, false)) return false;
    return f.WriteAt(0, text.data(), text.size());
}

}  // namespace archive
