// The device health check: its protocol file, the timer step, and checks of simulated
// third-family devices (connection, clock, disks, archive) run on a temporary device's thread.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IPTestSupport.h"
#include "common/CoreObjectGuards.h"
#include "common/TestHelpers.h"
#include "core/TInterface.h"
#include "ipdevices/TIPChannelClasses.h"
#include "ipdevices/TIPDeviceThread.h"
#include "ipdevices/TZozuIPDevCheck.h"
#include "platform/rtl/SysUtils.h"

using netlib::SimNet;
using netlib::TSimNetDeviceConfig;
using netlib::TSimNetDeviceFaults;
using netlib::TSimNetFamily;

namespace {

// The farm tests set up a simulated device, add a matching table record, start a check and compare
// the protocol it leaves behind. The check takes its settings from this test system's params and
// its device from the table, while the archive counts come from a substitute channel class with
// static state. Run() is the usual path: start the check, pump messages until it has ended, then
// load the stored protocol by name. A finished check still holds its temporary device until the
// next CheckTick(), so tests that loop over several checks call that in between.
class TCheckSystem : public TTestIPSystem {
public:
    // Returned by value, so a caller holds the settings as they were at its call, and a test can
    // alter the params field to steer the next check.
    TIPDevCheckParams DeviceCheckParams() const override { return params; }
    TIPDevCheckParams params;
};

// A channel whose device archive holds a set number of records per channel; it notes the
// periods it was asked for.
class TArchiveChannel : public TTestIPChannel {
public:
    explicit TArchiveChannel(void* owner) : TTestIPChannel(owner, BhFamily()) {}
    // Runs on the checked device's thread, hence the lock around the static containers. The period
    // and source are noted before the lookup, so a call that raises is noted too. Counts are keyed
    // by the zero-based channel number: a missing key gives 0 and a negative value raises, so {1,
    // -1} makes the second channel unreadable while the first counts 0.
    int32_t CountRecords(rtl::TDateTime From, rtl::TDateTime To) override {
        std::lock_guard<std::mutex> l(sLock);
        sPeriods.emplace_back(From, To);
        sSources.push_back(fSource);
        auto it = sCounts.find(fChannelNo);
        if (it != sCounts.end() && it->second < 0) throw rtl::Exception("archive unreadable");
        return it == sCounts.end() ? 0 : it->second;
    }
    // Static because the check creates its channels itself through the registered class, which
    // leaves a test no instance to prepare or question. The mutex guards the three containers
    // below, and they keep their contents from one test to the next unless cleared.
    static std::mutex sLock;
    static std::map<int, int32_t> sCounts;
    static std::vector<std::pair<rtl::TDateTime, rtl::TDateTime>> sPeriods;
    static std::vector<int32_t> sSources;
};
std::mutex TArchiveChannel::sLock;
std::map<int, int32_t> TArchiveChannel::sCounts;
std::vector<std::pair<rtl::TDateTime, rtl::TDateTime>> TArchiveChannel::sPeriods;
std::vector<int32_t> TArchiveChannel::sSources;

class DeviceCheck : public ::testing::Test {
protected:
    void SetUp() override {
        SysHardwareInitialization();
        SimNet().Reset();
        SetIPSystem(&fSystem);
        fSystem.connectTimeout = 50;
        fSystem.params.EnAll = true;
        fTable = std::make_unique<TIPDevice_List>();
        fSystem.table = fTable.get();
        // Puts the archive channel in place of the family's normal one, so the archive check gets
        // counts chosen by the test. TearDown() removes it again with an empty function, because
        // the registration is global and would otherwise reach later tests.
        SetIPChannelClass(TIPDeviceFamily::Brimholt, [](TIPD_Abstract& d) -> std::unique_ptr<TVACIP_Abstract> {
            return TVAC_Abstract::Create<TArchiveChannel>(&d);
        });
        std::lock_guard<std::mutex> l(TArchiveChannel::sLock);
        TArchiveChannel::sCounts.clear();
        TArchiveChannel::sPeriods.clear();
        TArchiveChannel::sSources.clear();
    }
    // The check goes first: freeing it ends a check still running and records its result, which
    // needs the system, the table and the simulated device. The table is freed after the pending
    // messages have been processed.
    void TearDown() override {
        fCheck.reset();
        SetIPChannelClass(TIPDeviceFamily::Brimholt, {});
        SetIPSystem(nullptr);
        SimNet().Reset();
        for (int i = 0; i < 3; ++i) rtl::ProcessMessages();
        fTable.reset();
        fLangGuard.Free();
        SysHardwareFinalization();
    }
    // Address, port and account match the defaults of Record(), so the two calls together give a
    // device that the check can log in to. The configuration is returned so that a test can change
    // one field, such as the clock or the disks, and configure the device again.
    TSimNetDeviceConfig Farm(const std::string& address = "127.0.0.2", TSimNetFamily family = TSimNetFamily::Brimholt) {
        TSimNetDeviceConfig c;
        c.Family = family;
        c.Address = address;
        c.Port = 34567;
        c.Accounts = {{"admin", "pw"}};
        c.Channels = 4;
        SimNet().Configure(c);
        return c;
    }
    // A record taking part in the check.
    int32_t Record(const std::string& name, const std::string& address = "127.0.0.2", uint8_t type = 3,
                   bool check = true) {
        const int32_t i = fTable->AddRecord();
        TIPDeviceRecord r;
        r.Name = name;
        r.Type = type;
        r.IPAddr = address;
        r.IPPort = 34567;
        r.User = "admin";
        r.Password = "pw";
        // Bits 0 to 3 select channels 1 to 4, the same four the simulated device has. The archive
        // tests rely on this when they expect four periods from one check.
        r.Channel1x32 = 0x0F;
        r.DevAutoCheck = check;
        fTable->SetRecord(i, r);
        return i;
    }
    // Created on first use, so a test can write the log file or change the settings before the
    // check reads them. After fCheck.reset() the next call builds a new object from the file,
    // which is how the tests prove that something was really saved.
    TZozuIPDevCheck& Check() {
        if (!fCheck) fCheck = std::make_unique<TZozuIPDevCheck>();
        return *fCheck;
    }
    // Waits until the running check recorded its results (at most 20 s).
    void WaitIdle() {
        for (int i = 0; i < 2000 && Check().Checking(); ++i) {
            rtl::ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A failed ASSERT leaves just this helper, not the test that called it, so after a timeout
        // the caller carries on with a check still running.
        ASSERT_FALSE(Check().Checking());
    }
    // Checks the named device and loads its protocol.
    TIPDevProtocol Run(const std::string& name) {
        Check().CheckDevice(name);
        // EXPECT is used here because this function returns a value, and the fatal ASSERT macros
        // compile only in functions returning void.
        EXPECT_TRUE(Check().Checking());
        WaitIdle();
        const int32_t n = Check().FindDevice(name);
        EXPECT_TRUE(Check().LoadDevice(n));
        return Check().Protocol();
    }
    // Reads the simulated device's configuration back, which shows whether a check really set the
    // clock and did not merely report it.
    int32_t ClockOffset() {
        TSimNetDeviceConfig c;
        SimNet().DeviceConfig("127.0.0.2", 34567, c);
        return c.ClockOffset;
    }

    // Members are destroyed in reverse order, so the program folder outlives the check, which
    // writes its log there.
    TTempProgramFolder fFolder{true};
    TInterfaceGuard fLangGuard;
    TCheckSystem fSystem;
    std::unique_ptr<TIPDevice_List> fTable;
    std::unique_ptr<TZozuIPDevCheck> fCheck;
};

// --- the protocol file -----------------------------------------------------------------------

TEST_F(DeviceCheck, ANewFileGetsItsParamsAtOnce) {
    // Creating the object is enough to write the file. InxChk=-1 stands before the first record,
    // so a later timer step begins at place 0.
    Check();
    const std::string text = fFolder.ReadFile("Zozu/ipdevchk.log");
    EXPECT_NE(std::string::npos, text.find("[Param]"));
    EXPECT_NE(std::string::npos, text.find("InxChk=-1"));
    EXPECT_EQ(0, Check().Count());
    EXPECT_EQ(-1, Check().InxChk());
}

TEST_F(DeviceCheck, SectionsAreFoundAddedAndDeleted) {
    // Count bounds the section numbers and is not the number of sections: here it is 3 although
    // Dev1 is missing. That gap is what the steps below load without success and then fill.
    fFolder.WriteFile("Zozu/ipdevchk.log",
                      "[Param]\r\nCount=3\r\nInxChk=2\r\nResChk=4\r\nResWar=5\r\nResErr=6\r\n"
                      "[Dev0]\r\nName=Office\r\nOnLine=1\r\nCountOk=7\r\n"
                      "[Dev2]\r\nName=Office\r\nDateTime=2026-12-01 10:00:00\r\n");
    TZozuIPDevCheck& c = Check();
    EXPECT_EQ(3, c.Count());
    EXPECT_EQ(2, c.InxChk());
    EXPECT_EQ(5, c.ResWar());
    EXPECT_EQ(2, c.FindDevice("Office"));  // the last section with the name
    EXPECT_EQ(-1, c.FindDevice("office"));
    // Missing date-times read 2016-12-30 06:00.
    ASSERT_TRUE(c.LoadDevice(0));
    EXPECT_EQ(rtl::EncodeDateTime(2016, 12, 30, 6, 0, 0, 0), c.Protocol().DateTime);
    EXPECT_EQ(rtl::EncodeDateTime(2016, 12, 30, 6, 0, 0, 0), c.Protocol().DateTimeArch);
    EXPECT_TRUE(c.Protocol().OnLine);
    EXPECT_EQ(7, c.Protocol().CountOk);
    ASSERT_TRUE(c.LoadDevice(2));
    EXPECT_EQ(rtl::EncodeDateTime(2026, 12, 1, 10, 0, 0, 0), c.Protocol().DateTime);
    EXPECT_FALSE(c.LoadDevice(1));
    EXPECT_EQ(-1, c.CurrentSection());
    // The gap is taken first; then the count grows.
    EXPECT_EQ(1, c.AddDevice("Shop"));
    EXPECT_EQ(1, c.CurrentSection());
    EXPECT_EQ("Shop", c.Protocol().Name);
    EXPECT_TRUE(c.SaveDevice());
    EXPECT_EQ(3, c.AddDevice("Yard"));
    EXPECT_EQ(4, c.Count());
    // Deleting the top section trims the count past missing sections, not below 1.
    EXPECT_TRUE(c.DeleteDevice(2));
    // Yard got number 3 but was not saved, so the file has no such section. With section 2 gone,
    // the count falls from 4 past 3 and 2 and stops at 2, because Shop still stands in section 1.
    EXPECT_EQ(2, c.Count());
    EXPECT_FALSE(c.DeleteDevice(2));
    EXPECT_TRUE(c.DeleteDevice(1));
    EXPECT_TRUE(c.DeleteDevice(0));
    EXPECT_EQ(1, c.Count());
    fCheck.reset();
    EXPECT_NE(std::string::npos, fFolder.ReadFile("Zozu/ipdevchk.log").find("Count=1"));
}

TEST_F(DeviceCheck, OperationsCountersAndInfos) {
    TZozuIPDevCheck& c = Check();
    const rtl::TDateTime checkFrom = rtl::SystemNow();
    int32_t i = -1;
    EXPECT_FALSE(c.SetOperation(i, IPCHK_RES_OK, "[OpTypeCont]", "", ""));  // no current protocol
    ASSERT_EQ(0, c.AddDevice("Office"));
    const int32_t codes[] = {IPCHK_RES_OK, IPCHK_RES_WARNING, IPCHK_RES_ERROR, IPCHK_RES_ERROR};
    for (int k = 0; k < 4; ++k) {
        i = -1;
        // An index of -1 appends and returns the slot used, 0 to 3 in turn. The texts hold line
        // ends on purpose: each CR or LF becomes one blank, so "a\r\nb" is stored with two blanks
        // and "c\nd" with one.
        ASSERT_TRUE(c.SetOperation(i, codes[k], "[OpTypeHDD]", "a\r\nb", "c\nd"));
        EXPECT_EQ(k, i);
    }
    i = -1;
    EXPECT_FALSE(c.SetOperation(i, IPCHK_RES_OK, "[OpTypeHDD]", "", ""));  // a fifth
    i = 7;
    EXPECT_FALSE(c.SetOperation(i, IPCHK_RES_OK, "[OpTypeHDD]", "", ""));
    i = 1;
    EXPECT_TRUE(c.SetOperation(i, IPCHK_RES_OK, "[OpTypeArch]", "", ""));  // overwrites slot 1
    c.AddInfo(IPCHK_RES_ERROR, "[OpInfoTime]");
    c.AddInfo(IPCHK_RES_ERROR, "[OpInfoHDD]");
    // A marker already in the list is not added twice, so InfoErr keeps two entries in the order
    // they first came.
    c.AddInfo(IPCHK_RES_ERROR, "[OpInfoTime]");
    c.AddInfo(IPCHK_RES_WARNING, "[OpInfoCon]");
    TIPDevProtocol p = c.Protocol();
    EXPECT_EQ(4, p.OperCount);
    // Counters add up operations set, not slots held. The four appended ones give 1 ok, 1 warning
    // and 2 errors; overwriting the warning in slot 1 with an ok makes 2 ok but does not take the
    // warning back.
    EXPECT_EQ(2, p.CountOk);
    EXPECT_EQ(1, p.CountWar);
    EXPECT_EQ(2, p.CountErr);
    EXPECT_EQ("[OpInfoTime],[OpInfoHDD]", p.InfoErr);
    EXPECT_EQ("[OpInfoCon]", p.InfoWar);
    // dated by its last operation
    EXPECT_LE(checkFrom, p.DateTime);
    EXPECT_LE(p.DateTime, rtl::SystemNow());
    // Protocol texts are single lines.
    EXPECT_EQ("3~@~[OpTypeHDD]~@~a  b~@~c d", p.Oper[3]);
    ASSERT_TRUE(c.SaveDevice());
    TIPDevOperation op;
    ASSERT_TRUE(c.GetOperation(1, op));
    EXPECT_EQ(IPCHK_RES_OK, op.Code);
    EXPECT_EQ("OpTypeArch", op.Type);  // no language texts: the key
    EXPECT_EQ("OpResOk", op.Result);
    EXPECT_FALSE(c.GetOperation(4, op));
    // Read back from the file.
    fCheck.reset();
    ASSERT_TRUE(Check().LoadDevice(0));
    TIPDevProtocol back = Check().Protocol();
    EXPECT_LT(rtl::MilliSecondsBetween(back.DateTime, p.DateTime), 1000);  // stored to the second
    // The file keeps date-times to the second, so the original value is put back before the whole
    // protocols are compared; otherwise the lost milliseconds would make them differ.
    back.DateTime = p.DateTime;
    EXPECT_EQ(p, back);
    // A cleared result keeps the name and loses everything else.
    Check().ClearDeviceResult();
    TIPDevProtocol cleared;
    cleared.Name = "Office";
    EXPECT_EQ(cleared, Check().Protocol());
}

// A marker in brackets is looked up with "idpm" before its name and replaced by the text found. An
// unknown marker loses its brackets and stays as its bare name, and a bracket that is not closed
// leaves the text unchanged.
TEST_F(DeviceCheck, MarkersReadTheLanguageTexts) {
    fLangGuard.Install("ENG");
    const std::string war = gInterface->ReadLangText("DlgCheckDevice", "idpmOpComConWar");
    ASSERT_FALSE(war.empty());
    EXPECT_EQ(war + "=2", TZozuIPDevCheck::LocalizeMarkers("[OpComConWar]=2"));
    EXPECT_EQ("NoSuchKey, x", TZozuIPDevCheck::LocalizeMarkers("[NoSuchKey], x"));
    EXPECT_EQ("open [ end", TZozuIPDevCheck::LocalizeMarkers("open [ end"));
    EXPECT_EQ(gInterface->ReadLangText("DlgCheckDevice", "idpmOpResWar"), TZozuIPDevCheck::ResultText(2));
    EXPECT_FALSE(TZozuIPDevCheck::ResultText(0).empty());
}

// --- checks on the farm ------------------------------------------------------------------------

struct TConnectCase {
    // Logins the device refuses before it accepts one. The check tries three times: with 1 the
    // second try succeeds and the comment ends in "=2", with 2 the third does, and with 3 the
    // device counts as off line.
    int failures;
    const char* oper;
    int32_t infoKind;
    bool online;
};

TEST_F(DeviceCheck, ConnectionByTheTryThatLoggedIn) {
    fSystem.params.EnCon = true;
    const TConnectCase cases[] = {
        {0, "1~@~[OpTypeCont]~@~~@~", IPCHK_RES_NONE, true},
        {1, "2~@~[OpTypeCont]~@~[OpActConRe]~@~[OpComConWar]=2", IPCHK_RES_WARNING, true},
        {2, "2~@~[OpTypeCont]~@~[OpActConRe]~@~[OpComConWar]=3", IPCHK_RES_WARNING, true},
        {3, "3~@~[OpTypeCont]~@~~@~[OpComConErr]", IPCHK_RES_ERROR, false},
    };
    int k = 0;
    for (const TConnectCase& t : cases) {
        SCOPED_TRACE(t.failures);
        Farm();
        SimNet().SetFaults("127.0.0.2", 34567, TSimNetDeviceFaults{.LoginFailures = t.failures});
        const std::string name = "Dev" + std::to_string(k++);
        Record(name);
        // The same check object serves every case and its totals keep growing, so they are read
        // before the run and compared as differences.
        const int32_t war = Check().ResWar(), err = Check().ResErr(), ok = Check().ResChk();
        const TIPDevProtocol p = Run(name);
        ASSERT_EQ(1, p.OperCount);
        EXPECT_EQ(t.oper, p.Oper[0]);
        EXPECT_EQ(t.online, p.OnLine);
        EXPECT_EQ(t.infoKind == IPCHK_RES_WARNING ? "[OpInfoCon]" : "", p.InfoWar);
        EXPECT_EQ(t.infoKind == IPCHK_RES_ERROR ? "[OpInfoCon]" : "", p.InfoErr);
        EXPECT_EQ(war + (t.infoKind == IPCHK_RES_WARNING ? 1 : 0), Check().ResWar());
        EXPECT_EQ(err + (t.infoKind == IPCHK_RES_ERROR ? 1 : 0), Check().ResErr());
        EXPECT_EQ(ok + (t.infoKind == IPCHK_RES_NONE ? 1 : 0), Check().ResChk());
        // The device logged itself out on its thread; the next timer step frees it.
        ASSERT_NE(nullptr, Check().TempDevice());
        EXPECT_FALSE(Check().TempDevice()->IsLoggedIn());
        // The argument is the number of steps between checks. With 1000 that period has not
        // passed, so this step frees the device without starting another check.
        Check().CheckTick(1000);
        EXPECT_EQ(nullptr, Check().TempDevice());
    }
}

struct TClockCase {
    int32_t offset;  // device minus station, seconds
    bool correct;
    // Tolerance in minutes. With 1, a distance of 30 seconds is ok and 300 seconds an error; with
    // 5, a distance of 150 seconds is a warning.
    int32_t valTime;
    int32_t code;
    const char* comment;  // the comment's beginning
    const char* action;
    bool set;  // the device clock was set
    const char* infoErr;
    const char* infoWar;
};

TEST_F(DeviceCheck, ClockByItsDistanceEitherWay) {
    fSystem.params.EnTime = true;
    const TClockCase cases[] = {
        {30, true, 1, IPCHK_RES_OK, "[OpComTimeOk] = ", "", false, "", ""},
        {-30, true, 1, IPCHK_RES_OK, "[OpComTimeOk] = ", "", false, "", ""},
        {300, true, 1, IPCHK_RES_ERROR, "", "[OpActTimeChg]", true, "[OpInfoTime]", ""},
        {-300, true, 1, IPCHK_RES_ERROR, "", "[OpActTimeChg]", true, "[OpInfoTime]", ""},
        {-7200, false, 1, IPCHK_RES_ERROR, "[OpComTimeDif] = 120", "", false, "[OpInfoTime]", ""},
        {150, true, 5, IPCHK_RES_WARNING, "[OpComTimeDif] = 2", "", false, "[OpInfoTime]", "[OpInfoTime]"},
    };
    int k = 0;
    for (const TClockCase& t : cases) {
        SCOPED_TRACE(t.offset);
        TSimNetDeviceConfig c = Farm();
        c.ClockOffset = t.offset;
        SimNet().Configure(c);
        // Allows the check to correct the clock. Without it the device two hours behind is still
        // reported as an error, with the distance as 120 minutes, but its clock stays as it was.
        fSystem.params.EnTimeOp = t.correct;
        fSystem.params.ValTime = t.valTime;
        const std::string name = "Dev" + std::to_string(k++);
        Record(name);
        const TIPDevProtocol p = Run(name);
        ASSERT_EQ(1, p.OperCount);
        const std::string prefix = std::to_string(t.code) + "~@~[OpTypeTime]~@~" + t.action + "~@~";
        // Searching backwards from position 0 can match just at the start, so this tests that the
        // operation begins with the prefix. The rest is compared loosely because it holds measured
        // times.
        ASSERT_EQ(0u, p.Oper[0].rfind(prefix, 0)) << p.Oper[0];
        const std::string comment = p.Oper[0].substr(prefix.size());
        EXPECT_EQ(0u, comment.rfind(t.comment, 0)) << comment;
        if (t.code == IPCHK_RES_OK) {
            // An ok comment gives the distance in seconds without a sign, so 30 ahead and 30
            // behind both read about 30. Text that is not a number becomes -1 and fails the
            // comparison, and the margin of 2 allows for time passing during the check.
            const int64_t seconds = rtl::StrToIntDef(comment.substr(std::string(t.comment).size()), -1);
            EXPECT_NEAR(30, seconds, 2);
        }
        EXPECT_EQ(t.set, comment.find(" [OpComTimeChg] ") != std::string::npos);
        EXPECT_EQ(t.infoErr, p.InfoErr);
        EXPECT_EQ(t.infoWar, p.InfoWar);
        // The clock set to the station's, or left alone.
        EXPECT_NEAR(t.set ? 0 : t.offset, ClockOffset(), 2);
        Check().CheckTick(1000);
    }
}

// The disk list of one check is stored in its protocol and is what the next check of that device
// compares with. The first check has nothing to compare with and is ok.
TEST_F(DeviceCheck, ADiskChangeIsAnErrorCarryingBothLists) {
    fSystem.params.EnHDD = true;
    TSimNetDeviceConfig c = Farm();
    c.Disks = {{500000, 100, true}};
    SimNet().Configure(c);
    Record("Office");
    TIPDevProtocol p = Run("Office");
    ASSERT_EQ(1, p.OperCount);
    EXPECT_EQ("1~@~[OpTypeHDD]~@~[OpComHDDOk]~@~HDD1=500000Mb", p.Oper[0]);
    EXPECT_EQ(1, Check().ResChk());
    // The same disks again: still ok.
    Check().CheckTick(1000);
    p = Run("Office");
    EXPECT_EQ("1~@~[OpTypeHDD]~@~[OpComHDDOk]~@~HDD1=500000Mb", p.Oper[0]);
    EXPECT_EQ("", p.InfoErr);
    // A second disk.
    c.Disks = {{500000, 100, true}, {1000000, 100, true}};
    SimNet().Configure(c);
    Check().CheckTick(1000);
    p = Run("Office");
    ASSERT_EQ(1, p.OperCount);
    // On a change the action field carries the new list after its marker, while the comment field
    // still holds the earlier list of one disk.
    EXPECT_EQ("3~@~[OpTypeHDD]~@~[OpComHDDErr] HDD1=500000Mb, HDD2=1000000Mb~@~HDD1=500000Mb", p.Oper[0]);
    EXPECT_EQ("[OpInfoHDD]", p.InfoErr);
    EXPECT_EQ(1, Check().ResErr());
}

struct TArchiveCase {
    std::map<int, int32_t> counts;
    bool minimum;
    const char* oper;
    const char* infoWar;
    const char* infoErr;
};

TEST_F(DeviceCheck, ArchiveListsTheChannelsShortOfRecords) {
    fSystem.params.EnArch = true;
    // With the minimum in force, counts of 12, 3, 10 and 0 name channels 2 and 4: exactly 10 is
    // enough. Without it a single record will do, so just channel 4 is named. When no channel has
    // a record, the result is an error without a list.
    fSystem.params.ValArchNum = 10;
    const TArchiveCase cases[] = {
        {{{0, 12}, {1, 3}, {2, 10}, {3, 0}},
         true,
         "2~@~[OpTypeArch]~@~[OpActArch]~@~[OpComArchWar] (Nmin=10): Ch2(N=3) Ch4(N=0)",
         "[OpInfoArch]",
         ""},
        {{{0, 12}, {1, 3}, {2, 10}, {3, 0}},
         false,
         "2~@~[OpTypeArch]~@~[OpActArch]~@~[OpComArchWar]  Ch4(N=0)",
         "[OpInfoArch]",
         ""},
        {{{0, 1}, {1, 1}, {2, 1}, {3, 1}}, false, "1~@~[OpTypeArch]~@~[OpComArchOk]~@~", "", ""},
        {{}, true, "3~@~[OpTypeArch]~@~[OpActArch]~@~[OpComArchErr]", "", "[OpInfoArch]"},
    };
    Farm();
    int k = 0;
    for (const TArchiveCase& t : cases) {
        SCOPED_TRACE(k);
        {
            // The lock must be released before Run(), because the check's thread takes the same
            // mutex in CountRecords() and would wait for it while this thread waits for the check.
            std::lock_guard<std::mutex> l(TArchiveChannel::sLock);
            TArchiveChannel::sCounts = t.counts;
        }
        fSystem.params.EnArchOp = t.minimum;
        const std::string name = "Dev" + std::to_string(k++);
        Record(name);
        const TIPDevProtocol p = Run(name);
        ASSERT_EQ(1, p.OperCount);
        EXPECT_EQ(t.oper, p.Oper[0]);
        EXPECT_EQ(t.infoWar, p.InfoWar);
        EXPECT_EQ(t.infoErr, p.InfoErr);
        Check().CheckTick(1000);
    }
    std::lock_guard<std::mutex> l(TArchiveChannel::sLock);
    for (int32_t s : TArchiveChannel::sSources) EXPECT_EQ(SOURCE_DEVICE, s);
}

TEST_F(DeviceCheck, ArchivePeriodRunsFromTheLastArchiveCheck) {
    fSystem.params.EnArch = true;
    fSystem.params.ValDelay = 24;
    Farm();
    Record("Office");
    TIPDevProtocol p = Run("Office");
    std::vector<std::pair<rtl::TDateTime, rtl::TDateTime>> periods;
    {
        std::lock_guard<std::mutex> l(TArchiveChannel::sLock);
        // Swapping also empties the shared list, so the periods of the second check start again at
        // index 0.
        periods.swap(TArchiveChannel::sPeriods);
    }
    ASSERT_EQ(4u, periods.size());  // channels 1 to 4 are used
    // A new protocol: ValDelay hours back from now.
    EXPECT_NEAR(24 * 3600000.0, double(rtl::MilliSecondsBetween(periods[0].second, periods[0].first)), 2000);
    const rtl::TDateTime checkedTo = p.DateTimeArch;
    EXPECT_NEAR(0.0, double(rtl::MilliSecondsBetween(periods[0].second, checkedTo)), 2000);
    Check().CheckTick(1000);
    Run("Office");
    std::lock_guard<std::mutex> l(TArchiveChannel::sLock);
    ASSERT_FALSE(TArchiveChannel::sPeriods.empty());
    // The second check starts where the first one's archive check ended, not ValDelay hours back,
    // so records between two checks are not skipped. The margin of a second covers the precision
    // of the stored time.
    EXPECT_NEAR(0.0, double(rtl::MilliSecondsBetween(TArchiveChannel::sPeriods[0].first, checkedTo)), 1000);
}

TEST_F(DeviceCheck, FourChecksInOneProtocol) {
    // The values are given by position and follow the order in which TIPDevCheckParams declares
    // its fields, so a field added or moved there changes their meaning here.
    fSystem.params = {true, 24, true, true, false, 1, true, true, false, 10};
    Farm();
    Record("Office");
    const TIPDevProtocol p = Run("Office");
    ASSERT_EQ(4, p.OperCount);
    EXPECT_EQ(0u, p.Oper[0].find("1~@~[OpTypeCont]"));
    EXPECT_EQ(0u, p.Oper[1].find("1~@~[OpTypeTime]"));
    EXPECT_EQ(0u, p.Oper[2].find("1~@~[OpTypeHDD]"));
    EXPECT_EQ(0u, p.Oper[3].find("3~@~[OpTypeArch]"));  // no records
    // One check changing ok and error counts adds one to each total.
    EXPECT_EQ(1, Check().ResChk());
    EXPECT_EQ(1, Check().ResErr());
    EXPECT_EQ(0, Check().ResWar());
    const std::string text = fFolder.ReadFile("Zozu/ipdevchk.log");
    // The file numbers operations from 1, so slot 3 is stored as Oper4.
    EXPECT_NE(std::string::npos, text.find("Oper4=3~@~[OpTypeArch]"));
}

TEST_F(DeviceCheck, TemporaryDevicesOfEveryFamilyTakeTheConnectWait) {
    fSystem.connectTimeout = 1234;
    const TSimNetFamily families[] = {TSimNetFamily::Dahua, TSimNetFamily::HikVision, TSimNetFamily::Brimholt};
    int k = 0;
    for (TSimNetFamily f : families) {
        SCOPED_TRACE(int(f));
        const std::string address = "127.0.0." + std::to_string(10 + k);
        Farm(address, f);
        const std::string name = "Dev" + std::to_string(k++);
        // The simulator's family number is used directly as the record type, so the two numberings
        // have to agree.
        Record(name, address, uint8_t(f));
        Check().CheckDevice(name);
        ASSERT_NE(nullptr, Check().TempDevice());
        EXPECT_EQ(nullptr, Check().TempDevice()->Owner());
        EXPECT_EQ(uint8_t(f), Check().TempDevice()->fRecord.Type);
        WaitIdle();
        EXPECT_EQ(1234, Check().TempDevice()->fConnectTimeout);
        Check().CheckTick(1000);
    }
}

TEST_F(DeviceCheck, StartsOnlyForAnEnabledRecordOfAKnownFamily) {
    Farm();
    Record("Off", "127.0.0.2", 3, false);
    Record("Odd", "127.0.0.2", 7);
    Check().CheckDevice("Off");
    EXPECT_FALSE(Check().Checking());
    Check().CheckDevice("Nobody");
    EXPECT_FALSE(Check().Checking());
    try {
        Check().CheckDevice("Odd");
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ("Can't create IP device unknown type", e.what());
    }
    EXPECT_FALSE(Check().Checking());
    EXPECT_EQ(nullptr, Check().TempDevice());
    // The timer step traces it and goes on.
    EXPECT_FALSE(Check().CheckTick(1));
    // The place moves on to the record that raised, past the disabled one at 0, so one bad record
    // does not hold up the round at every step.
    EXPECT_EQ(1, Check().InxChk());
}

TEST_F(DeviceCheck, EndingARunningCheckRecordsItOffLine) {
    Farm();
    fSystem.connectTimeout = 200;
    fSystem.params.EnCon = true;
    SimNet().SetFaults("127.0.0.2", 34567, TSimNetDeviceFaults{.Silent = true});
    Record("Office");
    Check().CheckDevice("Office");
    ASSERT_TRUE(Check().Checking());
    // The device does not answer and the login waits 200 ms, so after 50 ms EndCheck() meets a
    // check in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Check().EndCheck();
    EXPECT_FALSE(Check().Checking());
    EXPECT_EQ(nullptr, Check().TempDevice());
    ASSERT_TRUE(Check().LoadDevice(Check().FindDevice("Office")));
    EXPECT_FALSE(Check().Protocol().OnLine);
    // Freeing the check while one runs ends it too.
    Check().CheckDevice("Office");
    ASSERT_TRUE(Check().Checking());
    fCheck.reset();
    EXPECT_NE(std::string::npos, fFolder.ReadFile("Zozu/ipdevchk.log").find("Name=Office"));
}

TEST_F(DeviceCheck, ACheckThatRaisesStillEndsOffLineWithoutItsChannel) {
    fSystem.params.EnCon = true;
    fSystem.params.EnArch = true;
    Farm();
    {
        std::lock_guard<std::mutex> l(TArchiveChannel::sLock);
        // The first channel counts 0 and the second raises, so the archive check breaks off after
        // the connection result was already set. That result stays in the protocol, although the
        // device is recorded as off line.
        TArchiveChannel::sCounts = {{1, -1}};
    }
    Record("Office");
    TIPDevProtocol p = Run("Office");
    EXPECT_FALSE(p.OnLine);
    ASSERT_EQ(1, p.OperCount);
    EXPECT_EQ("1~@~[OpTypeCont]~@~~@~", p.Oper[0]);
    ASSERT_NE(nullptr, Check().TempDevice());
    EXPECT_EQ(0, Check().TempDevice()->ComponentCount());
    EXPECT_FALSE(Check().TempDevice()->IsLoggedIn());
    // The next check runs.
    {
        std::lock_guard<std::mutex> l(TArchiveChannel::sLock);
        TArchiveChannel::sCounts.clear();
    }
    Check().CheckTick(1000);
    p = Run("Office");
    // The archive is now readable but empty, which is an error result. On line tells that the
    // check ran to its end, not that its results were good.
    EXPECT_TRUE(p.OnLine);
    EXPECT_EQ(2, p.OperCount);
}

TEST_F(DeviceCheck, TheRunningCheckKeepsItsOwnProtocolWhileTheDialogWorks) {
    fSystem.params.EnCon = true;
    Farm();
    // The delay keeps the check running long enough for the steps below to load, change and save
    // another protocol meanwhile.
    SimNet().SetFaults("127.0.0.2", 34567, TSimNetDeviceFaults{.SlowMs = 200});
    Record("Office");
    fFolder.WriteFile("Zozu/ipdevchk.log", "[Param]\r\nCount=1\r\n[Dev0]\r\nName=Shop\r\nCountOk=5\r\n");
    Check().CheckDevice("Office");
    ASSERT_TRUE(Check().Checking());
    // Meanwhile the dialog shows and edits another device's protocol.
    ASSERT_TRUE(Check().LoadDevice(0));
    int32_t i = -1;
    ASSERT_TRUE(Check().SetOperation(i, IPCHK_RES_WARNING, "[OpTypeHDD]", "", ""));
    ASSERT_TRUE(Check().SaveDevice());
    WaitIdle();
    ASSERT_TRUE(Check().LoadDevice(0));
    EXPECT_EQ("Shop", Check().Protocol().Name);
    ASSERT_EQ(1, Check().Protocol().OperCount);
    EXPECT_EQ(0u, Check().Protocol().Oper[0].find("2~@~[OpTypeHDD]"));
    EXPECT_EQ(5, Check().Protocol().CountOk);
    ASSERT_EQ(1, Check().FindDevice("Office"));
    ASSERT_TRUE(Check().LoadDevice(1));
    EXPECT_EQ("1~@~[OpTypeCont]~@~~@~", Check().Protocol().Oper[0]);
    // The log erased while a check runs: the section it records stays within the count.
    Check().CheckTick(1000);
    Check().CheckDevice("Office");
    ASSERT_TRUE(Check().Checking());
    EXPECT_TRUE(Check().DeleteDevice(1));
    EXPECT_TRUE(Check().DeleteDevice(0));
    EXPECT_EQ(1, Check().Count());
    WaitIdle();
    // The running check records into section 1, the one it was using, although both sections were
    // deleted. The count therefore grows from 1 to 2 and section 0 stays a gap.
    EXPECT_EQ(2, Check().Count());
    EXPECT_EQ(1, Check().FindDevice("Office"));
}

// --- the timer step -----------------------------------------------------------------------------

TEST_F(DeviceCheck, TimerStepFindsNoDeviceAfterOneRound) {
    Farm();
    Record("A", "127.0.0.2", 3, false);
    Record("B", "127.0.0.2", 3, false);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(Check().CheckTick(1));
    EXPECT_EQ(-1, Check().InxChk());
    EXPECT_EQ(0, SimNet().LoginCount(TSimNetFamily::Brimholt));
    // Checking switched off: nothing either.
    Record("C");
    fSystem.params.EnAll = false;
    EXPECT_FALSE(Check().CheckTick(1));
    EXPECT_EQ(-1, Check().InxChk());
}

TEST_F(DeviceCheck, TimerStepWalksTheTableRoundAndHonoursTheDelay) {
    Farm();
    Record("A");
    Record("B", "127.0.0.2", 3, false);
    Record("C");
    fSystem.params.ValDelay = 24;
    // C was on line 23 hours ago: not due yet; A was checked off line: due at once.
    const std::string recent = TTerMemRegistry::DateTimeToText(rtl::IncMilliSecond(rtl::SystemNow(), -23 * 3600000LL));
    fFolder.WriteFile("Zozu/ipdevchk.log",
                      "[Param]\r\nCount=2\r\nInxChk=0\r\n[Dev0]\r\nName=C\r\nOnLine=1\r\nDateTime=" + recent +
                          "\r\n[Dev1]\r\nName=A\r\nOnLine=0\r\nDateTime=" + recent + "\r\n");
    EXPECT_FALSE(Check().CheckTick(1));  // after A (place 0): B is off, C not due
    // The place advances over records that are not started too. A step ends at the end of the
    // table, so A, although due, has to wait for the next step.
    EXPECT_EQ(2, Check().InxChk());
    EXPECT_FALSE(Check().Checking());
    EXPECT_TRUE(Check().CheckTick(1));  // wraps to A
    EXPECT_EQ(0, Check().InxChk());
    EXPECT_EQ("A", Check().CheckingName());
    WaitIdle();
    // 25 hours after C's last check it is due.
    fSystem.params.ValDelay = 22;
    // C's 23 hours now exceed the delay of 22. This same step also lets go of A's finished check
    // before it starts the new one.
    EXPECT_TRUE(Check().CheckTick(1));
    EXPECT_EQ("C", Check().CheckingName());
    WaitIdle();
}

TEST_F(DeviceCheck, TimerStepWaitsTheWholePeriodAfterAPause) {
    Farm();
    Record("A");
    // With no delay the record is due again at once, so just the step period holds the second
    // check back.
    fSystem.params.ValDelay = 0;
    fSystem.params.EnAll = false;
    for (int i = 0; i < 600; ++i) EXPECT_FALSE(Check().CheckTick(60));
    // The step counter stops at the period while checking is off. After 600 idle steps just one
    // check is due, not ten.
    EXPECT_LE(Check().TickCounter(), 60);
    fSystem.params.EnAll = true;
    EXPECT_TRUE(Check().CheckTick(60));  // the one check that was due
    WaitIdle();
    int started = 0, ticks = 0;
    for (; ticks < 200 && started == 0; ++ticks) {
        if (Check().CheckTick(60)) ++started;
    }
    // The next check a whole period after the first.
    EXPECT_EQ(1, started);
    // The loop raises ticks once more after the call that starts the check, so 59 means the 59th
    // call. Together with the step that started the first check this makes the 60 of the period.
    EXPECT_EQ(59, ticks);
    WaitIdle();
}

}  // namespace
