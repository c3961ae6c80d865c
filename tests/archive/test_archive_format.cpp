/*
 * Pins the archive's on-disk records byte by byte, and the names and drive mapping that lead to
 * its files. Records with distinct field values are packed into raw buffers, and ExpectFields
 * reads each field back by offset and width without the unpack functions, so an error shared by
 * pack and unpack still shows. ExpectRecord then sends the same kinds of record through both
 * directions and through buffers that are too short. The drive test works on a table that belongs
 * to the whole process, so it resets the table before and after use.
 */
#include <cstring>

#include "ArchiveFixture.h"

using namespace archive;

namespace {

struct TFieldCase {
    const char* name;
    int offset;
    int width;
    uint64_t value;  // little-endian bytes expected at offset
};

// Builds each value byte by byte, lowest byte first, so the result does not depend on the host's
// byte order. For status at offset 26 the bytes 05 04 give 0x05 | 0x04 << 8 = 0x0405. A width may
// be 1 to 8; a negative field is not sign-extended, so -1 in four bytes is expected as 0xFFFFFFFF.
void ExpectFields(const uint8_t* b, const std::vector<TFieldCase>& cases) {
    for (const auto& c : cases) {
        uint64_t v = 0;
        for (int i = 0; i < c.width; ++i) v |= uint64_t(b[c.offset + i]) << (8 * i);
        EXPECT_EQ(v, c.value) << c.name;
    }
}

// Copies the bit pattern instead of converting the number, so a double can stand in the same table
// as the integers and is compared exactly.
uint64_t Bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}

}  // namespace

