// Remote record counts, searches and downloads of the three IP families over the simulated
// libraries, and the third family's trim of a downloaded file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "IPTestSupport.h"
#include "common/TestHelpers.h"
#include "core/TerTypeConst.h"
#include "ipdevices/TIPRecords.h"
#include "ipdevices/TVACIP_Brimholt.h"
#include "ipdevices/TVACIP_Dahua.h"
#include "ipdevices/TVACIP_HikVision.h"
#include "platform/netlib/TSimNetRecords.h"
#include "platform/rtl/Format.h"

using netlib::SimNet;
using netlib::SimNetRecords;
using netlib::TSimNetDeviceConfig;
using netlib::TSimNetFamily;
using netlib::TSimOwnRecord;

namespace fs = std::filesystem;

namespace {

constexpr auto DH = TSimNetFamily::Dahua;
constexpr auto HK = TSimNetFamily::HikVision;
constexpr auto BH = TSimNetFamily::Brimholt;

// The fake clock in milliseconds. FakeWait moves it on and FakeNow reads it, so a download that
// waits 30 s for progress finishes at once in real time. SetUp sets it to 0, and the stall tests
// do so again before they measure.
int64_t gNow = 0;
void FakeWait(int32_t ms) { gNow += ms; }
int64_t FakeNow() { return gNow; }

// Stands in for the progress bar of a search or download and logs every position set. A test asks
// for a cancel by setting tag to 1, usually from onPosition, which runs inside the download's own
// call to SetPosition.
class TFakeBar : public TProgressBarControl {
public:
    int32_t Min() const override { return min; }
    int32_t Max() const override { return max; }
    int32_t Position() const override { return pos; }
    void SetMin(int32_t v) override { min = v; }
    void SetMax(int32_t v) override { max = v; }
    // The new position is stored and logged before the hook runs, so the hook can decide on pos
    // and max as they now stand.
    void SetPosition(int32_t v) override {
        pos = v;
        positions.push_back(v);
        if (onPosition) onPosition(*this);
    }
    int32_t Tag() const override { return tag; }
    int32_t min = 0, max = 0, pos = 0, tag = 0;
    std::vector<int32_t> positions;
    std::function<void(TFakeBar&)> onPosition;
};

// Logs each text that is set. The starting text "Search" isn't in texts, so texts.front() is the
// first text the search itself wrote.
class TFakeLabel : public TTextControl {
public:
    std::string Text() const override { return text; }
    void SetText(const std::string& t) override {
        text = t;
        texts.push_back(t);
    }
    std::string text = "Search";
    std::vector<std::string> texts;
};

// Gives a search its period and collects the records found. The channel and panel methods are
// stubs, and entries grows until a test clears it, so a second search in the same test needs a
// clear first.
class TFakeView : public TChannelRecordsView {
public:
    rtl::TDateTime PeriodFrom() const override { return from; }
    rtl::TDateTime PeriodTo() const override { return to; }
    bool SetPeriod(rtl::TDateTime f, rtl::TDateTime t) override {
        from = f;
        to = t;
        return true;
    }
    int32_t AddChannel(int32_t place, const std::string&) override { return place; }
    bool RemoveChannel(int32_t) override { return true; }
    TChannelPanel* GetChannelPanel(int32_t) override { return nullptr; }
    // Resets the caller's entry before filling it, so nothing from the previous record carries
    // over. A copy goes into entries, in the order in which the search reports the records.
    bool AddRecordInfo(int32_t, uint16_t kind, rtl::TDateTime b, rtl::TDateTime e, const std::string& name,
                       uint32_t size, TRecordEntry& entry) override {
        entry = TRecordEntry{};
        entry.Kind = kind;
        entry.Begin = b;
        entry.End = e;
        entry.Size = size;
        entry.Name = name;
        entries.push_back(entry);
        return true;
    }
    bool FindRecordAt(int32_t, rtl::TDateTime&, TRecordEntry&, int32_t) override { return false; }
    rtl::TDateTime from = 0, to = 0;
    std::vector<TRecordEntry> entries;
};

// Builds the factory through which a device makes its channels. Connect casts the new channel to C
// without a check, so the class given here must be the one the test asks for.
template <class C>
TIPChannelClass ChannelsOf() {
    return [](TIPD_Abstract& d) -> std::unique_ptr<TVACIP_Abstract> { return TVAC_Abstract::Create<C>(&d, 0); };
}

// A fixed midnight. Record times are offsets from it, which makes the times in the expected file
// names the same on every run.
const rtl::TDateTime kDay = rtl::EncodeDate(2026, 12, 1);

// Count records of Seconds each from the day's start on, of Kind.
std::vector<TSimOwnRecord> Records(int count, int seconds, uint8_t kind = RECMODE_CONTINUOUS, uint32_t sizeKB = 100) {
    // Records adjoin without gaps: number i runs from i * seconds to (i + 1) * seconds. With 300
    // records of 288 s the last one ends at 86,400 s, exactly the next midnight.
    std::vector<TSimOwnRecord> out;
    for (int i = 0; i < count; ++i) {
        TSimOwnRecord r;
        r.File.Begin = rtl::IncSecond(kDay, int64_t(i) * seconds);
        r.File.End = rtl::IncSecond(r.File.Begin, seconds);
        r.File.Kind = kind;
        r.File.SizeKB = sizeKB;
        // Four digits with leading zeros, such as /rec/0007.h264 for i = 7, give each record its
        // own name. The simulated device looks files up by exact name, so equal names would make
        // downloads ambiguous.
        r.File.Name = rtl::Format("/rec/%.4d.h264", i);
        out.push_back(r);
    }
    return out;
}

// Counts the logged calls that begin with prefix. Searching backwards from position 0 can match
// only at the start of the text. Callers include the opening bracket, so a function whose name
// merely begins the same way isn't counted.
int CountCalls(TSimNetFamily f, const std::string& prefix) {
    const auto calls = SimNet().Calls(f);
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

// A file that can't be opened gives an empty vector, so callers check the size before they index
// into the result.
std::vector<uint8_t> ReadBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Sets up one simulated device with one logged-in channel per Connect. Tests fill its record list
// with Files, then search into fView or fetch a file with Download. Fault settings go to the
// address and port kept in fConfig, the device configured last.
class IPRecords : public TIPFixture {
protected:
    void SetUp() override {
        TIPFixture::SetUp();
        gNow = 0;
        // From here on the downloads wait and measure time through the fake clock, which is what
        // lets the stall tests compare gNow with kIPDownloadStallMs.
        SetIPDownloadPacing(TIPDownloadPacing{&FakeWait, &FakeNow});
        fView.from = kDay;
        // The period ends at 23:59:59.999, one millisecond before midnight. The third family's
        // split test looks for 23:59:59 in the calls to tell whether a query reached this end.
        fView.to = rtl::IncMilliSecond(kDay, rtl::MSecsPerDay - 1);
    }
    void TearDown() override {
        // The device goes first, while the fake clock and the base fixture are still in place.
        // Then the pacing is set back, so no later test keeps the fake functions.
        fDevice.reset();
        SetIPDownloadPacing(TIPDownloadPacing{});
        TIPFixture::TearDown();
    }
    // Registers a simulated device with one account and four channels. Each family has its own
    // address and port, so one test can connect to all three in turn.
    TSimNetDeviceConfig Farm(TSimNetFamily f) {
        TSimNetDeviceConfig c;
        c.Family = f;
        c.Address = f == DH ? "127.0.1.1" : f == HK ? "127.0.1.2" : "127.0.1.3";
        c.Port = f == DH ? 37777 : f == HK ? 8000 : 34567;
        c.Type = 9;
        c.Serial = "S01";
        c.Accounts = {{"admin", "pw"}};
        c.Channels = 4;
        c.Main = {176, 144, {}};
        c.Sub = {176, 144, {}};
        SimNet().Configure(c);
        fConfig = c;
        return c;
    }
    // Configures the simulated device, logs in and returns its channel 0. The channel belongs to
    // fDevice, so the pointer is valid until the next Connect or TearDown. The login check is an
    // EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
    template <class D, class C>
    C* Connect(TSimNetFamily f, TIPChannelClass channels) {
        Farm(f);
        auto d = std::make_unique<D>(nullptr, channels);
        SetOfficeRecord(*d, fConfig.Address, fConfig.Port);
        d->Login(true);
        EXPECT_TRUE(d->IsLoggedIn()) << d->fStatusText;
        auto* ch = static_cast<C*>(d->AddChannel(0));
        ch->fIndex = 0;
        // Points the channel at the device's own records. The local source test changes this after
        // connecting.
        ch->fSource = SOURCE_DEVICE;
        // Replaces the device of an earlier Connect and destroys it, together with the channel
        // returned then.
        fDevice = std::move(d);
        return ch;
    }
    TVACIP_Dahua* Dh() { return Connect<TIPD_Dahua, TVACIP_Dahua>(DH, ChannelsOf<TVACIP_Dahua>()); }
    TVACIP_HikVision* Hk() { return Connect<TIPD_HikVision, TVACIP_HikVision>(HK, ChannelsOf<TVACIP_HikVision>()); }
    TVACIP_Brimholt* Bh() { return Connect<TIPD_Brimholt, TVACIP_Brimholt>(BH, BrimholtChannels()); }
    // Sets the records of channel 0 on the device in fConfig, so a Connect must come first. Later
    // calls in a test give the device a new list.
    void Files(std::vector<TSimOwnRecord> files) {
        SimNetRecords().SetRecordFiles(fConfig.Address, fConfig.Port, 0, std::move(files));
    }
    // The download of Record into the program folder: the name step, then the download.
    int32_t Download(TVAC_Abstract* ch, const TRecordEntry& record, std::string& file, TProgressBarControl* bar,
                     rtl::TDateTime from = 0, rtl::TDateTime to = 0) {
        // file is passed in both directions. It goes in as the folder, the name step with last
        // argument 1 turns it into the full file name, and the second call writes to that name.
        file = fFolder.Path();
        rtl::TDateTime f = from, t = to;
        EXPECT_EQ(0, ch->ExportRecord(record, f, t, file, nullptr, 1));
        // The name step gets f and t by reference and may change them. A period asked for by the
        // caller is put back before the download; with from at 0, the second call gets what the
        // name step left.
        if (from != 0) f = from, t = to;
        return ch->ExportRecord(record, f, t, file, bar, 0);
    }
    // Makes the entry a search would have given, so a download test can skip the search. Sizes
    // turn from kilobytes to bytes: 60 KB becomes 61,440.
    TRecordEntry Entry(const TSimOwnRecord& r) {
        TRecordEntry e;
        e.Kind = r.File.Kind;
        e.Begin = r.File.Begin;
        e.End = r.File.End;
        e.Size = r.File.SizeKB * 1024;
        e.Name = r.File.Name;
        return e;
    }

    TTempProgramFolder fFolder;
    TSimNetDeviceConfig fConfig;
    std::unique_ptr<TIPD_Abstract> fDevice;
    TFakeView fView;
};

// --- searches and counts -------------------------------------------------------------------------

TEST_F(IPRecords, FirstFamilyDayOf300RecordsComesInQueriesOf104And92) {
    TVACIP_Dahua* ch = Dh();
    // 300 records of 288 s fill the day exactly. At up to 104 records a query that takes three
    // queries: 104 + 104 + 92 = 300.
    Files(Records(300, 288, RECMODE_MOTION, 70));
    SimNet().ClearCalls();
    TFakeBar bar;
    TFakeLabel label;
    ASSERT_TRUE(ch->SearchRecords(&fView, &bar, &label));
    ASSERT_EQ(300u, fView.entries.size());
    EXPECT_EQ(3, CountCalls(DH, "CLIENT_QueryRecordFile("));
    for (const TRecordEntry& e : fView.entries) {
        EXPECT_EQ(RECMODE_MOTION, e.Kind);
        EXPECT_EQ(70u * 1024, e.Size);
        EXPECT_TRUE(e.Name.Empty());
    }
    // The number of entries alone would hide one record added twice and another one missed where
    // two queries meet. 300 different begin times rule that out.
    std::set<rtl::TDateTime> begins;
    for (const auto& e : fView.entries) begins.insert(e.Begin);
    EXPECT_EQ(300u, begins.size());
    // After each query the bar stands at the last entry's end and the label names the entry.
    ASSERT_EQ(4u, bar.positions.size());
    // The bar counts seconds from the start of the period: 0 before the first query, 104 * 288 =
    // 29,952 after it, and 86,400 after the last.
    EXPECT_EQ(0, bar.positions[0]);
    EXPECT_EQ(104 * 288, bar.positions[1]);
    EXPECT_EQ(86400, bar.positions[3]);
    // The entry's name is empty in this family, so the second text is the first one with " :  "
    // added and nothing after it. When the search ends, the first text stands again.
    EXPECT_EQ(label.texts.front() + " :  ", label.texts[1]);
    EXPECT_EQ(label.texts.front(), label.text);
    // Any record means the day has records.
    EXPECT_EQ(1, ch->CountRecords(kDay, 0));
    // An end of 0 asks whether there are records at all and gives 1 for any number of them. A real
    // end gives the full count.
    EXPECT_EQ(300, ch->CountRecords(kDay, fView.to));
}

TEST_F(IPRecords, FirstFamilyUnknownTypeRaisesAndLostDeviceFinds) {
    TVACIP_Dahua* ch = Dh();
    auto files = Records(3, 600);
    // The middle record gets a type the search doesn't know. The search must raise and name the
    // number, not skip the record.
    files[1].FamilyType = 5;
    Files(files);
    try {
        ch->SearchRecords(&fView, nullptr, nullptr);
        FAIL() << "no exception";
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ("Unknow RecordFileType DH=5", e.what());
    }
    // Bit 0 marks channel 0 as lost. The record of unknown type is still in the list, so a plain
    // false without an exception shows that the search stops before reading any records.
    fDevice->fLostMask.store(1);
    EXPECT_EQ(0, ch->CountRecords(kDay, 0));
    EXPECT_FALSE(ch->SearchRecords(&fView, nullptr, nullptr));
}

TEST_F(IPRecords, SecondFamilySearchesEveryTypeAndDownloadsByTheWholeName) {
    TVACIP_HikVision* ch = Hk();
    // One record of each kind; the alarm-and-motion one has a 65-character name.
    const uint8_t kinds[] = {RECMODE_CONTINUOUS, RECMODE_MOTION, RECMODE_ALARM, RECMODE_ALARM | RECMODE_MOTION,
                             RECMODE_MANUAL};
    std::vector<TSimOwnRecord> files = Records(5, 600);
    // The entries are later compared with kinds by index, so the list also fixes the order in
    // which the kinds must arrive.
    for (size_t i = 0; i < files.size(); ++i) files[i].File.Kind = kinds[i];
    files[3].File.Name = std::string(65, 'n');
    files[3].File.SizeKB = 1234;
    // Also 65 characters, and the same as the previous name in the first 63. They differ only in
    // the last two, beyond what an entry's Name holds.
    files[4].File.Name = std::string(63, 'n') + "mm";
    Files(files);
    SimNet().ClearCalls();
    TFakeBar bar;
    ASSERT_TRUE(ch->SearchRecords(&fView, &bar, nullptr));
    ASSERT_EQ(5u, fView.entries.size());
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(kinds[i], fView.entries[i].Kind) << i;
    // The entry keeps 63 of the 65 characters. The download below therefore can't rely on this
    // field alone to find the file.
    EXPECT_EQ(std::string(63, 'n'), fView.entries[3].Name.Text());
    EXPECT_EQ(1234u * 1024, fView.entries[3].Size);
    // Six types, each answering busy once before its files.
    EXPECT_EQ(6, CountCalls(HK, "NET_DVR_FindFile("));
    EXPECT_EQ(6, CountCalls(HK, "NET_DVR_FindClose("));
    // 17 calls: for each of the six types one busy answer and one call that ends the list, plus
    // one call for each of the five files.
    EXPECT_EQ(6 * 2 + 5, CountCalls(HK, "NET_DVR_FindNextFile("));
    EXPECT_EQ(1, ch->CountRecords(kDay, 0));
    EXPECT_EQ(5, ch->CountRecords(kDay, fView.to));
    // The alarm-and-motion record is named as an alarm and downloads by its whole name (the
    // farm finds files by the exact name).
    std::string file;
    EXPECT_EQ(0, Download(ch, fView.entries[3], file, nullptr));
    // Record 3 begins at 3 * 600 = 1,800 s, which gives 00-30-00, and ends ten minutes later.
    EXPECT_EQ(fFolder.Path() + "00-30-00_00-40-00_AL.mp4", file);
    EXPECT_TRUE(fs::exists(file));
    // Two long names that share their first 63 characters stay apart.
    SimNet().ClearCalls();
    EXPECT_EQ(0, Download(ch, fView.entries[4], file, nullptr));
    // The prefix holds the login handle and all 65 characters, and the comma after the name keeps
    // a longer name from matching. A request with the shortened name would give a count of 0.
    EXPECT_EQ(1, CountCalls(HK, rtl::Format("NET_DVR_GetFileByName(%d, %s, ", fDevice->fLoginHandle,
                                            std::string(63, 'n') + "mm")));
}

TEST_F(IPRecords, ThirdFamilySplitsBusyQueriesAndAddsEveryRecordOnce) {
    TVACIP_Brimholt* ch = Bh();
    // 150 records of 480 s cover 72,000 s, so the last one ends at 20:00 and the rest of the day
    // is empty.
    Files(Records(150, 480, RECMODE_CONTINUOUS));
    SimNet().ClearCalls();
    ASSERT_TRUE(ch->SearchRecords(&fView, nullptr, nullptr));
    ASSERT_EQ(150u, fView.entries.size());
    // When a period is split, a record at the seam can turn up in both parts. Different begin
    // times for all 150 entries show that each was added once.
    std::set<rtl::TDateTime> begins;
    for (const auto& e : fView.entries) {
        begins.insert(e.Begin);
        EXPECT_EQ(RECMODE_CONTINUOUS, e.Kind);
        // An entry's end is expected 960 ms away from the record's own end, begin plus 480 s, so a
        // comparison for equal times would fail here.
        EXPECT_EQ(960, rtl::MilliSecondsBetween(e.End, rtl::IncSecond(e.Begin, 480)));
    }
    EXPECT_EQ(150u, begins.size());
    // The day was split: some query ended before the view's end.
    const auto calls = SimNet().Calls(BH);
    // Looks for a FindFile call without 23:59:59 in its text, that is, one whose period stops
    // before the end of the day.
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const std::string& c) {
        return c.rfind("H264_DVR_FindFile(", 0) == 0 && c.find(", 3, ") != std::string::npos &&
               c.find("23:59:59") == std::string::npos;
    }));
    EXPECT_EQ(1, ch->CountRecords(kDay, 0));
    EXPECT_EQ(150, ch->CountRecords(kDay, fView.to));
}

