// Byte layouts of the archive files: the data file (head, groups of sequences of frames,
// backward-growing group index) and the main file (head and one chain entry per channel).
// Every record is packed and unpacked field by field, little-endian, at fixed offsets.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

#include "channels/FrameKinds.h"
#include "platform/rtl/TDateTime.h"

namespace archive {

// Data file.
constexpr int64_t DATA_FILE_SIZE = 0x10000000;  // 268,435,456
constexpr int DATA_HEAD_SIZE = 95;
constexpr int GROUP_HEAD_SIZE = 34;
constexpr int SEQUENCE_HEAD_SIZE = 26;
constexpr int FRAME_HEAD_SIZE = 18;
constexpr int INDEX_ENTRY_SIZE = 34;
constexpr int TERMINATOR_SIZE = 34;
constexpr int64_t FRAME_PLACEMENT_LIMIT = 0x0FFFFFEE;  // 268,435,438
constexpr uint8_t DATA_LOCK_MAX = 127;
constexpr uint16_t DATA_STATUS_FULL = 0x0001;
constexpr uint16_t DATA_STATUS_UNDELETE = 0x0002;
constexpr uint16_t DATA_STATUS_LOST = 0x0004;
constexpr uint16_t GROUP_MODE_MASK = 0x33;
// The group mode of no group: the reader's state between groups, and the terminator's.
constexpr uint16_t GROUP_MODE_NONE = 0;
// The one sequence type (a complete group of pictures); 0 is no sequence open.
constexpr uint16_t SEQUENCE_TYPE_GOP = 1;
constexpr uint16_t SEQUENCE_TYPE_NONE = 0;
// The frame kinds a data file holds (FK_NONE is none).
constexpr uint16_t FRAME_TYPE_FIRST = 1;
constexpr uint16_t FRAME_TYPE_LAST = 510;
// A group mode names at least one kind of recording and only the kinds the mask holds.
constexpr bool ValidGroupMode(uint16_t m) { return m != GROUP_MODE_NONE && (m & ~GROUP_MODE_MASK) == 0; }
constexpr int MIN_CHANNEL_ID = -1;
constexpr int MAX_CHANNEL_ID = 2048;
constexpr const char* DATA_FILE_ID = "QZDBDS v1.00";

// Data file head offsets.
namespace dfh {
constexpr int FileID = 0, VersionMajor = 16, VersionMinor = 20, LockCount = 24, ErrorCount = 25, Status = 26,
              StructSize = 28, DiskName = 32, FileNumber = 33, ChannelID = 37, DTBegin = 41, DTEnd = 49,
              LinkPredD = 57, LinkPredN = 58, LinkNextD = 62, LinkNextN = 63, WriteOffset = 67, GroupCount = 75,
              Reserved = 79;
}
namespace dgh {
constexpr int RecMode = 0, Size = 2, DTBegin = 10, DTEnd = 18, Reserved = 26;
}
namespace dsh {
constexpr int SeqType = 0, SeqSize = 2, DTBegin = 6, DTEnd = 14, Reserved = 22;
}
namespace dfr {
constexpr int Type = 0, Size = 2, Time = 6, Carried = 14;
}
namespace dix {
constexpr int RecMode = 0, GroupPos = 2, GroupSize = 10, DTBegin = 18, DTEnd = 26;
}

// Main file.
constexpr int64_t MAIN_FILE_SIZE = 57465;
constexpr int MAIN_HEAD_SIZE = 65;
constexpr int CHANNEL_LINK_SIZE = 28;
constexpr int CHANNEL_LINK_COUNT = 2050;  // channels -1 .. 2048
constexpr int32_t MAIN_LOCK_MAX = 2147483647;
constexpr const char* MAIN_FILE_ID = "QZDBMF v1.00";

namespace mfh {
constexpr int FileID = 0, VersionMajor = 16, VersionMinor = 20, LockCount = 24, DiskName = 28, StructSize = 29,
              DataFileSize = 33, DataFileCount = 41, DataFreeCount = 45, Reserved = 49;
}
namespace cfl {
constexpr int FirstFile = 0, LastFile = 4, BeginTime = 8, EndTime = 16, Reserved = 24;
}
constexpr int64_t ChannelLinkOffset(int channel) { return MAIN_HEAD_SIZE + int64_t(CHANNEL_LINK_SIZE) * (channel + 1); }

struct TDataFileHead {
    std::string FileID;  // up to 15 bytes
    int32_t VersionMajor = 0, VersionMinor = 0;
    uint8_t LockCount = 0, ErrorCount = 0;
    uint16_t Status = 0;
    int32_t StructSize = 0;
    uint8_t DiskName = 0;
    uint32_t FileNumber = 0;
    int32_t ChannelID = 0;
    rtl::TDateTime DTBegin = 0, DTEnd = 0;
    uint8_t LinkPredD = 0;
    uint32_t LinkPredN = 0;
    uint8_t LinkNextD = 0;
    uint32_t LinkNextN = 0;
    int64_t WriteOffset = 0;
    int32_t GroupCount = 0;
    bool operator==(const TDataFileHead&) const = default;
};

struct TDataGroupHead {
    uint16_t RecMode = 0;
    int64_t Size = 0;
    rtl::TDateTime DTBegin = 0, DTEnd = 0;
    bool operator==(const TDataGroupHead&) const = default;
};

struct TDataSequenceHead {
    uint16_t SeqType = 0;
    int32_t SeqSize = 0;
    rtl::TDateTime DTBegin = 0, DTEnd = 0;
    bool operator==(const TDataSequenceHead&) const = default;
};

struct TDataFrameHead {
    uint16_t Type = 0;
    int32_t Size = 0;
    rtl::TDateTime Time = 0;
    uint8_t Carried[4] = {};
    bool operator==(const TDataFrameHead&) const = default;
};

struct TDataGroupIndexEntry {
    uint16_t RecMode = 0;
    int64_t GroupPos = 0, GroupSize = 0;
    rtl::TDateTime DTBegin = 0, DTEnd = 0;
    bool operator==(const TDataGroupIndexEntry&) const = default;
};

struct TMainFileHead {
    std::string FileID;
    int32_t VersionMajor = 0, VersionMinor = 0;
    int32_t LockCount = 0;
    uint8_t DiskName = 0;
    int32_t StructSize = 0;
    int64_t DataFileSize = 0;
    int32_t DataFileCount = 0, DataFreeCount = 0;
    bool operator==(const TMainFileHead&) const = default;
};

struct TChannelFileLink {
    uint32_t FirstFile = 0, LastFile = 0;
    rtl::TDateTime BeginTime = 0, EndTime = 0;
    bool operator==(const TChannelFileLink&) const = default;
};

// Little-endian field access on a byte buffer: a field that does not lie wholly inside the
// buffer is refused (false; nothing is read or written).
template <typename T>
inline bool GetLE(std::span<const uint8_t> b, size_t offset, T& value) {
    if (offset > b.size() || b.size() - offset < sizeof(T)) return false;
    const uint8_t* p = b.data() + offset;
    uint64_t u = 0;
    for (size_t i = 0; i < sizeof(T); ++i) u |= uint64_t(p[i]) << (8 * i);
    if constexpr (std::is_floating_point_v<T>) {
        static_assert(sizeof(T) == 8);
        std::memcpy(&value, &u, sizeof value);
    } else {
        value = static_cast<T>(u);
    }
    return true;
}
template <typename T>
inline bool PutLE(std::span<uint8_t> b, size_t offset, T value) {
    if (offset > b.size() || b.size() - offset < sizeof(T)) return false;
    uint64_t u = 0;
    if constexpr (std::is_floating_point_v<T>) {
        static_assert(sizeof(T) == 8);
        std::memcpy(&u, &value, 8);
    } else {
        u = static_cast<uint64_t>(value);
    }
    for (size_t i = 0; i < sizeof(T); ++i) b[offset + i] = static_cast<uint8_t>(u >> (8 * i));
    return true;
}

// Each record packed into or unpacked from the first bytes of a buffer; a buffer shorter
// than the record is refused (false; the buffer or the record stays as it was).
bool PackDataFileHead(const TDataFileHead& h, std::span<uint8_t> b);  // DATA_HEAD_SIZE bytes
bool UnpackDataFileHead(std::span<const uint8_t> b, TDataFileHead& h);
bool PackGroupHead(const TDataGroupHead& h, std::span<uint8_t> b);
bool UnpackGroupHead(std::span<const uint8_t> b, TDataGroupHead& h);
bool PackSequenceHead(const TDataSequenceHead& h, std::span<uint8_t> b);
bool UnpackSequenceHead(std::span<const uint8_t> b, TDataSequenceHead& h);
bool PackFrameHead(const TDataFrameHead& h, std::span<uint8_t> b);
bool UnpackFrameHead(std::span<const uint8_t> b, TDataFrameHead& h);
bool PackIndexEntry(const TDataGroupIndexEntry& e, std::span<uint8_t> b);
bool UnpackIndexEntry(std::span<const uint8_t> b, TDataGroupIndexEntry& e);
bool PackMainFileHead(const TMainFileHead& h, std::span<uint8_t> b);  // MAIN_HEAD_SIZE bytes
bool UnpackMainFileHead(std::span<const uint8_t> b, TMainFileHead& h);
bool PackChannelLink(const TChannelFileLink& l, std::span<uint8_t> b);
bool UnpackChannelLink(std::span<const uint8_t> b, TChannelFileLink& l);

// A fresh head of a new data file of that disk and number.
TDataFileHead NewDataFileHead(char disk, uint32_t number);
TMainFileHead NewMainFileHead(char disk);

// "D:\TervolanixDB", "D:\TervolanixDB\0000001A.ter", "D:\TervolanixDB\0000001A-R.map".
std::string ArchiveFolder(char disk);
std::string ArchiveFileName(char disk, uint32_t number);
std::string ArchiveMapName(char disk, uint32_t number, char suffix);
// Upper-cased letter when it can hold an archive (C to Z), else 0.
char ArchiveDiskLetter(char disk);
// The one-letter text of a disk byte ("" for 0).
std::string DiskText(uint8_t disk);

// Writes a text file (a map dump) at an archive path, replacing any old one.
bool WriteArchiveText(const std::string& name, const std::string& text);

// Date-times of the map dumps: "%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d (%.8f)".
std::string MapDateTime(rtl::TDateTime dt);

}  // namespace archive