TEST(ArchiveFormat, EveryFieldAtItsOffset) {
    TDataFileHead h = NewDataFileHead('E', 0x1A);
    h.LockCount = 0x11;
    h.ErrorCount = 0x22;
    h.Status = 0x0405;
    h.ChannelID = -1;
    h.DTBegin = 45000.25;
    h.DTEnd = 45001.5;
    h.LinkPredD = 'E';
    h.LinkPredN = 0x01020304;
    h.LinkNextD = 'F';
    h.LinkNextN = 0x05060708;
    h.WriteOffset = 0x0102030405LL;
    h.GroupCount = 0x3344;
    // The buffer starts with undefined content, so the zeros expected below in the tail and the
    // reserved fields must come from the packing.
    uint8_t b[DATA_HEAD_SIZE];
    PackDataFileHead(h, b);
    EXPECT_EQ(b[0], 12);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 1), 12), "QZDBDS v1.00");
    // The entries follow each other without a gap from byte 13 on; the last one ends at 87 + 8 =
    // 95, the size of the head.
    ExpectFields(b, {{"id tail", 13, 3, 0},          {"major", 16, 4, 1},
                     {"minor", 20, 4, 0},            {"lock", 24, 1, 0x11},
                     {"errors", 25, 1, 0x22},        {"status", 26, 2, 0x0405},
                     {"struct", 28, 4, 95},          {"disk", 32, 1, 'E'},
                     {"number", 33, 4, 0x1A},        {"channel", 37, 4, 0xFFFFFFFF},
                     {"begin", 41, 8, Bits(45000.25)}, {"end", 49, 8, Bits(45001.5)},
                     {"pred d", 57, 1, 'E'},         {"pred n", 58, 4, 0x01020304},
                     {"next d", 62, 1, 'F'},         {"next n", 63, 4, 0x05060708},
                     {"write offset", 67, 8, 0x0102030405ULL}, {"groups", 75, 4, 0x3344},
                     {"reserved", 79, 8, 0},         {"reserved 2", 87, 8, 0}});
    TDataFileHead back;
    UnpackDataFileHead(b, back);
    EXPECT_EQ(back.WriteOffset, h.WriteOffset);
    EXPECT_EQ(back.LinkNextN, h.LinkNextN);
    EXPECT_EQ(back.FileID, "QZDBDS v1.00");

    uint8_t g[GROUP_HEAD_SIZE];
    PackGroupHead(TDataGroupHead{0x0033, 0x0A0B0C0D0ELL, 1.5, 2.5}, g);
    ExpectFields(g, {{"mode", 0, 2, 0x33}, {"size", 2, 8, 0x0A0B0C0D0EULL}, {"begin", 10, 8, Bits(1.5)},
                     {"end", 18, 8, Bits(2.5)}, {"reserved", 26, 8, 0}});
    uint8_t s[SEQUENCE_HEAD_SIZE];
    PackSequenceHead(TDataSequenceHead{1, 0x01020304, 3.5, 4.5}, s);
    ExpectFields(s, {{"type", 0, 2, 1}, {"size", 2, 4, 0x01020304}, {"begin", 6, 8, Bits(3.5)},
                     {"end", 14, 8, Bits(4.5)}, {"reserved", 22, 4, 0}});
    uint8_t f[FRAME_HEAD_SIZE];
    // The four carried bytes keep their array order on disk, so read as one little-endian number
    // they are 0x04030201.
    TDataFrameHead fh{0x11, 1000, 5.5, {1, 2, 3, 4}};
    PackFrameHead(fh, f);
    ExpectFields(f, {{"type", 0, 2, 0x11}, {"size", 2, 4, 1000}, {"time", 6, 8, Bits(5.5)},
                     {"carried", 14, 4, 0x04030201}});
    uint8_t e[INDEX_ENTRY_SIZE];
    PackIndexEntry(TDataGroupIndexEntry{0x10, 95, 0x1234, 6.5, 7.5}, e);
    ExpectFields(e, {{"mode", 0, 2, 0x10}, {"pos", 2, 8, 95}, {"size", 10, 8, 0x1234},
                     {"begin", 18, 8, Bits(6.5)}, {"end", 26, 8, Bits(7.5)}});

    TMainFileHead m = NewMainFileHead('E');
    m.LockCount = 0x01020304;
    m.DataFileCount = 0x0506;
    m.DataFreeCount = 0x0708;
    uint8_t mb[MAIN_HEAD_SIZE];
    PackMainFileHead(m, mb);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(mb + 1), mb[0]), "QZDBMF v1.00");
    // The lock count is four bytes wide here but one byte in the data file head. The last reserved
    // field ends at 57 + 8 = 65, where the link of channel -1 begins.
    ExpectFields(mb, {{"major", 16, 4, 1}, {"minor", 20, 4, 0}, {"lock", 24, 4, 0x01020304},
                      {"disk", 28, 1, 'E'}, {"struct", 29, 4, 57465}, {"data size", 33, 8, 268435456},
                      {"count", 41, 4, 0x0506}, {"free", 45, 4, 0x0708}, {"reserved", 49, 8, 0},
                      {"reserved 2", 57, 8, 0}});
    uint8_t l[CHANNEL_LINK_SIZE];
    PackChannelLink(TChannelFileLink{7, 9, 8.5, 9.5}, l);
    ExpectFields(l, {{"first", 0, 4, 7}, {"last", 4, 4, 9}, {"begin", 8, 8, Bits(8.5)},
                     {"end", 16, 8, Bits(9.5)}, {"reserved", 24, 4, 0}});

    // Links are 28 bytes each and start with channel -1, so channel c lies at 65 + 28 * (c + 1):
    // 2048 gives 65 + 57372 = 57437, and its end, 57465, is the end of the main file.
    EXPECT_EQ(ChannelLinkOffset(-1), 65);
    EXPECT_EQ(ChannelLinkOffset(0), 93);
    EXPECT_EQ(ChannelLinkOffset(2048), 57437);
    EXPECT_EQ(ChannelLinkOffset(2048) + CHANNEL_LINK_SIZE, MAIN_FILE_SIZE);
}