TEST_F(IPRecords, ThirdFamilyGrowingFileOnceLongNamesRaiseEndlessDeviceEnds) {
    TVACIP_Brimholt* ch = Bh();
    auto files = Records(3, 600, RECMODE_ALARM);
    // The last record grows while it is searched. Its end may differ from one query to the next,
    // yet it must give a single entry, 3 in all.
    files[2].GrowSeconds = 30;
    Files(files);
    ASSERT_TRUE(ch->SearchRecords(&fView, nullptr, nullptr));
    EXPECT_EQ(3u, fView.entries.size());

    fView.entries.clear();
    files = Records(2, 600, RECMODE_MOTION);
    // The second family shortens a long name to 63 characters, but this one raises at 64 and puts
    // the whole name into the message.
    files[1].File.Name = std::string(64, 'x');
    Files(files);
    try {
        ch->SearchRecords(&fView, nullptr, nullptr);
        FAIL() << "no exception";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ("PLWdvr filename is longer for string size ->\r\n" + std::string(64, 'x'), std::string(e.what()));
    }

    // A device that always reports more than fits: the search still ends with each record.
    fView.entries.clear();
    Files(Records(20, 600, RECMODE_MANUAL));
    // With this fault the device claims more records than fit in every answer, however short the
    // period. Splitting has to stop by itself: the 20 records must arrive once each, with fewer
    // than 2,000 queries.
    SimNetRecords().SetSearchFaults(fConfig.Address, fConfig.Port, netlib::TSimSearchFaults{true});
    SimNet().ClearCalls();
    ASSERT_TRUE(ch->SearchRecords(&fView, nullptr, nullptr));
    EXPECT_EQ(20u, fView.entries.size());
    EXPECT_LT(CountCalls(BH, "H264_DVR_FindFile("), 2000);
    EXPECT_EQ(1, ch->CountRecords(kDay, 0));
}

