/*
 * Converts the archive's records between structs and their bytes on disk, and builds fresh heads
 * and file names. Each record has a packer and an unpacker that check the buffer size once and
 * then move every field at its own offset, the numbers through Store and Load in little-endian
 * order. A false return means the buffer was too small and neither side was touched. The names are
 * drive-letter paths, which WriteArchiveText maps to a real path before it opens the file.
 */
#include "archive/ArchiveFormat.h"

#include <algorithm>

#include "platform/os/DriveTable.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TFileStream.h"

namespace archive {

namespace {

// Unchecked field access for the packers, after their size check.
template <typename T>
T Load(const uint8_t* p) {
    T v{};
    GetLE<T>(std::span<const uint8_t>(p, sizeof(T)), 0, v);
    return v;
}
// Writes sizeof(T) bytes at p without knowing where the buffer ends; the size check at the top of
// each packer is what keeps it inside.
template <typename T>
void Store(uint8_t* p, T v) {
    PutLE<T>(std::span<uint8_t>(p, sizeof(T)), 0, v);
}

// The field is one length byte and then capacity bytes padded with zeros, capacity + 1 in all;
// longer text is cut. With capacity 15, ABC gives 3, the three letters and twelve zeros. Capacity
// must not exceed 255, the most the length byte can hold.
void PutShortString(uint8_t* p, const std::string& s, size_t capacity) {
    size_t n = std::min(s.size(), capacity);
    std::memset(p, 0, capacity + 1);
    p[0] = static_cast<uint8_t>(n);
    std::memcpy(p + 1, s.data(), n);
}

// The length byte may come from a damaged file, so it is clamped: 200 in a field of 15 reads 15
// characters and not the fields behind it.
std::string GetShortString(const uint8_t* p, size_t capacity) {
    size_t n = std::min<size_t>(p[0], capacity);
    return std::string(reinterpret_cast<const char*>(p + 1), n);
}

}  // namespace

bool PackDataFileHead(const TDataFileHead& h, std::span<uint8_t> b) {
    if (b.size() < static_cast<size_t>(DATA_HEAD_SIZE)) return false;
    uint8_t* p = b.data();
    // Clears any gaps between the fields, so that equal heads give equal bytes and nothing left
    // over in the buffer reaches the file.
    std::memset(p, 0, DATA_HEAD_SIZE);
    PutShortString(p + dfh::FileID, h.FileID, 15);
    Store<int32_t>(p + dfh::VersionMajor, h.VersionMajor);
    Store<int32_t>(p + dfh::VersionMinor, h.VersionMinor);
    Store<uint8_t>(p + dfh::LockCount, h.LockCount);
    Store<uint8_t>(p + dfh::ErrorCount, h.ErrorCount);
    Store<uint16_t>(p + dfh::Status, h.Status);
    Store<int32_t>(p + dfh::StructSize, h.StructSize);
    Store<uint8_t>(p + dfh::DiskName, h.DiskName);
    Store<uint32_t>(p + dfh::FileNumber, h.FileNumber);
    Store<int32_t>(p + dfh::ChannelID, h.ChannelID);
    Store<double>(p + dfh::DTBegin, h.DTBegin);
    Store<double>(p + dfh::DTEnd, h.DTEnd);
    Store<uint8_t>(p + dfh::LinkPredD, h.LinkPredD);
    Store<uint32_t>(p + dfh::LinkPredN, h.LinkPredN);
    Store<uint8_t>(p + dfh::LinkNextD, h.LinkNextD);
    Store<uint32_t>(p + dfh::LinkNextN, h.LinkNextN);
    Store<int64_t>(p + dfh::WriteOffset, h.WriteOffset);
    Store<int32_t>(p + dfh::GroupCount, h.GroupCount);
    return true;
}

// Only the buffer size is tested. FileID, version and StructSize come out as stored, so telling a
// foreign file from an archive file is up to the caller.
bool UnpackDataFileHead(std::span<const uint8_t> b, TDataFileHead& h) {
    if (b.size() < static_cast<size_t>(DATA_HEAD_SIZE)) return false;
    const uint8_t* p = b.data();
    h.FileID = GetShortString(p + dfh::FileID, 15);
    h.VersionMajor = Load<int32_t>(p + dfh::VersionMajor);
    h.VersionMinor = Load<int32_t>(p + dfh::VersionMinor);
    h.LockCount = Load<uint8_t>(p + dfh::LockCount);
    h.ErrorCount = Load<uint8_t>(p + dfh::ErrorCount);
    h.Status = Load<uint16_t>(p + dfh::Status);
    h.StructSize = Load<int32_t>(p + dfh::StructSize);
    h.DiskName = Load<uint8_t>(p + dfh::DiskName);
    h.FileNumber = Load<uint32_t>(p + dfh::FileNumber);
    h.ChannelID = Load<int32_t>(p + dfh::ChannelID);
    h.DTBegin = Load<double>(p + dfh::DTBegin);
    h.DTEnd = Load<double>(p + dfh::DTEnd);
    h.LinkPredD = Load<uint8_t>(p + dfh::LinkPredD);
    h.LinkPredN = Load<uint32_t>(p + dfh::LinkPredN);
    h.LinkNextD = Load<uint8_t>(p + dfh::LinkNextD);
    h.LinkNextN = Load<uint32_t>(p + dfh::LinkNextN);
    h.WriteOffset = Load<int64_t>(p + dfh::WriteOffset);
    h.GroupCount = Load<int32_t>(p + dfh::GroupCount);
    return true;
}

bool PackGroupHead(const TDataGroupHead& h, std::span<uint8_t> b) {
    if (b.size() < static_cast<size_t>(GROUP_HEAD_SIZE)) return false;
    uint8_t* p = b.data();
    std::memset(p, 0, GROUP_HEAD_SIZE);
    Store<uint16_t>(p + dgh::RecMode, h.RecMode);
    Store<int64_t>(p + dgh::Size, h.Size);
    Store<double>(p + dgh::DTBegin, h.DTBegin);
    Store<double>(p + dgh::DTEnd, h.DTEnd);
    return true;
}

bool UnpackGroupHead(std::span<const uint8_t> b, TDataGroupHead& h) {
    if (b.size() < static_cast<size_t>(GROUP_HEAD_SIZE)) return false;
    const uint8_t* p = b.data();
    h.RecMode = Load<uint16_t>(p + dgh::RecMode);
    h.Size = Load<int64_t>(p + dgh::Size);
    h.DTBegin = Load<double>(p + dgh::DTBegin);
    h.DTEnd = Load<double>(p + dgh::DTEnd);
    return true;
}

bool PackSequenceHead(const TDataSequenceHead& h, std::span<uint8_t> b) {
    if (b.size() < static_cast<size_t>(SEQUENCE_HEAD_SIZE)) return false;
    uint8_t* p = b.data();
    std::memset(p, 0, SEQUENCE_HEAD_SIZE);
    Store<uint16_t>(p + dsh::SeqType, h.SeqType);
    Store<int32_t>(p + dsh::SeqSize, h.SeqSize);
    Store<double>(p + dsh::DTBegin, h.DTBegin);
    Store<double>(p + dsh::DTEnd, h.DTEnd);
    return true;
}

bool UnpackSequenceHead(std::span<const uint8_t> b, TDataSequenceHead& h) {
    if (b.size() < static_cast<size_t>(SEQUENCE_HEAD_SIZE)) return false;
    const uint8_t* p = b.data();
    h.SeqType = Load<uint16_t>(p + dsh::SeqType);
    h.SeqSize = Load<int32_t>(p + dsh::SeqSize);
    h.DTBegin = Load<double>(p + dsh::DTBegin);
    h.DTEnd = Load<double>(p + dsh::DTEnd);
    return true;
}

// Unlike the head packers above, this one does not clear the buffer first; a byte that no field
// covers keeps what the caller had there.
bool PackFrameHead(const TDataFrameHead& h, std::span<uint8_t> b) {
    if (b.size() < static_cast<size_t>(FRAME_HEAD_SIZE)) return false;
    uint8_t* p = b.data();
    Store<uint16_t>(p + dfr::Type, h.Type);
    Store<int32_t>(p + dfr::Size, h.Size);
    Store<double>(p + dfr::Time, h.Time);
    // Carried is four raw bytes, copied in order without a little-endian conversion, so a frame
    // that is read and packed again keeps them unchanged.
    std::memcpy(p + dfr::Carried, h.Carried, 4);
    return true;
}

bool UnpackFrameHead(std::span<const uint8_t> b, TDataFrameHead& h) {
    if (b.size() < static_cast<size_t>(FRAME_HEAD_SIZE)) return false;
    const uint8_t* p = b.data();
    h.Type = Load<uint16_t>(p + dfr::Type);
    h.Size = Load<int32_t>(p + dfr::Size);
    h.Time = Load<double>(p + dfr::Time);
    std::memcpy(h.Carried, p + dfr::Carried, 4);
    return true;
}

// An entry holds the fields of a group head plus GroupPos, so a group can be chosen by time
// without reading the group itself. The buffer is not cleared here either.
bool PackIndexEntry(const TDataGroupIndexEntry& e, std::span<uint8_t> b) {
    if (b.size() < static_cast<size_t>(INDEX_ENTRY_SIZE)) return false;
    uint8_t* p = b.data();
    Store<uint16_t>(p + dix::RecMode, e.RecMode);
    Store<int64_t>(p + dix::GroupPos, e.GroupPos);
    Store<int64_t>(p + dix::GroupSize, e.GroupSize);
    Store<double>(p + dix::DTBegin, e.DTBegin);
    Store<double>(p + dix::DTEnd, e.DTEnd);
    return true;
}

bool UnpackIndexEntry(std::span<const uint8_t> b, TDataGroupIndexEntry& e) {
    if (b.size() < static_cast<size_t>(INDEX_ENTRY_SIZE)) return false;
    const uint8_t* p = b.data();
    e.RecMode = Load<uint16_t>(p + dix::RecMode);
    e.GroupPos = Load<int64_t>(p + dix::GroupPos);
    e.GroupSize = Load<int64_t>(p + dix::GroupSize);
    e.DTBegin = Load<double>(p + dix::DTBegin);
    e.DTEnd = Load<double>(p + dix::DTEnd);
    return true;
}

bool PackMainFileHead(const TMainFileHead& h, std::span<uint8_t> b) {
    if (b.size() < static_cast<size_t>(MAIN_HEAD_SIZE)) return false;
    uint8_t* p = b.data();
    std::memset(p, 0, MAIN_HEAD_SIZE);
    PutShortString(p + mfh::FileID, h.FileID, 15);
    Store<int32_t>(p + mfh::VersionMajor, h.VersionMajor);
    Store<int32_t>(p + mfh::VersionMinor, h.VersionMinor);
    // Four bytes here, but a single byte in the head of a data file; a change to one layout does
    // not carry over to the other.
    Store<int32_t>(p + mfh::LockCount, h.LockCount);
    Store<uint8_t>(p + mfh::DiskName, h.DiskName);
    Store<int32_t>(p + mfh::StructSize, h.StructSize);
    Store<int64_t>(p + mfh::DataFileSize, h.DataFileSize);
    Store<int32_t>(p + mfh::DataFileCount, h.DataFileCount);
    Store<int32_t>(p + mfh::DataFreeCount, h.DataFreeCount);
    return true;
}

bool UnpackMainFileHead(std::span<const uint8_t> b, TMainFileHead& h) {
    if (b.size() < static_cast<size_t>(MAIN_HEAD_SIZE)) return false;
    const uint8_t* p = b.data();
    h.FileID = GetShortString(p + mfh::FileID, 15);
    h.VersionMajor = Load<int32_t>(p + mfh::VersionMajor);
    h.VersionMinor = Load<int32_t>(p + mfh::VersionMinor);
    h.LockCount = Load<int32_t>(p + mfh::LockCount);
    h.DiskName = Load<uint8_t>(p + mfh::DiskName);
    h.StructSize = Load<int32_t>(p + mfh::StructSize);
    h.DataFileSize = Load<int64_t>(p + mfh::DataFileSize);
    h.DataFileCount = Load<int32_t>(p + mfh::DataFileCount);
    h.DataFreeCount = Load<int32_t>(p + mfh::DataFreeCount);
    return true;
}

// The same record serves a channel and, as link -1 of the main file, the free list. A FirstFile of
// 0 marks an empty chain, a BeginTime or EndTime of 0 a time not set yet.
bool PackChannelLink(const TChannelFileLink& l, std::span<uint8_t> b) {
    if (b.size() < static_cast<size_t>(CHANNEL_LINK_SIZE)) return false;
    uint8_t* p = b.data();
    std::memset(p, 0, CHANNEL_LINK_SIZE);
    Store<uint32_t>(p + cfl::FirstFile, l.FirstFile);
    Store<uint32_t>(p + cfl::LastFile, l.LastFile);
    Store<double>(p + cfl::BeginTime, l.BeginTime);
    Store<double>(p + cfl::EndTime, l.EndTime);
    return true;
}

bool UnpackChannelLink(std::span<const uint8_t> b, TChannelFileLink& l) {
    if (b.size() < static_cast<size_t>(CHANNEL_LINK_SIZE)) return false;
    const uint8_t* p = b.data();
    l.FirstFile = Load<uint32_t>(p + cfl::FirstFile);
    l.LastFile = Load<uint32_t>(p + cfl::LastFile);
    l.BeginTime = Load<double>(p + cfl::BeginTime);
    l.EndTime = Load<double>(p + cfl::EndTime);
    return true;
}

// Describes an empty free file: no channel, and the write offset directly behind the head, so the
// first data cannot overwrite it. Fields not set here keep the defaults of TDataFileHead.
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
    // The size of the whole main file, whereas the StructSize of a data file covers its head only.
    h.StructSize = static_cast<int32_t>(MAIN_FILE_SIZE);
    h.DataFileSize = DATA_FILE_SIZE;
    return h;
}

