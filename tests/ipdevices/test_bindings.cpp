// The network-library bindings: error texts, time conversions and the record-file lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ipdevices/SysNET_DH.h"
#include "ipdevices/SysNET_HK.h"
#include "ipdevices/SysNet_BHv3054_1.h"
#include "platform/netlib/NetRecords.h"
#include "platform/netlib/dh_netRecords.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Each row compares the whole text, so spacing and digits count as much as the wording. The first
// family prints its code as unsigned hexadecimal: -2147483646 appears as 80000002 and -1 as
// FFFFFFFF. The other two print signed decimals, the third with a space after BHN. An unknown code
// still gives a complete text with a fallback description, and the third family's fallback differs
// from that of the other two.
TEST(NetBindings, ErrorTexts) {
    struct Case {
        std::string (*fn)(int32_t);
        int32_t code;
        const char* text;
    } cases[] = {
        {DhErrorText, -2147483646, "Код DHN80000002. Описание: (DhNet: Network timeout error)"},
        {DhErrorText, 0, "Код DHN0. Описание: (DhNet: Call SDK is OK)"},
        {DhErrorText, static_cast<int32_t>(0x8000007Eu), "Код DHN8000007E. Описание: (DhNet: Render library stepper error)"},
        {DhErrorText, -1, "Код DHNFFFFFFFF. Описание: (Неизвестная ошибка)"},
        {DhErrorText, 0x2F, "Код DHN2F. Описание: (Неизвестная ошибка)"},
        {HkErrorText, 1, "Код HKN1. Описание: (Неизвестная ошибка)"},
        {HkErrorText, 17, "Код HKN17. Описание: (HkNet: = Parameters error)"},
        {HkErrorText, 502, "Код HKN502. Описание: (The order of the function to be called is error.)"},
        {HkErrorText, -7, "Код HKN-7. Описание: (Неизвестная ошибка)"},
        {BhErrorText, 5, "Код BHN 5. Описание: (описание отсутствует)"},
        {BhErrorText, 1, "Код BHN 1. Описание: (BhNet: Success)"},
        {BhErrorText, -10005, "Код BHN -10005. Описание: (BhNet: Timeout)"},
        {BhErrorText, -11608, "Код BHN -11608. Описание: (BhNet: CONNECTSERVER_ERROR)"},
        {BhErrorText, -11316, "Код BHN -11316. Описание: (BhNet: Reserved account)"},
        {BhErrorText, -11317, "Код BHN -11317. Описание: (описание отсутствует)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.fn(c.code)) << c.code;
}

TEST(NetBindings, CyrillicLetterOfOpenChannelFail) {
    // The bytes D0 9E are the UTF-8 form of the Cyrillic capital O, which looks the same as the
    // Latin one on screen. Written as escapes, the difference stays visible in the expected text.
    // The escape ends by itself before "pen", since p is no hexadecimal digit.
    const std::string t = BhErrorText(-11200);
    EXPECT_EQ("Код BHN -11200. Описание: (BhNet: \xD0\x9Epen channel fail)", t);
    EXPECT_EQ(std::string::npos, t.find("Open channel"));  // not the Latin O
}

TEST(NetBindings, EveryThirdFamilyCodeHasItsText) {
    const int32_t codes[] = {0,      1,      -10000, -10001, -10002, -10003, -10004, -10005, -10006, -10007, -10008,
                             -10009, -11000, -11001, -11200, -11201, -11202, -11203, -11300, -11301, -11302, -11303,
                             -11304, -11305, -11306, -11307, -11308, -11309, -11310, -11311, -11312, -11313, -11314,
                             -11315, -11316, -11400, -11401, -11402, -11403, -11404, -11405, -11500, -11501, -11502,
                             -11503, -11600, -11601, -11602, -11603, -11604, -11605, -11606, -11607, -11608};
    // Ties the list to 54 codes, so a code dropped from the array by mistake stops the build.
    static_assert(sizeof(codes) / sizeof(codes[0]) == 54);
    // Looks for the opening of a known description, which the fallback lacks: code 5 in ErrorTexts
    // has no "(BhNet: ". The exact wording is compared there, for a few codes only.
    for (int32_t c : codes) EXPECT_NE(std::string::npos, BhErrorText(c).find("(BhNet: ")) << c;
}

TEST(NetBindings, TimesDropMilliseconds) {
    // With 950 ms, cutting and rounding give different seconds: the structures must hold 9, where
    // rounding would give 10. Converted back, each must equal the same moment with zero
    // milliseconds.
    const rtl::TDateTime t = rtl::EncodeDateTime(2011, 3, 5, 14, 7, 9, 950);
    const rtl::TDateTime back = rtl::EncodeDateTime(2011, 3, 5, 14, 7, 9, 0);
    const NET_TIME dh = DateTimeToDhTime(t);
    EXPECT_EQ(2011, dh.dwYear);
    EXPECT_EQ(3, dh.dwMonth);
    EXPECT_EQ(5, dh.dwDay);
    EXPECT_EQ(14, dh.dwHour);
    EXPECT_EQ(7, dh.dwMinute);
    EXPECT_EQ(9, dh.dwSecond);
    EXPECT_EQ(back, DhTimeToDateTime(dh));
    const NET_DVR_TIME hk = DateTimeToHkTime(t);
    EXPECT_EQ(9, hk.dwSecond);
    EXPECT_EQ(back, HkTimeToDateTime(hk));
    const H264_DVR_TIME bh = DateTimeToBhTime(t);
    EXPECT_EQ(14, bh.dwHour);
    EXPECT_EQ(back, BhTimeToDateTime(bh));
    const SDK_SYSTEM_TIME sys = DateTimeToBhSysTime(t);
    EXPECT_EQ(2011, sys.year);
    // 5 March 2011 was a Saturday, so the zero shows that the conversion does not work out the
    // weekday.
    EXPECT_EQ(0, sys.wday);
    EXPECT_EQ(7, sys.minute);
    EXPECT_EQ(0, sys.isdst);
    EXPECT_EQ(back, BhSysTimeToDateTime(sys));
}

TEST(NetBindings, ImpossibleTimesRaise) {
    // A zeroed structure has month 0 and day 0, which is no date. The next three fail on hour 25,
    // month 0 and 30 February, so the time and the date part are both checked.
    EXPECT_THROW(BhSysTimeToDateTime(SDK_SYSTEM_TIME{}), rtl::EConvertError);
    EXPECT_THROW(DhTimeToDateTime(NET_TIME{2011, 3, 5, 25, 0, 0}), rtl::EConvertError);
    EXPECT_THROW(HkTimeToDateTime(NET_DVR_TIME{2011, 0, 5, 1, 0, 0}), rtl::EConvertError);
    EXPECT_THROW(BhTimeToDateTime(H264_DVR_TIME{2011, 2, 30, 1, 0, 0}), rtl::EConvertError);
    // Only the low 16 bits of each field count.
    EXPECT_EQ(rtl::EncodeDateTime(2011, 3, 5, 1, 2, 3, 0), DhTimeToDateTime(NET_TIME{0x10000 + 2011, 3, 5, 1, 2, 3}));
}

// The Def variant gives back the caller's second argument where the plain conversion raises. The
// bad inputs are an all-zero time, hour 24 and 29 February of a common year; the same day in the
// leap year 2012 is converted and the default ignored.
TEST(NetBindings, CallbackTimesNeverRaise) {
    const rtl::TDateTime cached = rtl::EncodeDateTime(2020, 1, 2, 3, 4, 5, 0);
    EXPECT_EQ(cached, BhSysTimeToDateTimeDef(SDK_SYSTEM_TIME{}, cached));
    EXPECT_EQ(cached, BhSysTimeToDateTimeDef(SDK_SYSTEM_TIME{2011, 3, 5, 0, 24, 0, 0, 0}, cached));
    EXPECT_EQ(cached, BhSysTimeToDateTimeDef(SDK_SYSTEM_TIME{2011, 2, 29, 0, 1, 0, 0, 0}, cached));
    EXPECT_EQ(rtl::EncodeDateTime(2012, 2, 29, 23, 59, 59, 0),
              BhSysTimeToDateTimeDef(SDK_SYSTEM_TIME{2012, 2, 29, 3, 23, 59, 59, 0}, cached));
}

// Writes the values as consecutive little-endian 32-bit fields from ofs on. The caller supplies
// the order and number of fields: six fill 24 bytes, eight fill 32.
void PutTime(uint8_t* p, size_t ofs, std::initializer_list<uint32_t> fields) {
    for (uint32_t v : fields) {
        netlib::PutLE32(p, ofs, v);
        ofs += 4;
    }
}

TEST(NetBindings, FirstFamilyRecordFileListOffsets) {
    // Two entries are needed to check the stride: data goes into the second, at byte 196, and
    // entry 0 must still read as channel 0. The begin time takes bytes 136 to 159 and the end time
    // 160 to 183.
    TDH_NET_RECORDFILE_INFO_LIST list(2);
    ASSERT_EQ(2u * 196, static_cast<size_t>(list.BufferSize()));
    uint8_t* e = list.Buffer() + 196;  // the second entry
    netlib::PutLE32(e, 0, 7);
    netlib::PutLE32(e, 132, 123456);
    PutTime(e, 136, {2012, 4, 6, 10, 20, 30});
    PutTime(e, 160, {2012, 4, 6, 11, 21, 31});
    e[192] = DH_RECORD_MOTION_EX;
    EXPECT_EQ(0, list.Channel(0));
    EXPECT_EQ(7, list.Channel(1));
    EXPECT_EQ(123456u, list.SizeKb(1));
    EXPECT_EQ(rtl::EncodeDateTime(2012, 4, 6, 10, 20, 30, 0), DhTimeToDateTime(list.BeginTime(1)));
    EXPECT_EQ(rtl::EncodeDateTime(2012, 4, 6, 11, 21, 31, 0), DhTimeToDateTime(list.EndTime(1)));
    EXPECT_EQ(DH_RECORD_MOTION_EX, list.FileType(1));
    // Valid indexes are 0 and 1; an index equal to the count must raise rather than read behind
    // the buffer.
    EXPECT_THROW(list.Channel(2), std::out_of_range);
}

TEST(NetBindings, ThirdFamilyRecordFileListOffsets) {
    TBHNet_H264_DVR_FILE_DATA_LIST_v3_054 list(3);
    ASSERT_EQ(3u * 184, static_cast<size_t>(list.BufferSize()));
    // The last of three entries starts at 2 * 184 = 368, so a wrong entry size would shift every
    // field read below.
    uint8_t* e = list.Buffer() + 2 * 184;
    netlib::PutLE32(e, 0, 3);
    netlib::PutLE32(e, 4, 2048);
    // Copies the 54 characters without a terminating zero; the name ends at the next byte, which
    // is still zero in the new list.
    std::memcpy(e + 8, "/idea0/2012-04-06/001/10.20.30-10.25.00[R][@1][0].h264", 54);
    // These times have eight fields with the weekday in fourth place, hence the 5 before the hour.
    // Eight fields take 32 bytes: 116 to 147 for the begin, 148 to 179 for the end.
    PutTime(e, 116, {2012, 4, 6, 5, 10, 20, 30, 0});
    PutTime(e, 148, {2012, 4, 6, 5, 10, 25, 0, 0});
    netlib::PutLE32(e, 180, 0xFFFFFFFF);  // the unused last 4 bytes
    EXPECT_EQ(3, list.Channel(2));
    EXPECT_EQ(2048u, list.SizeKb(2));
    EXPECT_EQ("/idea0/2012-04-06/001/10.20.30-10.25.00[R][@1][0].h264", list.FileName(2));
    EXPECT_EQ(rtl::EncodeDateTime(2012, 4, 6, 10, 20, 30, 0), BhSysTimeToDateTime(list.BeginTime(2)));
    EXPECT_EQ(5, list.BeginTime(2).wday);
    EXPECT_EQ(rtl::EncodeDateTime(2012, 4, 6, 10, 25, 0, 0), BhSysTimeToDateTime(list.EndTime(2)));
    // A name filling all 108 bytes has no zero: it ends with the field.
    std::memset(e + 8, 'a', 108);
    // The name field covers bytes 8 to 115 and the begin time follows directly. Its first byte is
    // 0xDC, from the year 2012, so a search for a zero that ran past the field would return more
    // than 108 characters.
    EXPECT_EQ(std::string(108, 'a'), list.FileName(2));
    EXPECT_THROW(list.FileName(3), std::out_of_range);
}

}  // namespace