// Every record packs and unpacks back to itself, and a buffer one byte short is refused
// without a byte read or written.
template <typename R>
void ExpectRecord(const R& r, size_t size, bool (*pack)(const R&, std::span<uint8_t>),
                  bool (*unpack)(std::span<const uint8_t>, R&)) {
    // One byte more than the record, filled with 0xEE, so a write past the end shows. Unpacking
    // gets the longer buffer, which must be accepted too.
    std::vector<uint8_t> b(size + 1, 0xEE);
    ASSERT_TRUE(pack(r, std::span<uint8_t>(b).first(size)));
    EXPECT_EQ(b[size], 0xEE);  // nothing past the record
    R back;
    ASSERT_TRUE(unpack(b, back));
    EXPECT_TRUE(back == r);
    const std::vector<uint8_t> before = b;
    // Packs a default record, which differs from r, so a record written in spite of the refusal
    // would change b.
    EXPECT_FALSE(pack(R{}, std::span<uint8_t>(b).first(size - 1)));
    EXPECT_EQ(b, before);
    R untouched = r;
    EXPECT_FALSE(unpack(std::span<const uint8_t>(b).first(size - 1), untouched));
    EXPECT_TRUE(untouched == r);
    // If r equalled a default record, the round trip would also pass with an unpack that fills in
    // nothing.
    EXPECT_FALSE(R{} == r);
}

TEST(ArchiveFormat, RecordsRoundTripAndShortBuffersAreRefused) {
    TDataFileHead h = NewDataFileHead('E', 0x1A);
    h.LockCount = 3;
    h.Status = DATA_STATUS_FULL;
    h.ChannelID = 17;
    h.DTBegin = 45000.25;
    h.DTEnd = 45001.5;
    h.LinkNextD = 'F';
    h.LinkNextN = 9;
    h.WriteOffset = 12345;
    h.GroupCount = 4;
    ExpectRecord(h, DATA_HEAD_SIZE, &PackDataFileHead, &UnpackDataFileHead);
    ExpectRecord(TDataGroupHead{0x0033, 0x0A0B0C0D0ELL, 1.5, 2.5}, GROUP_HEAD_SIZE, &PackGroupHead, &UnpackGroupHead);
    ExpectRecord(TDataSequenceHead{1, 0x01020304, 3.5, 4.5}, SEQUENCE_HEAD_SIZE, &PackSequenceHead,
                 &UnpackSequenceHead);
    ExpectRecord(TDataFrameHead{0x11, 1000, 5.5, {1, 2, 3, 4}}, FRAME_HEAD_SIZE, &PackFrameHead, &UnpackFrameHead);
    ExpectRecord(TDataGroupIndexEntry{0x10, 95, 0x1234, 6.5, 7.5}, INDEX_ENTRY_SIZE, &PackIndexEntry,
                 &UnpackIndexEntry);
    TMainFileHead m = NewMainFileHead('E');
    m.LockCount = 2;
    m.DataFileCount = 7;
    m.DataFreeCount = 5;
    ExpectRecord(m, MAIN_HEAD_SIZE, &PackMainFileHead, &UnpackMainFileHead);
    ExpectRecord(TChannelFileLink{7, 9, 8.5, 9.5}, CHANNEL_LINK_SIZE, &PackChannelLink, &UnpackChannelLink);
}

// A field is read or written only when it lies wholly inside the buffer.
TEST(ArchiveFormat, FieldsPastTheEndAreRefused) {
    std::vector<uint8_t> b(10, 0);
    EXPECT_TRUE(PutLE<int64_t>(b, 2, -2));
    int64_t v = 0;
    EXPECT_TRUE(GetLE<int64_t>(b, 2, v));
    EXPECT_EQ(v, -2);
    const std::vector<uint8_t> before = b;
    struct TCase {
        size_t offset;
        bool fits;
    };
    // A four-byte field in ten bytes fits up to offset 6. With SIZE_MAX, offset + 4 would wrap
    // round to 3 and look as if it fitted.
    for (const TCase c : {TCase{0, true}, TCase{6, true}, TCase{7, false}, TCase{10, false}, TCase{SIZE_MAX, false}}) {
        uint32_t u = 0xAAAAAAAA;
        EXPECT_EQ(GetLE<uint32_t>(b, c.offset, u), c.fits) << c.offset;
        if (!c.fits) {
            EXPECT_EQ(u, 0xAAAAAAAAu) << c.offset;
            EXPECT_FALSE(PutLE<uint32_t>(b, c.offset, 1u)) << c.offset;
        }
    }
    EXPECT_EQ(b, before);
    double d = 0;
    EXPECT_FALSE(GetLE<double>(std::span<const uint8_t>(b).first(7), 0, d));
}