TEST_F(IPRecords, ThirdFamilyLocalSourceUsesTheLocalArchive) {
    TVACIP_Brimholt* ch = Bh();
    Files(Records(3, 600));
    // The device still holds three records. A count of 0 without any FindFile call shows that the
    // device wasn't asked.
    ch->fSource = SOURCE_LOCAL;
    SimNet().ClearCalls();
    EXPECT_EQ(0, ch->CountRecords(kDay, 0));
    EXPECT_EQ(0, CountCalls(BH, "H264_DVR_FindFile("));
}

// --- downloads -----------------------------------------------------------------------------------

TEST_F(IPRecords, FirstFamilyDownloadsAnMp4AndCancelOrStallLeaveNoFile) {
    TVACIP_Dahua* ch = Dh();
    const auto files = Records(3, 600, RECMODE_CONTINUOUS);
    Files(files);
    std::string file;
    TFakeBar bar;
    ASSERT_EQ(0, Download(ch, Entry(files[0]), file, &bar));
    EXPECT_EQ(fFolder.Path() + "00-00-00_00-10-00_SH.mp4", file);
    const auto bytes = ReadBytes(file);
    ASSERT_GT(bytes.size(), 8u);
    // An MP4 box starts with a four-byte size followed by its type, so "ftyp" stands at bytes 4 to
    // 7. The size check before it keeps these iterators inside the vector.
    EXPECT_EQ("ftyp", std::string(bytes.begin() + 4, bytes.begin() + 8));
    // The moov box holds the index of an MP4 file. Finding it shows that the file was finished,
    // not just filled with stream data.
    EXPECT_NE(std::string::npos, std::string(bytes.begin(), bytes.end()).find("moov"));
    EXPECT_EQ(100, bar.max);
    EXPECT_EQ(1, CountCalls(DH, "CLIENT_SetDevConfig("));

    // Cancelled at 40 %.
    TFakeBar cancel;
    // Without the test for max > 0, a position of 0 set while max is still 0 would meet 0 >= 0 and
    // cancel before the download had begun.
    cancel.onPosition = [](TFakeBar& b) {
        if (b.max > 0 && b.pos * 100 >= b.max * 40) b.tag = 1;
    };
    EXPECT_EQ(-1, Download(ch, Entry(files[1]), file, &cancel));
    EXPECT_FALSE(fs::exists(file));
    // Cancelling must also end the download inside the library, not merely delete the file.
    EXPECT_EQ(0, SimNetRecords().DownloadCount(DH));

    // Stalled without a bar: given up after 30 s without progress.
    SimNetRecords().SetDownloadFaults(fConfig.Address, fConfig.Port, netlib::TSimDownloadFaults{50, 0, -1, 0});
    // The downloads above have moved the clock, so it starts again at 0. The give-up time must
    // then lie between the stall limit and 2 s more, which leaves room for the waits around it.
    gNow = 0;
    EXPECT_EQ(-1, Download(ch, Entry(files[2]), file, nullptr));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_GE(gNow, kIPDownloadStallMs);
    EXPECT_LT(gNow, kIPDownloadStallMs + 2000);

    // The library gives up: its failed position call is a failure, also before any progress.
    SimNetRecords().SetDownloadFaults(fConfig.Address, fConfig.Port, netlib::TSimDownloadFaults{-1, 0, 0, 0});
    EXPECT_EQ(-1, Download(ch, Entry(files[2]), file, nullptr));
    EXPECT_FALSE(fs::exists(file));

    // A kind without a download type.
    TRecordEntry odd = Entry(files[0]);
    // Alarm and motion together give 3, the number in the expected message. Other families accept
    // this mix in a search, but here it has no download type.
    odd.Kind = RECMODE_ALARM | RECMODE_MOTION;
    // Calls ExportRecord directly with a ready file name, so the exception comes from the download
    // and not from the name step.
    file = fFolder.Path() + "x";
    rtl::TDateTime f = 0, t = 0;
    try {
        ch->ExportRecord(odd, f, t, file, nullptr, 0);
        FAIL() << "no exception";
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ("Unsupported PLTdvr RecordFileType DH=3", e.what());
    }
}