// 0 stands for no disk and gives an empty text, not a string holding a zero byte.
std::string DiskText(uint8_t disk) { return disk ? std::string(1, static_cast<char>(disk)) : std::string(); }

std::string ArchiveFolder(char disk) { return rtl::Format("%.1s:\\TervolanixDB", DiskText(static_cast<uint8_t>(rtl::UpCase(disk)))); }

// The number becomes eight hex digits: disk d and number 18 give D:\TervolanixDB\00000012.ter.
std::string ArchiveFileName(char disk, uint32_t number) {
    return rtl::Format("%.1s:\\TervolanixDB\\%.8x.ter", DiskText(static_cast<uint8_t>(rtl::UpCase(disk))), number);
}

// Shares folder and number with the data file, so a map lies next to its file: number 18 with
// suffix C gives 00000012-C.map.
std::string ArchiveMapName(char disk, uint32_t number, char suffix) {
    return rtl::Format("%.1s:\\TervolanixDB\\%.8x-%s.map", DiskText(static_cast<uint8_t>(rtl::UpCase(disk))), number,
                       std::string(1, suffix));
}

// Upper-cases the letter and returns 0 for anything outside C to Z: d gives D, while a and 1 give
// 0.
char ArchiveDiskLetter(char disk) {
    const char c = rtl::UpCase(disk);
    return c >= 'C' && c <= 'Z' ? c : 0;
}

std::string MapDateTime(rtl::TDateTime dt) {
    rtl::TSystemTime st;
    // A value that cannot be decoded is shown as zeros; the raw number in brackets still tells
    // what was stored.
    if (!rtl::TryDecodeDateTime(dt, st)) st = rtl::TSystemTime{};
    return rtl::Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d (%.8f)", st.wYear, st.wMonth, st.wDay, st.wHour,
                       st.wMinute, st.wSecond, st.wMilliseconds, dt);
}

bool WriteArchiveText(const std::string& name, const std::string& text) {
    // Archive names are in drive-letter form, which the system cannot open as such; the drive
    // table turns them into a real path first.
    std::string real = os::MapDrivePath(name);
    rtl::TFileStream f;
    if (!f.OpenFile(real, rtl::TFileStream::fmCreate, false)) return false;
    return f.WriteAt(0, text.data(), text.size());
}

}  // namespace archive
