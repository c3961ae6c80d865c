// The first two families' device information, disks and clocks over the simulated farm, and
// the second family's daylight-saving points.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "IPTestSupport.h"
#include "core/SysGlobal.h"
#include "platform/rtl/TDateTime.h"

using netlib::SimNet;
using netlib::TSimNetCallFault;
using netlib::TSimNetDeviceConfig;
using netlib::TSimNetFamily;

namespace {

class DeviceInfo : public TIPFixture {
protected:
    void SetUp() override {
        TIPFixture::SetUp();
        SetHardwareErrorDialog([this](const std::string&, const std::string& text) { errors.push_back(text); });
    }
    void TearDown() override {
        SetHardwareErrorDialog(nullptr);
        TIPFixture::TearDown();
    }
    TSimNetDeviceConfig Farm(TSimNetFamily f, int port) {
        TSimNetDeviceConfig c;
        c.Family = f;
        c.Address = "127.0.0.9";
        c.Port = port;
        c.Type = 2;
        c.Serial = "abHD123";
        c.Channels = 8;
        c.Audio = 2;
        c.AlarmIn = 4;
        c.AlarmOut = 1;
        c.Firmware = "V2.5.0";
        c.BuildTime = "2013-07-21";
        c.Accounts = {{"admin", "pw"}};
        c.Disks = {{500000, 1000, true}, {0, 0, true}, {250000, 20, false}};
        return c;
    }
    template <class D>
    std::unique_ptr<D> LogIn(const TSimNetDeviceConfig& c) {
        SimNet().Configure(c);
        auto d = std::make_unique<D>(nullptr, [](TIPD_Abstract& dev) -> std::unique_ptr<TVACIP_Abstract> {
            return TVAC_Abstract::Create<TTestIPChannel>(&dev, dev.Family());
        });
        SetOfficeRecord(*d, c.Address, c.Port);
        d->Login(true);
        return d;
    }
    static double SecondsOff(rtl::TDateTime t) { return (t - rtl::SystemNow()) * 86400.0; }
    std::vector<std::string> errors;
};

TEST_F(DeviceInfo, FirstFamilyInformationAndDisks) {
    TSimNetDeviceConfig c = Farm(TSimNetFamily::Dahua, 37777);
    auto d = LogIn<TIPD_Dahua>(c);
    ASSERT_TRUE(d->IsLoggedIn());
    EXPECT_TRUE(d->fInfoValid);
    EXPECT_EQ("ABHD123", d->fSerial);  // the log-in's serial, upper-cased
    EXPECT_EQ("NVR-08HD", d->fModel);
    EXPECT_EQ(8, d->fVideoCount);
    EXPECT_EQ(2, d->fAudioCount);
    EXPECT_EQ(4, d->fAlarmInCount);
    EXPECT_EQ(1, d->fAlarmOutCount);
    // Low part scaled while below 100: 2.5 reads 2.500.
    EXPECT_EQ(2, d->fSoftVerHi);
    EXPECT_EQ(500, d->fSoftVerLo);
    EXPECT_DOUBLE_EQ(2.5, d->fSoftVersion);
    EXPECT_DOUBLE_EQ(rtl::EncodeDate(2013, 7, 21), d->fSoftDate);
    ASSERT_EQ(3, d->fDiskCount);
    EXPECT_EQ(500000u, d->fDisks[0].Total);
    EXPECT_EQ(IPDISK_ACTIVE, d->fDisks[0].State);
    EXPECT_EQ(IPDISK_SLEEPING, d->fDisks[2].State);
    // A type without a model series leaves the information invalid.
    c.Type = 9;
    SimNet().Configure(c);
    EXPECT_FALSE(d->ReadDeviceInfo());
    EXPECT_TRUE(d->fModel.empty());
    // More disks than the block holds: the count is what was copied.
    c.Type = 2;
    c.Disks.assign(300, {100, 50, true});
    SimNet().Configure(c);
    EXPECT_TRUE(d->ReadDeviceInfo());
    EXPECT_EQ(256, d->fDiskCount);
    // A refused disk read keeps no disks; a refused attribute read is false and reported.
    SimNet().FailCall(TSimNetCallFault{TSimNetFamily::Dahua, "CLIENT_QueryDevState", int32_t(0x80000002u), 1});
    EXPECT_TRUE(d->ReadDeviceInfo());
    EXPECT_EQ(0, d->fDiskCount);
    SimNet().FailCall(TSimNetCallFault{TSimNetFamily::Dahua, "CLIENT_GetDevConfig", int32_t(0x80000002u), 1});
    EXPECT_FALSE(d->ReadDeviceInfo());
    EXPECT_FALSE(d->fInfoValid);
    EXPECT_FALSE(errors.empty());
}

TEST_F(DeviceInfo, SecondFamilyInformationAndDisks) {
    TSimNetDeviceConfig c = Farm(TSimNetFamily::HikVision, 8000);
    c.Disks.push_back({0, 0, false});  // no volume: skipped
    c.Disks.push_back({100, 10, true});
    auto d = LogIn<TIPD_HikVision>(c);
    ASSERT_TRUE(d->IsLoggedIn());
    EXPECT_TRUE(d->fInfoValid);
    EXPECT_EQ("ABHD123", d->fSerial);
    EXPECT_EQ("NVR-08HD", d->fModel);
    EXPECT_EQ(0, d->fTalkCount);
    EXPECT_EQ(2, d->fSoftVerHi);
    EXPECT_EQ(5, d->fSoftVerLo);  // not scaled
    EXPECT_DOUBLE_EQ(rtl::EncodeDate(2013, 7, 21), d->fSoftDate);
    // Five disks reported, three with a volume, copied in order with their states mapped.
    ASSERT_EQ(3, d->fDiskCount);
    EXPECT_EQ(IPDISK_ACTIVE, d->fDisks[0].State);
    EXPECT_EQ(IPDISK_SLEEPING, d->fDisks[1].State);
    EXPECT_EQ(IPDISK_ACTIVE, d->fDisks[2].State);
    EXPECT_EQ(100u, d->fDisks[2].Total);
    SimNet().FailCall(TSimNetCallFault{TSimNetFamily::HikVision, "NET_DVR_GetDVRWorkState_V30", 7, 1});
    EXPECT_TRUE(d->ReadDeviceInfo());
    EXPECT_EQ(0, d->fDiskCount);
    // A refused configuration read is no valid information (not a success with no serial).
    SimNet().FailCall(TSimNetCallFault{TSimNetFamily::HikVision, "NET_DVR_GetDVRConfig", 7, 1});
    EXPECT_FALSE(d->ReadDeviceInfo());
    EXPECT_FALSE(d->fInfoValid);
}

TEST_F(DeviceInfo, FirstTwoFamiliesClocks) {
    for (TSimNetFamily f : {TSimNetFamily::Dahua, TSimNetFamily::HikVision}) {
        SCOPED_TRACE(int(f));
        TSimNetDeviceConfig c = Farm(f, f == TSimNetFamily::Dahua ? 37777 : 8000);
        c.ClockOffset = 40;
        std::unique_ptr<TIPD_Abstract> d;
        if (f == TSimNetFamily::Dahua) d = LogIn<TIPD_Dahua>(c);
        else d = LogIn<TIPD_HikVision>(c);
        ASSERT_TRUE(d->IsLoggedIn());
        // The read is 2 seconds early.
        EXPECT_NEAR(38, SecondsOff(d->GetDeviceTime()), 1.5);
        ASSERT_TRUE(d->SetDeviceTime(rtl::SystemNow()));
        // Whole seconds on both ways, then 2 seconds early: between 2 and 4 seconds behind.
        EXPECT_NEAR(-3, SecondsOff(d->GetDeviceTime()), 1.1);
        // A failed read answers now, not 2 seconds before it.
        SimNet().FailCall(
            TSimNetCallFault{f, f == TSimNetFamily::Dahua ? "CLIENT_QueryDeviceTime" : "NET_DVR_GetDVRConfig", 7, 1});
        EXPECT_NEAR(0, SecondsOff(d->GetDeviceTime()), 0.5);
        EXPECT_FALSE(d->SetDeviceTime(1e9));  // no valid date
        d.reset();
        SimNet().RemoveDevice(c.Address, c.Port);
    }
}

TEST_F(DeviceInfo, SecondFamilyWritesStandardTimeInDaylightSaving) {
    TSimNetDeviceConfig c = Farm(TSimNetFamily::HikVision, 8000);
    c.Daylight = true;
    c.DaylightStart = {0, 0, 1, 0, 0};   // 1 January ...
    c.DaylightEnd = {12, 4, 0, 23, 59};  // ... to late January of the next year: always on
    auto d = LogIn<TIPD_HikVision>(c);
    ASSERT_TRUE(d->SetDeviceTime(rtl::SystemNow()));
    EXPECT_NEAR(-3600 - 3, SecondsOff(d->GetDeviceTime()), 1.1);
}

TEST(HkDaylight, PointsAsComputed) {
    struct TCase {
        int Year;
        THkDaylightPoint Point;
        int Month, Day, Hour, Minute;
    } cases[] = {
        {2024, {2, 4, 0, 3, 0}, 3, 24, 3, 0},    // default start
        {2024, {10, 4, 0, 4, 0}, 11, 24, 4, 0},  // default end
        {2024, {3, 1, 2, 2, 30}, 4, 9, 2, 30},   // week 1: two weeks on, Tuesday, then a week back
        {2025, {2, 4, 0, 3, 0}, 3, 30, 3, 0},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.Year * 100 + t.Point.Month);
        const rtl::TDateTime p = HkDaylightPoint(t.Year, t.Point);
        EXPECT_DOUBLE_EQ(rtl::EncodeDateTime(t.Year, t.Month, t.Day, t.Hour, t.Minute, 0, 0), p);
    }
    const THkDaylightZone z = THkDaylightZone::Defaults();
    const rtl::TDateTime summer = rtl::EncodeDateTime(2024, 7, 1, 12, 0, 0, 0);
    const rtl::TDateTime winter = rtl::EncodeDateTime(2024, 12, 1, 12, 0, 0, 0);
    EXPECT_DOUBLE_EQ(rtl::EncodeDateTime(2024, 7, 1, 11, 0, 0, 0), HkStandardTime(summer, z));
    EXPECT_DOUBLE_EQ(winter, HkStandardTime(winter, z));
    THkDaylightZone off = z;
    off.Enabled = false;
    EXPECT_DOUBLE_EQ(summer, HkStandardTime(summer, off));
    THkDaylightZone wild = z;
    wild.Start.Month = 2000000000;  // beyond any calendar: no correction, no exception
    EXPECT_DOUBLE_EQ(summer, HkStandardTime(summer, wild));
}

}  // namespace