TEST_F(IPRecords, SecondFamilyDownloadAtOneHundredAndOneOrStalledFails) {
    TVACIP_HikVision* ch = Hk();
    const auto files = Records(2, 600, 0x01);
    Files(files);
    std::string file;
    TFakeBar bar;
    ASSERT_EQ(0, Download(ch, Entry(files[0]), file, &bar));
    EXPECT_EQ(fFolder.Path() + "00-00-00_00-10-00_AL.mp4", file);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(1, CountCalls(HK, "NET_DVR_PlayBackControl("));
    // The third fault number makes the download fail part of the way, here at 30. The result is
    // -1, and neither a file nor an open download may remain.
    SimNetRecords().SetDownloadFaults(fConfig.Address, fConfig.Port, netlib::TSimDownloadFaults{-1, 0, 30, 0});
    EXPECT_EQ(-1, Download(ch, Entry(files[1]), file, &bar));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(0, SimNetRecords().DownloadCount(HK));
    // Stalled without a bar: given up after 30 s without progress.
    SimNetRecords().SetDownloadFaults(fConfig.Address, fConfig.Port, netlib::TSimDownloadFaults{60, 0, -1, 0});
    gNow = 0;
    EXPECT_EQ(-1, Download(ch, Entry(files[1]), file, nullptr));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_GE(gNow, kIPDownloadStallMs);
    EXPECT_LT(gNow, kIPDownloadStallMs + 2000);
    EXPECT_EQ(0, SimNetRecords().DownloadCount(HK));
}