TEST(ArchiveFormat, NamesAndDiskLetters) {
    EXPECT_EQ(ArchiveFileName('E', 26), "E:\\TervolanixDB\\0000001A.ter");
    EXPECT_EQ(ArchiveFileName('d', 0), "D:\\TervolanixDB\\00000000.ter");
    EXPECT_EQ(ArchiveMapName('E', 0xAB, 'R'), "E:\\TervolanixDB\\000000AB-R.map");
    EXPECT_EQ(ArchiveFolder('z'), "Z:\\TervolanixDB");
    EXPECT_EQ(ArchiveDiskLetter('b'), 0);
    EXPECT_EQ(ArchiveDiskLetter('1'), 0);
    EXPECT_EQ(ArchiveDiskLetter('c'), 'C');
    // 45413 is the number of days since 1899-12-30, and 12:03:04.056 is 43384.056 of 86400
    // seconds, the fraction .50213028.
    EXPECT_EQ(MapDateTime(rtl::EncodeDateTime(2024, 5, 1, 12, 3, 4, 56)),
              "2024-05-01 12:03:04.056 (45413.50213028)");
    // A number far outside the range of dates gives zeros for the date; only the first 24
    // characters are compared, as the number itself follows.
    EXPECT_EQ(MapDateTime(1e300).substr(0, 24), "0000-00-00 00:00:00.000 ");
}

TEST(DriveTable, FileLettersOverridesAndMapping) {
    TTempProgramFolder folder;
    os::ResetDriveTable();
    folder.WriteFile("Ini/drives.ini", "[Drives]\r\nD=" + folder.Path() + "disk-d\r\nq=/nonexistent/q\r\n");
    std::filesystem::create_directories(folder.Path() + "disk-d/TervolanixDB");
    EXPECT_EQ(os::DriveFolder('d'), folder.Path() + "disk-d");
    // Bit 0 is A, so D is bit 3 and Q is bit 16. Q counts although its folder does not exist; the
    // free space query below is what fails for it.
    EXPECT_EQ(os::GetLogicalDrives(), (1u << 3) | (1u << 16));
    EXPECT_EQ(os::MapDrivePath("D:\\tervolanixdb\\0000001A.ter"), folder.Path() + "disk-d/TervolanixDB/0000001A.ter");
    EXPECT_EQ(os::MapDrivePath("D:\\..\\etc\\passwd"), "");
    EXPECT_EQ(os::MapDrivePath("X:\\TervolanixDB"), "");
    EXPECT_EQ(os::MapDrivePath("relative\\path"), "");
    EXPECT_EQ(os::GetDriveType('D'), os::DRIVE_FIXED);
    EXPECT_EQ(os::GetDriveType('X'), os::DRIVE_NO_ROOT_DIR);
    os::SetDriveType('D', os::DRIVE_REMOVABLE);
    EXPECT_EQ(os::GetDriveType('d'), os::DRIVE_REMOVABLE);
    uint64_t freeBytes = 0, total = 0;
    ASSERT_TRUE(os::GetDiskFreeSpace('D', freeBytes, total));
    EXPECT_GT(total, 0u);
    EXPECT_FALSE(os::GetDiskFreeSpace('Q', freeBytes, total));  // folder missing
    os::SetDriveSpace('D', 100, 1000);
    ASSERT_TRUE(os::GetDiskFreeSpace('D', freeBytes, total));
    EXPECT_EQ(freeBytes, 100u);
    EXPECT_EQ(total, 1000u);
    os::ResetDriveTable();
}
