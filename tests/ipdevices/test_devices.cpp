// The three families' devices: log-in texts, serials, software versions, the clock.
#include <gtest/gtest.h>

#include <chrono>

#include "IPTestSupport.h"
#include "ipdevices/SysNET_DH.h"
#include "ipdevices/SysNet_BHv3054_1.h"
#include "platform/rtl/TDateTime.h"

using netlib::SimNet;
using netlib::TSimNetDeviceConfig;
using netlib::TSimNetDeviceFaults;
using netlib::TSimNetFamily;

namespace {

// The factory keeps f by reference, so the driver must outlive each device built with it.
TIPChannelClass TestChannels(const TIPFamilyDriver& f) {
    return [&f](TIPD_Abstract& d) -> std::unique_ptr<TVACIP_Abstract> {
        return TVAC_Abstract::Create<TTestIPChannel>(&d, f);
    };
}

class Devices : public TIPFixture {
protected:
    // The configuration is returned as well as applied, so a test can change a few fields and
    // configure the same address and port again. That changes the simulated device while the
    // driver object lives on.
    TSimNetDeviceConfig Farm(TSimNetFamily f, const std::string& address, int port) {
        TSimNetDeviceConfig c;
        c.Family = f;
        c.Address = address;
        c.Port = port;
        c.Accounts = {{"admin", "pw"}};
        c.Channels = 8;
        SimNet().Configure(c);
        return c;
    }
    // Log-ins here succeed without the test setting a password, so the account in the office
    // record must match the one in Farm.
    template <class D>
    std::unique_ptr<D> Make(const TIPFamilyDriver& f, const std::string& address, int port) {
        auto d = std::make_unique<D>(nullptr, TestChannels(f));
        SetOfficeRecord(*d, address, port);
        return d;
    }
};

TEST_F(Devices, FirstFamilyStatusTextsAndTheNamePrefix) {
    Farm(TSimNetFamily::Dahua, "127.0.0.4", 37777);
    auto d = Make<TIPD_Dahua>(DhFamily(), "127.0.0.4", 37777);
    // Two log-ins fail with error 3, the third goes through.
    SimNet().SetFaults("127.0.0.4", 37777, TSimNetDeviceFaults{.LoginFailures = 2, .LoginError = 3});
    d->Login(true);
    EXPECT_FALSE(d->fLastOk);
    // The separator is a backslash and the letter n, two characters and not a line break. The name
    // stands before the first failure text and is left out when the failure repeats.
    EXPECT_EQ("Office\\nLogin time out", d->fStatusText);
    d->Login(true);
    EXPECT_EQ("Login time out", d->fStatusText);
    d->Login(true);
    ASSERT_TRUE(d->IsLoggedIn());
    EXPECT_TRUE(d->fLastOk);
    EXPECT_EQ("IP device Login Ok", d->fStatusText);
    // A refused log-out keeps the handle; the failure after a success shows the name again.
    SimNet().FailCall({TSimNetFamily::Dahua, "CLIENT_Logout", NET_NETWORK_ERROR, 1});
    d->Login(false);
    EXPECT_TRUE(d->IsLoggedIn());
    EXPECT_FALSE(d->fLastOk);
    EXPECT_EQ("Office\\nIP device logout error", d->fStatusText);
    d->Login(false);
    EXPECT_FALSE(d->IsLoggedIn());
    EXPECT_EQ("IP device Logout OK", d->fStatusText);
    // No log-out without a log-in.
    SimNet().ClearCalls();
    // A lost channel asks for a new log-in, but with no handle there is nothing to end, so even
    // with this bit set the library must not be called.
    d->fLostMask.store(0x4);
    d->Login(false);
    EXPECT_TRUE(SimNet().Calls(TSimNetFamily::Dahua).empty());
    for (const std::string& c : SimNet().Calls(TSimNetFamily::Dahua)) EXPECT_EQ(std::string::npos, c.find("pw"));
}

TEST_F(Devices, LogInActsOnlyWhenNeeded) {
    Farm(TSimNetFamily::Dahua, "127.0.0.4", 37777);
    auto d = Make<TIPD_Dahua>(DhFamily(), "127.0.0.4", 37777);
    d->Login(true);
    ASSERT_TRUE(d->IsLoggedIn());
    const int32_t first = d->fLoginHandle;
    SimNet().ClearCalls();
    d->Login(true);  // logged in, nothing lost
    EXPECT_TRUE(SimNet().Calls(TSimNetFamily::Dahua).empty());
    // One lost bit is enough to make Login(true) act on a device that is already logged in: it
    // ends the old session, takes a new handle and clears the mask.
    d->fLostMask.store(0x4);
    d->Login(true);
    EXPECT_NE(first, d->fLoginHandle);
    EXPECT_EQ(0u, d->fLostMask.load());
    EXPECT_EQ(1, SimNet().LoginCount(TSimNetFamily::Dahua));  // the old log-in was ended first
}

TEST_F(Devices, SecondFamilyRefusedLogOutFails) {
    Farm(TSimNetFamily::HikVision, "127.0.0.5", 8000);
    auto d = Make<TIPD_HikVision>(HkFamily(), "127.0.0.5", 8000);
    d->fRecord.Password = "wrong";
    d->Login(true);
    EXPECT_FALSE(d->IsLoggedIn());
    // The library's error number 1 is part of the text; a number without a known description still
    // gives a readable line.
    EXPECT_EQ("Office\\nКод HKN1. Описание: (Неизвестная ошибка)", d->fStatusText);
    d->fRecord.Password = "pw";
    d->Login(true);
    ASSERT_TRUE(d->IsLoggedIn());
    // The fault holds for one call. The handle has to survive it, or the session at the device
    // could no longer be ended.
    SimNet().FailCall({TSimNetFamily::HikVision, "NET_DVR_Logout_V30", 7, 1});
    d->Login(false);
    EXPECT_TRUE(d->IsLoggedIn());
    EXPECT_FALSE(d->fLastOk);
    EXPECT_EQ("Office\\nIP device logout error", d->fStatusText);
}

TEST_F(Devices, ThirdFamilySerialsAndVersions) {
    auto c = Farm(TSimNetFamily::Brimholt, "127.0.0.2", 34567);
    // With no serial the hardware address takes its place without the colons, behind the channel
    // count: 8 channels and 00:AB:CD give h8#00ABCD.
    c.Serial = "";
    c.Mac = "00:AB:CD";
    c.Firmware = "V2.6.1";
    c.IPChannels = 0;
    SimNet().Configure(c);
    auto d = Make<TIPD_Brimholt>(BhFamily(), "127.0.0.2", 34567);
    // The log-in writes its choice of stream back into the record, so the automatic choice has to
    // be set again before the second log-in below.
    d->fRecord.Stream = IPSTREAM_AUTO_BOTH;
    d->Login(true);
    ASSERT_TRUE(d->IsLoggedIn()) << d->fStatusText;
    EXPECT_EQ("h8#00ABCD", d->fSerial);
    EXPECT_EQ(2, d->fSoftVerHi);
    // V2.6.1 gives 2 and 6; the third part does not enter the version.
    EXPECT_EQ(6, d->fSoftVerLo);
    EXPECT_DOUBLE_EQ(2.6, d->fSoftVersion);
    EXPECT_EQ(IPSTREAM_MAIN, d->fRecord.Stream);  // below 2.621: the main stream only
    EXPECT_EQ(0, d->fLoginHandle2);
    EXPECT_TRUE(d->fInfoValid);
    EXPECT_EQ("GENERAL", d->fModel);
    EXPECT_EQ(1, d->fDiskCount);
    EXPECT_EQ(IPDISK_ACTIVE, d->fDisks[0].State);
    d->Login(false);
    // Further IP channels; a newer firmware keeps the automatic choice with a second log-in.
    c.IPChannels = 4;
    c.Firmware = "V2.621.3";
    SimNet().Configure(c);
    d->fRecord.Stream = IPSTREAM_AUTO_BOTH;
    // Emptied so that the serial checked next must come from this log-in and cannot be left from
    // the one before.
    d->fSerial.clear();
    d->Login(true);
    EXPECT_EQ("h8+4#00ABCD", d->fSerial);
    EXPECT_EQ(IPSTREAM_AUTO_BOTH, d->fRecord.Stream);
    EXPECT_NE(0, d->fLoginHandle2);
    // The second handle is a session of its own at the device, so log-out has to end both for the
    // count to return to 0.
    EXPECT_EQ(2, SimNet().LoginCount(TSimNetFamily::Brimholt));
    d->Login(false);
    EXPECT_EQ(0, SimNet().LoginCount(TSimNetFamily::Brimholt));
    // A serial of zeros and no hardware address: the model with address and port.
    c.Serial = "0000";
    c.Mac = "";
    SimNet().Configure(c);
    d->fSerial.clear();
    d->Login(true);
    EXPECT_EQ("GENERAL-127.0.0.2-34567", d->fSerial);
}

TEST_F(Devices, ThirdFamilyFailedLogIn) {
    Farm(TSimNetFamily::Brimholt, "127.0.0.2", 34567);
    auto d = Make<TIPD_Brimholt>(BhFamily(), "127.0.0.2", 34567);
    d->fRecord.Password = "wrong";
    // A refused log-in has to take at least 250 ms. The steady clock keeps a change of the system
    // time out of the measurement.
    const auto t0 = std::chrono::steady_clock::now();
    d->Login(true);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
    EXPECT_FALSE(d->IsLoggedIn());
    EXPECT_EQ("Office\\nInvalid password", d->fStatusText);
    d->Login(true);
    EXPECT_EQ("Invalid password", d->fStatusText);
    // A device that does not answer its information requests is logged out again.
    d->fRecord.Password = "pw";
    // The log-in itself succeeds here and the first request after it fails. The count of 0 below
    // shows that the session was closed and not left open at the device.
    SimNet().FailCall({TSimNetFamily::Brimholt, "H264_DVR_GetDevConfig", H264_DVR_SDK_TIMEOUT, 1});
    d->Login(true);
    EXPECT_FALSE(d->IsLoggedIn());
    EXPECT_EQ("Other unknown network error", d->fStatusText);
    EXPECT_EQ(0, SimNet().LoginCount(TSimNetFamily::Brimholt));
}

TEST_F(Devices, ThirdFamilyClock) {
    auto c = Farm(TSimNetFamily::Brimholt, "127.0.0.2", 34567);
    c.ClockOffset = 40;
    SimNet().Configure(c);
    auto d = Make<TIPD_Brimholt>(BhFamily(), "127.0.0.2", 34567);
    // The answer must lie between two readings of the system clock, which needs no tolerance.
    const rtl::TDateTime from = rtl::SystemNow();
    const rtl::TDateTime before = d->GetDeviceTime();  // not logged in: now
    EXPECT_LE(from, before);
    EXPECT_LE(before, rtl::SystemNow());
    EXPECT_FALSE(d->SetDeviceTime(rtl::SystemNow()));
    d->Login(true);
    ASSERT_TRUE(d->IsLoggedIn());
    // Differences are in days, so 86400 turns them into seconds. The 2 seconds leave room for
    // whole-second device time and the calls themselves.
    EXPECT_NEAR(40.0, (d->GetDeviceTime() - rtl::SystemNow()) * 86400.0, 2.0);
    EXPECT_TRUE(d->SetDeviceTime(rtl::SystemNow()));
    EXPECT_NEAR(0.0, (d->GetDeviceTime() - rtl::SystemNow()) * 86400.0, 2.0);
}

TEST_F(Devices, SoftwareVersionsAndCacheAge) {
    // The low part is read as the digits after the point, so 2.5 is above 2.23 although 5 is below
    // 23.
    EXPECT_DOUBLE_EQ(2.23, TIPD_Abstract::SoftVersionValue(2, 23));
    EXPECT_DOUBLE_EQ(2.5, TIPD_Abstract::SoftVersionValue(2, 5));
    EXPECT_DOUBLE_EQ(2.0, TIPD_Abstract::SoftVersionValue(2, 0));
    // The same reading decides the comparison with 2.621: 6 counts as .600 and is below, 7 as .700
    // and is not, 6215 as .6215 and is not. The high part goes first, so 1.999 is below and 3.0 is
    // not.
    struct Case {
        uint16_t hi, lo;
        bool below;
    } cases[] = {{2, 6, true}, {2, 620, true}, {2, 621, false}, {2, 6215, false}, {2, 7, false},
                 {1, 999, true}, {3, 0, false}, {2, 62, true}, {2, 0, true}};
    for (const auto& c : cases)
        EXPECT_EQ(c.below, TIPD_Abstract::SoftVersionBelow(c.hi, c.lo, 2, 621)) << c.hi << "." << c.lo;
    const rtl::TDateTime now = rtl::SystemNow();
    // The age is taken against the clock at the time of the call, a little after now was read, so
    // the two ages stand clear of the limit between them.
    EXPECT_FALSE(TIPD_Abstract::IsCacheStale(now - 15 * rtl::OneSecond));
    EXPECT_TRUE(TIPD_Abstract::IsCacheStale(now - 16.2 * rtl::OneSecond));
}

}  // namespace