TEST_F(IPRecords, ThirdFamilyDownloadChecksTheSizeAndAStalledGrowingFileGetsMorePolls) {
    TVACIP_Brimholt* ch = Bh();
    const auto files = Records(2, 600, 0x02, 60);
    Files(files);
    std::string file;
    TFakeBar bar;
    ASSERT_EQ(0, Download(ch, Entry(files[0]), file, &bar));
    EXPECT_EQ(fFolder.Path() + "00-00-00_00-10-00_MD.h264", file);
    ASSERT_TRUE(fs::exists(file));
    // The file must have exactly the record's size, 60 * 1024 = 61,440 bytes. The next step shows
    // what happens when it doesn't.
    EXPECT_EQ(60u * 1024, fs::file_size(file));
    EXPECT_EQ(100, bar.pos);
    EXPECT_EQ(0, SimNetRecords().DownloadCount(BH));

    // 3,000 bytes short of the record: every attempt fails, no file is left.
    SimNetRecords().SetDownloadFaults(fConfig.Address, fConfig.Port, netlib::TSimDownloadFaults{-1, 0, -1, 3000});
    SimNet().ClearCalls();
    EXPECT_EQ(-1, Download(ch, Entry(files[1]), file, nullptr));
    EXPECT_FALSE(fs::exists(file));
    // The fault stays set, so each try ends at 58,440 of 61,440 bytes. Six tries are made before
    // the download gives up.
    EXPECT_EQ(6, CountCalls(BH, "H264_DVR_GetFileByName("));

    // Stalled at 50 %: a still growing file earns 25 more polls per attempt.
    auto polls = [&](int growPolls) {
        SimNetRecords().SetDownloadFaults(fConfig.Address, fConfig.Port,
                                          netlib::TSimDownloadFaults{50, growPolls, -1, 0});
        SimNet().ClearCalls();
        EXPECT_EQ(-1, Download(ch, Entry(files[1]), file, nullptr));
        EXPECT_FALSE(fs::exists(file));
        const int attempts = CountCalls(BH, "H264_DVR_GetFileByName(");
        EXPECT_EQ(6, attempts);
        // Polls per attempt. EXPECT doesn't stop the lambda, so std::max keeps the division from
        // failing if no attempt was made.
        return CountCalls(BH, "H264_DVR_GetDownloadPos(") / std::max(attempts, 1);
    };
    const int still = polls(0), growing = polls(3);
    // Growth at the stall adds 25 polls to each attempt, or 6 * 25 = 150 calls over the whole
    // download.
    EXPECT_EQ(still + 25, growing);

    // Cancel: no further attempt.
    TFakeBar cancel;
    cancel.onPosition = [](TFakeBar& b) {
        if (b.pos >= 40) b.tag = 1;
    };
    // Clears the stall left by polls(3), so the cancel is the one reason for the failure. One
    // attempt instead of six shows that a cancel isn't retried.
    SimNetRecords().SetDownloadFaults(fConfig.Address, fConfig.Port, netlib::TSimDownloadFaults{});
    SimNet().ClearCalls();
    EXPECT_EQ(-1, Download(ch, Entry(files[1]), file, &cancel));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(1, CountCalls(BH, "H264_DVR_GetFileByName("));
}

TEST_F(IPRecords, ThirdFamilyDownloadIsTrimmedToThePeriodAsked) {
    TVACIP_Brimholt* ch = Bh();
    const auto files = Records(1, 600, 0x10, 400);
    Files(files);
    std::string file;
    const TRecordEntry e = Entry(files[0]);
    // Asks for seconds 120 to 300 of a 600 s record, 30 % of it or about 120 of 400 KB. Whole
    // groups are kept at both ends, so the check below allows up to half the file.
    ASSERT_EQ(0, Download(ch, e, file, nullptr, rtl::IncSecond(e.Begin, 120), rtl::IncSecond(e.Begin, 300)));
    const auto bytes = ReadBytes(file);
    EXPECT_LT(bytes.size(), 400u * 1024 / 2);
    // The header, then a group opening with its sequence parameter set.
    ASSERT_GT(bytes.size(), size_t(netlib::kBhDownloadHeader + 4));
    EXPECT_EQ('B', bytes[0]);
    // A start code and 0x67, whose low five bits are 7, the H.264 type number of a sequence
    // parameter set.
    const std::vector<uint8_t> sps = {0, 0, 1, 0x67};
    const auto at = std::search(bytes.begin(), bytes.end(), sps.begin(), sps.end());
    ASSERT_NE(bytes.end(), at);
    // The extra byte allows for a four-byte start code, 00 00 00 01, in which the searched pattern
    // begins one byte later.
    EXPECT_LE(at - bytes.begin(), netlib::kBhDownloadHeader + 1);
}

TEST_F(IPRecords, PlayerFoldersByFamily) {
    // Starts with a wrong value to show that the call empties it when no player folder exists.
    std::string folder = "x";
    TVACIP_Dahua* dh = Dh();
    dh->GetPlayerFolder("", folder);
    EXPECT_EQ("", folder);
    // All three folders exist at once, so each family has to pick its own and can't succeed by
    // taking the first one found.
    for (const char* name : {"Player.PLT", "Player.PLQ", "Player.PLW"}) fs::create_directories(fFolder.File(name));
    dh->GetPlayerFolder("", folder);
    EXPECT_EQ("Player.PLT", fs::path(folder).filename().string());
    TVACIP_HikVision* hk = Hk();
    hk->GetPlayerFolder("", folder);
    EXPECT_EQ("Player.PLQ", fs::path(folder).filename().string());
    TVACIP_Brimholt* bh = Bh();
    bh->GetPlayerFolder("", folder);
    EXPECT_EQ("Player.PLW", fs::path(folder).filename().string());
}

// --- trim --------------------------------------------------------------------------------------------

class TrimFile : public ::testing::Test {
protected:
    // A 64-byte header and ten groups of 10,000 bytes, each opening with 00 00 01 67.
    std::string Make(std::vector<size_t> codes, size_t size) {
        // The 0xAA filling can't form a start code, so the only ones in the file are those at the
        // offsets in codes. Each offset must leave room for four bytes.
        std::vector<uint8_t> b(size, 0xAA);
        for (size_t c : codes) {
            b[c] = 0;
            b[c + 1] = 0;
            b[c + 2] = 1;
            b[c + 3] = 0x67;
        }
        const std::string name = fFolder.File("rec.h264");
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before its name is returned.
        std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        // Keeps the untrimmed bytes, from which the tests build the result they expect.
        fBytes = b;
        return name;
    }
    std::vector<size_t> Groups() {
        std::vector<size_t> c;
        // Offsets 64, 10,064 and so on up to 90,064. With a file size of 100,064 the last group is
        // as long as the others.
        for (size_t k = 0; k < 10; ++k) c.push_back(64 + 10000 * k);
        return c;
    }
    TTempProgramFolder fFolder;
    std::vector<uint8_t> fBytes;
    const rtl::TDateTime fBegin = rtl::EncodeDateTime(2026, 12, 1, 10, 0, 0, 0);
    const rtl::TDateTime fEnd = rtl::EncodeDateTime(2026, 12, 1, 10, 10, 0, 0);
};

TEST_F(TrimFile, CutsFromTheLastGroupBeforeTheStartToTheFirstAfterTheEnd) {
    const std::string name = Make(Groups(), 100064);
    ASSERT_EQ(1, TrimDownloadedFile(name, rtl::EncodeDateTime(2026, 12, 1, 10, 2, 0, 0),
                                    rtl::EncodeDateTime(2026, 12, 1, 10, 5, 0, 0), fBegin, fEnd));
    const auto out = ReadBytes(name);
    std::vector<uint8_t> want(fBytes.begin(), fBytes.begin() + 64);
    // Time maps to bytes in proportion to the whole file. Minute 2 of 10 is byte 20,012, and the
    // last group before it opens at 10,064. Minute 5 is byte 50,032, and the first group after it
    // opens at 50,064. That keeps 40,000 bytes plus the 64 of the header.
    want.insert(want.end(), fBytes.begin() + 10064, fBytes.begin() + 50064);
    EXPECT_EQ(40064u, out.size());
    EXPECT_EQ(want, out);
    EXPECT_FALSE(fs::exists(fFolder.File("rec.h2~~")));
}

TEST_F(TrimFile, NothingToCutLeavesTheFile) {
    struct TCase {
        const char* what;
        std::vector<size_t> codes;
        size_t size;
        int fromMin, toMin;
    };
    const TCase cases[] = {
        {"whole record", Groups(), 100064, 0, 10},
        {"wider than the record", Groups(), 100064, -5, 15},
        {"no start code", {}, 100064, 2, 5},
        {"1,024 bytes or less", {64}, 1024, 2, 5},
        {"from the first group to the end", Groups(), 100064, 0, 12},
    };
    for (const TCase& c : cases) {
        // Each case writes the file anew and refreshes fBytes. Both a result of 0 and unchanged
        // bytes are required, since a rewritten file could still return 0.
        const std::string name = Make(c.codes, c.size);
        EXPECT_EQ(0, TrimDownloadedFile(name, rtl::IncSecond(fBegin, c.fromMin * 60),
                                        rtl::IncSecond(fBegin, c.toMin * 60), fBegin, fEnd))
            << c.what;
        EXPECT_EQ(fBytes, ReadBytes(name)) << c.what;
    }
}

TEST_F(TrimFile, StartCodeAcrossABlockBoundaryIsFound) {
    // Codes straddling 4,096 and 1 MiB: the one at 4,094 is the last before the start target
    // (at 2 s, byte 4,161), the one at 1 MiB - 2 the first after the end target (at 490 s).
    const size_t big = (1u << 20) + 200000;
    // The four bytes begin at 1,048,574, so two lie before the 1 MiB mark and two after it. The
    // code at 4,094 crosses 4,096 in the same way.
    const size_t mib = (1u << 20) - 2;
    // The outer two codes would be picked if a straddling one were missed: the cut would then
    // start at 64 or end at 1,243,576, and the comparison would fail.
    const std::string name = Make({64, 4094, mib, big - 5000}, big);
    ASSERT_EQ(1, TrimDownloadedFile(name, rtl::IncSecond(fBegin, 2), rtl::IncSecond(fBegin, 490), fBegin, fEnd));
    const auto out = ReadBytes(name);
    std::vector<uint8_t> want(fBytes.begin(), fBytes.begin() + 64);
    // 1,048,574 - 4,094 = 1,044,480 bytes follow the header.
    want.insert(want.end(), fBytes.begin() + 4094, fBytes.begin() + static_cast<std::ptrdiff_t>(mib));
    EXPECT_EQ(want, out);
}

}  // namespace
