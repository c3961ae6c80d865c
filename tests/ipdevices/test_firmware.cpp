// Firmware update: the checksum, the description files, the search with the families'
// acceptance, the steps of the state machine and the progress callbacks, and whole updates
// of a first- and a third-family device on the simulated farm.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IPTestSupport.h"
#include "common/TestHelpers.h"
#include "core/SysGlobal.h"
#include "core/TSystemTimer.h"
#include "ipdevices/TBiosUpdate.h"
#include "platform/netlib/TSimNetUpgrade.h"
#include "platform/rtl/Format.h"

using netlib::SimNet;
using netlib::SimNetUpgrade;
using netlib::TSimNetCallFault;
using netlib::TSimNetDeviceConfig;
using netlib::TSimNetFamily;

namespace {

// The sum as the description files define it, byte by byte with the index restarting at 1
// every 1024 bytes.
uint32_t ReferenceSum(const std::string& bytes) {
    // Bytes are taken as unsigned, or values from 0x80 up would be sign-extended and change the
    // sum. Empty input gives 0.
    uint32_t sum = 0;
    for (size_t k = 0; k < bytes.size(); ++k)
        sum = uint32_t(k % 1024 + 1) ^ (uint32_t(static_cast<uint8_t>(bytes[k])) + sum);
    return sum;
}

// The update state gBiosUpdate is one global object shared by every device, so the fixture clears
// it before and after each test. Description and firmware files are written to a temporary program
// folder, where the search reads them.
class Firmware : public TIPFixture {
protected:
    void SetUp() override {
        TIPFixture::SetUp();
        gBiosUpdate.Clear();
        SetHardwareErrorDialog([this](const std::string&, const std::string& text) { errors.push_back(text); });
    }
    void TearDown() override {
        gBiosUpdate.Clear();
        // The handler captures this fixture and must be gone before the fixture is destroyed.
        SetHardwareErrorDialog(nullptr);
        TIPFixture::TearDown();
    }
    // A firmware file in BIOS and the line of its description section.
    std::string FirmwareFile(const std::string& name, const std::string& bytes) {
        // The size and sum are computed from the bytes just written, so the returned lines match
        // the file. A test that wants a mismatch writes its own lines.
        folder.WriteFile("BIOS/" + name, bytes);
        return rtl::Format("FileName=%s\nFileSize=%d\nFileCRC=%u\n", name, int64_t(bytes.size()), ReferenceSum(bytes));
    }
    // A section "BIOS%.3d" for models with version and the date 2014-03-01 (or Date).
    static std::string Section(int r, const std::string& types, int hi, int lo, const std::string& file,
                               const std::string& extra = "", int date = 2014 * 65536 + 3 * 256 + 1) {
        // The date is packed as year * 65536 + month * 256 + day. types carries its own quotation
        // marks, since the search matches the quoted model, and extra comes last for keys such as
        // CanUpdateBIOS.
        return rtl::Format("[BIOS%.3d]\nDVRType=%s\nSoftwareVerHi=%d\nSoftwareVerLo=%d\nSoftwareDate=%d\n%s%s", r,
                           types, hi, lo, date, file, extra);
    }
    void Describe(const std::string& suffix, int count, const std::string& sections) {
        // Writing the same suffix again replaces the file, which is how tests change an offer
        // midway. count has to cover the sections that follow.
        folder.WriteFile("BIOS/bios" + suffix + ".inf", rtl::Format("[MAIN]\nCount=%d\n", count) + sections);
    }
    // A device of the first family's driver that only searches (no family acceptance).
    std::unique_ptr<TTestIPDevice> Searcher(const std::string& model, uint16_t hi, uint16_t lo) {
        // Model and version are set by hand because this device never logs in.
        auto d = std::make_unique<TTestIPDevice>(nullptr, DhFamily());
        d->fModel = model;
        d->fSoftVerHi = hi;
        d->fSoftVerLo = lo;
        return d;
    }
    // Type 2 with 4 channels reads as model NVR-04 in the first two families, and the third
    // reports GENERAL. The sections in the tests are written for these names.
    TSimNetDeviceConfig Farm(TSimNetFamily f, int port, const std::string& version) {
        TSimNetDeviceConfig c;
        c.Family = f;
        c.Address = "127.0.0.7";
        c.Port = port;
        c.Type = 2;
        c.Serial = "FW0001";
        c.Channels = 4;
        c.Firmware = version;
        c.BuildTime = "2013-07-21";
        c.Accounts = {{"admin", "pw"}};
        SimNet().Configure(c);
        return c;
    }
    template <class D>
    std::unique_ptr<D> LogIn(const TSimNetDeviceConfig& c) {
        // The channel factory asks the device for its family, so one template serves all three
        // drivers.
        auto d = std::make_unique<D>(nullptr, [](TIPD_Abstract& dev) -> std::unique_ptr<TVACIP_Abstract> {
            return TVAC_Abstract::Create<TTestIPChannel>(&dev, dev.Family());
        });
        SetOfficeRecord(*d, c.Address, c.Port);
        d->Login(true);
        return d;
    }
    // Steps until there is no update state, recording each answer that differs from the last.
    std::vector<int> StepToEnd(TIPD_Abstract& d, TBiosUpdateState*& ref) {
        // Repeated answers are folded into one, because the number of steps spent in a state
        // depends on timing. The pause lets the simulated transfer move on, and 3000 rounds bound
        // a hang: the list then does not end with BIOS_STATE_NONE and the caller's check fails.
        std::vector<int> answers;
        for (int i = 0; i < 3000; ++i) {
            const int a = d.FirmwareUpdateStep(ref);
            if (answers.empty() || answers.back() != a) answers.push_back(a);
            if (a == BIOS_STATE_NONE) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return answers;
    }

    TTempProgramFolder folder;
    std::vector<std::string> errors;
};

TEST(FirmwareChecksum, SumsBlocksOfOneKiBAndRefusesAnotherSize) {
    TTempProgramFolder folder;
    folder.WriteFile("three.bin", std::string{10, 20, 30});
    // By hand: (0 + 10) ^ 1 = 11, (11 + 20) ^ 2 = 29, (29 + 30) ^ 3 = 56.
    EXPECT_EQ(56u, FirmwareChecksum(folder.File("three.bin"), 3));
    // Another size: the complement of the size asked for, which never matches.
    EXPECT_EQ(0xFFFFFFFBu, FirmwareChecksum(folder.File("three.bin"), 4));
    // A missing file answers like one of the wrong size: the complement of 3 is 0xFFFFFFFC.
    EXPECT_EQ(0xFFFFFFFCu, FirmwareChecksum(folder.File("missing.bin"), 3));
    // Two blocks whose byte numbers both run 1 to 1024, and a partial third block.
    for (size_t size : {size_t(2048), size_t(2048 + 700), size_t(300 * 1024 + 5)}) {
        // The pattern runs through byte values above 0x7F, so a signed read would show. The
        // largest size is 300 full blocks and 5 bytes.
        std::string bytes(size, '\0');
        for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>((k * 7 + 3) & 0xFF);
        folder.WriteFile("f.bin", bytes);
        SCOPED_TRACE(size);
        EXPECT_EQ(ReferenceSum(bytes), FirmwareChecksum(folder.File("f.bin"), uint32_t(size)));
    }
    std::string twice(2048, '\x01');
    // The block function takes the sum so far as its start value. Feeding the first result into
    // the second call must give the sum of the whole file, although both blocks hold the same
    // bytes.
    const uint32_t one = FirmwareChecksumBlock(0, reinterpret_cast<const uint8_t*>(twice.data()), 1024);
    EXPECT_EQ(FirmwareChecksumBlock(one, reinterpret_cast<const uint8_t*>(twice.data()), 1024), ReferenceSum(twice));
}

TEST(FirmwareChecksum, OnlyBareNamesInsideTheFirmwareFolder) {
    // A slash, a backslash or a colon could lead out of the firmware folder, so any of them
    // refuses the name, as do two dots alone and an empty name. Spaces, hyphens and a dot before
    // the extension are allowed.
    const struct {
        const char* Name;
        bool Bare;
    } cases[] = {{"fw.bin", true},     {"AB-104 v2.bin", true}, {"..\\x.bin", false}, {"../x.bin", false},
                 {"sub/x.bin", false}, {"C:x.bin", false},      {"..", false},        {"", false}};
    for (const auto& c : cases) EXPECT_EQ(c.Bare, IsBareFirmwareName(c.Name)) << c.Name;
}

TEST_F(Firmware, SearchMatchesTheQuotedModelIgnoringCase) {
    const std::string fw = FirmwareFile("ab.bin", "firmware of AB");
    Describe("", 2, Section(1, "\"ab-104\"", 2, 5, fw) + Section(2, "\"AB-1040\"", 2, 6, fw));
    // AB-104 is the beginning of AB-1040, and AB-10 of both. The quotation marks around the model
    // keep a shorter name from matching a longer one, so AB-10 finds nothing.
    for (const char* model : {"AB-104", "AB-1040", "AB-10"}) {
        SCOPED_TRACE(model);
        auto d = Searcher(model, 1, 0);
        TBiosUpdateState* ref = nullptr;
        const uint8_t found = d->FindFirmwareUpdate(ref);
        if (std::string(model) == "AB-10") {
            EXPECT_EQ(BIOS_STATE_NONE, found);
            EXPECT_EQ(nullptr, ref);
            continue;
        }
        ASSERT_EQ(BIOS_STATE_FOUND, found);
        // On success ref points at the global state, which now names this device as its holder;
        // the later steps go through ref.
        ASSERT_EQ(&gBiosUpdate, ref);
        EXPECT_EQ(d.get(), gBiosUpdate.Device.load());
        EXPECT_EQ(std::string(model) == "AB-104" ? 5 : 6, gBiosUpdate.SoftwareVerLo.load());
        EXPECT_EQ(folder.File("BIOS/ab.bin"), gBiosUpdate.FileName);
        EXPECT_EQ(model, gBiosUpdate.Model);
        EXPECT_DOUBLE_EQ(rtl::EncodeDate(2014, 3, 1), gBiosUpdate.SoftwareDate.load());
        // Releases the state, so that the next model's search does not meet one that is already
        // held.
        gBiosUpdate.Clear();
    }
}

TEST_F(Firmware, SectionsThatDoNotFitAreSkippedAndTheNextFileIsRead) {
    const std::string good = FirmwareFile("good.bin", "good firmware");
    // Lies one folder above BIOS. Its section gives the true size and sum, so the name alone is
    // the reason to refuse it.
    folder.WriteFile("outside.bin", "not firmware");
    const std::string outside =
        rtl::Format("FileName=..\\outside.bin\nFileSize=12\nFileCRC=%u\n", ReferenceSum("not firmware"));
    // The size of 13 is right, so this section can fail on the checksum alone.
    const std::string wrongCrc = "FileName=good.bin\nFileSize=13\nFileCRC=1\n";
    // No size and no checksum: the defaults (-1 and 0) must not pass as a match.
    const std::string noSize = "FileName=good.bin\n";
    Describe("", 7,
             Section(1, "\"M\"", 0, 0, good) +             // no version
                 Section(2, "\"M\"", 1, 1, good, "", 1) +  // no valid date (the default)
                 Section(3, "\"M\"", 1, 2, outside) + Section(4, "\"M\"", 1, 3, wrongCrc) +
                 Section(5, "\"M\"", 1, 4, noSize) + Section(6, "\"M\"", 1, 5, "FileName=missing.bin\n") +
                 Section(7, "\"M\"", 1, 6, "FileName=sub/good.bin\n"));
    auto d = Searcher("M", 1, 0);
    TBiosUpdateState* ref = nullptr;
    EXPECT_EQ(BIOS_STATE_NONE, d->FindFirmwareUpdate(ref));
    // A search that finds nothing must not leave the device as holder, or it would block the
    // others.
    EXPECT_EQ(nullptr, gBiosUpdate.Device.load());
    // The next description file in order ("-g" before "-b") holds one that fits.
    Describe("-b", 1, Section(1, "\"M\"", 3, 0, good));
    Describe("-g", 1, Section(1, "\"M\"", 2, 0, good));
    ASSERT_EQ(BIOS_STATE_FOUND, d->FindFirmwareUpdate(ref));
    // Version 2 and not 3: the first file with a fitting section ends the search, even when a
    // later file holds a newer version.
    EXPECT_EQ(2, gBiosUpdate.SoftwareVerHi.load());
    EXPECT_EQ(folder.File("BIOS/bios-g.inf"), gBiosUpdate.InfFile);
}

TEST_F(Firmware, AFirmwareThatNeedsAnotherFirstOffersThatOne) {
    const std::string fw = FirmwareFile("x.bin", "xx");
    Describe("", 3,
             Section(1, "\"M\"", 1, 5, fw) + Section(2, "\"M\"", 1, 6, fw) +
                 Section(3, "\"M\"", 2, 0, fw, "CanUpdateBIOS=1\n"));
    // CanUpdateBIOS=1 makes 1.5 the version needed before 2.0. A device at 1.5 has it and is
    // offered 2.0. One at 1.4 has not and is offered 1.5, not the 1.6 that lies between them.
    const struct {
        uint16_t Hi, Lo;
        int Offered;  // SoftwareVerLo of the offer
    } cases[] = {{1, 5, 0}, {1, 4, 5}};
    for (const auto& c : cases) {
        auto d = Searcher("M", c.Hi, c.Lo);
        TBiosUpdateState* ref = nullptr;
        ASSERT_EQ(BIOS_STATE_FOUND, d->FindFirmwareUpdate(ref));
        // Offered holds the low part alone: 0 stands for 2.0 and 5 for 1.5.
        EXPECT_EQ(c.Offered == 0 ? 2 : 1, gBiosUpdate.SoftwareVerHi.load());
        EXPECT_EQ(c.Offered, gBiosUpdate.SoftwareVerLo.load());
        gBiosUpdate.Clear();
    }
    // A section that names itself as the one to run first is visited once: the search ends.
    Describe("", 2,
             Section(1, "\"Q\"", 1, 9, fw, "CanUpdateBIOS=1\n") + Section(2, "\"Q\"", 2, 0, fw, "CanUpdateBIOS=2\n"));
    // At 1.0 the device meets neither requirement, and both sections point to themselves, so no
    // offer is left.
    auto q = Searcher("Q", 1, 0);
    TBiosUpdateState* ref = nullptr;
    EXPECT_EQ(BIOS_STATE_NONE, q->FindFirmwareUpdate(ref));
}

TEST_F(Firmware, AcceptanceByFamilyVersionAndDate) {
    const std::string fw = FirmwareFile("nvr.bin", "nvr firmware");
    TSimNetDeviceConfig c = Farm(TSimNetFamily::Dahua, 37777, "V2.23.0");
    auto dh = LogIn<TIPD_Dahua>(c);
    ASSERT_TRUE(dh->IsLoggedIn());
    ASSERT_EQ("NVR-04", dh->fModel);
    ASSERT_DOUBLE_EQ(2.23, dh->fSoftVersion);
    ASSERT_DOUBLE_EQ(rtl::EncodeDate(2013, 7, 21), dh->fSoftDate);
    // The device runs 2.23 built 2013-07-21: 2.2 lies below it, an older date is refused.
    const struct {
        int Lo, Date;
        bool Offered;
    } cases[] = {{23, 2014 * 65536 + 3 * 256 + 1, true},
                 {2, 2014 * 65536 + 3 * 256 + 1, false},
                 {30, 2013 * 65536 + 7 * 256 + 20, false},
                 {30, 2013 * 65536 + 7 * 256 + 21, true}};
    TBiosUpdateState* ref = nullptr;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Lo * 100000 + k.Date);
        Describe("", 1, Section(1, "\"NVR-04\"", 2, k.Lo, fw, "", k.Date));
        // 2 and 0 are BIOS_STATE_FOUND and BIOS_STATE_NONE.
        EXPECT_EQ(k.Offered ? 2 : 0, dh->FindFirmwareUpdate(ref));
        // ref is not reset between the cases, so the refused case after an accepted one also shows
        // that a search without a result sets it back to null.
        EXPECT_EQ(k.Offered, ref != nullptr);
        EXPECT_EQ(k.Offered ? dh.get() : nullptr, gBiosUpdate.Device.load());
        gBiosUpdate.Clear();
    }
    // Not logged in: nothing is offered.
    Describe("", 1, Section(1, "\"NVR-04\"", 2, 23, fw));
    // The section above fits this device, so the missing log-in is what withholds the offer.
    dh->Login(false);
    EXPECT_EQ(BIOS_STATE_NONE, dh->FindFirmwareUpdate(ref));
    // The second family is never offered firmware, and a state another device holds stays.
    TSimNetDeviceConfig h = Farm(TSimNetFamily::HikVision, 8000, "V2.0.0");
    auto hk = LogIn<TIPD_HikVision>(h);
    ASSERT_EQ("NVR-04", hk->fModel);
    // Model and version both fit the section, 2.0 being below 2.23, so the refusal comes from the
    // family.
    EXPECT_EQ(BIOS_STATE_NONE, hk->FindFirmwareUpdate(ref));
    // The plain searcher needs no log-in and takes the state, which the next search by hk must
    // leave as it is.
    auto holder = Searcher("NVR-04", 1, 0);
    ASSERT_EQ(BIOS_STATE_FOUND, holder->FindFirmwareUpdate(ref));
    EXPECT_EQ(BIOS_STATE_NONE, hk->FindFirmwareUpdate(ref));
    EXPECT_EQ(holder.get(), gBiosUpdate.Device.load());
    // Freeing the holder releases the state.
    holder.reset();
    EXPECT_EQ(nullptr, gBiosUpdate.Device.load());
}

TEST_F(Firmware, TheStepsOfTheStateMachine) {
    auto d = Searcher("M", 1, 0);
    // Set directly, without a search, so that each row can start in any state.
    TBiosUpdateState* ref = &gBiosUpdate;
    // Each row is one step from a prepared state. The last rows of UPLOADING and UPGRADING have
    // done equal to total, which ends the phase; one short of it, 99 of 100, stays.
    const struct {
        uint8_t State;
        uint32_t UploadTotal, UploadDone, UpgradeTotal, UpgradeDone;
        int32_t SubFile;
        int Answer;
    } cases[] = {
        {BIOS_STATE_NONE, 0, 0, 0, 0, 0, BIOS_STATE_NONE},
        {BIOS_STATE_FOUND, 5, 5, 0, 0, 0, BIOS_STATE_UPLOADING},
        {BIOS_STATE_UPLOADING, 0, 0, 0, 0, 0, BIOS_STATE_UPLOADING},
        {BIOS_STATE_UPLOADING, 100, 40, 0, 0, 0, BIOS_STATE_UPLOADING},
        {BIOS_STATE_UPLOADING, 100, 100, 0, 0, 0, BIOS_STATE_UPLOADED},
        {BIOS_STATE_UPLOADED, 0, 0, 0, 0, 0, BIOS_STATE_UPGRADING},
        {BIOS_STATE_UPGRADING, 0, 0, 100, 99, 0, BIOS_STATE_UPGRADING},
        {BIOS_STATE_UPGRADING, 0, 0, 100, 100, 0, BIOS_STATE_DONE},
        {BIOS_STATE_FAILED, 0, 0, 0, 0, 0, BIOS_STATE_NONE},
        {BIOS_STATE_DONE, 0, 0, 0, 0, 0, BIOS_STATE_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.State * 1000 + c.UploadDone);
        gBiosUpdate.Clear();
        // A step on a state held by another device throws, so the holder is set wherever an update
        // is running.
        gBiosUpdate.Device.store(c.State == BIOS_STATE_NONE ? nullptr : d.get());
        gBiosUpdate.State.store(c.State);
        // 777 differs from every other number in the table, so a total of 777 can only have been
        // copied from the file size.
        gBiosUpdate.FileSize.store(777);
        gBiosUpdate.UploadTotal.store(c.UploadTotal);
        gBiosUpdate.UploadDone.store(c.UploadDone);
        gBiosUpdate.UpgradeTotal.store(c.UpgradeTotal);
        gBiosUpdate.UpgradeDone.store(c.UpgradeDone);
        gBiosUpdate.SubFileBIOS.store(c.SubFile);
        EXPECT_EQ(c.Answer, d->FirmwareUpdateStep(ref));
        // The answer and the stored state agree in all these rows. They part when the start of an
        // upload is refused, as the first-family update below shows.
        EXPECT_EQ(c.Answer, gBiosUpdate.State.load());
        // The 5 of 5 left over in this row must be wiped, or the new upload would count as
        // complete at once.
        if (c.State == BIOS_STATE_FOUND) {
            EXPECT_EQ(0u, gBiosUpdate.UploadTotal.load());
        }
        // A total of 0 means that no progress has been reported. The file size is put in its
        // place, so 0 of 0 is not taken for a finished upload.
        if (c.State == BIOS_STATE_UPLOADING && c.UploadTotal == 0) {
            EXPECT_EQ(777u, gBiosUpdate.UploadTotal.load());
        }
        if (c.State == BIOS_STATE_UPLOADED) {
            EXPECT_EQ(777u, gBiosUpdate.UpgradeTotal.load());
        }
        // The step after a failure or a finish clears the state and frees it for another device.
        if (c.Answer == BIOS_STATE_NONE && c.State != BIOS_STATE_NONE) {
            EXPECT_EQ(nullptr, gBiosUpdate.Device.load());
        }
    }
    TBiosUpdateState* none = nullptr;
    EXPECT_EQ(BIOS_STATE_NONE, d->FirmwareUpdateStep(none));
    gBiosUpdate.Device.store(d.get());
    // The number in the message follows from this: BIOS_STATE_DONE is 7, and 2 more is 9.
    constexpr uint8_t kNoSuchState = BIOS_STATE_DONE + 2;
    gBiosUpdate.State.store(kNoSuchState);
    try {
        d->FirmwareUpdateStep(ref);
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ("Unknown BIOS update state 9", e.what());
    }
    // The state is still held by d, and one update at a time is the rule, so a step by another
    // device throws instead of answering.
    auto other = Searcher("M", 1, 0);
    gBiosUpdate.State.store(BIOS_STATE_UPLOADING);
    try {
        other->FirmwareUpdateStep(ref);
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ("Multi stream update BIOS exception", e.what());
    }
}

TEST_F(Firmware, TheNextFileIsTheSubSectionOfTheSameDescription) {
    const std::string fw = FirmwareFile("main.bin", "main part");
    const std::string sub = FirmwareFile("second.bin", "second part");
    // SubFileBIOS=1 names the section SUB001, which holds file lines but no version, date or model
    // of its own.
    Describe("", 1, Section(1, "\"M\"", 2, 0, fw, "SubFileBIOS=1\n") + "[SUB001]\n" + sub);
    auto d = Searcher("M", 1, 0);
    TBiosUpdateState* ref = nullptr;
    ASSERT_EQ(BIOS_STATE_FOUND, d->FindFirmwareUpdate(ref));
    EXPECT_EQ(1, gBiosUpdate.SubFileBIOS.load());
    // The upgrade of the first file is set to finished by hand. With a further file named, the
    // step answers NEXT_FILE where it would otherwise answer DONE.
    gBiosUpdate.State.store(BIOS_STATE_UPGRADING);
    gBiosUpdate.UpgradeTotal.store(10);
    gBiosUpdate.UpgradeDone.store(10);
    EXPECT_EQ(BIOS_STATE_NEXT_FILE, d->FirmwareUpdateStep(ref));
    // The next step finds SUB001 and starts its upload.
    EXPECT_EQ(BIOS_STATE_UPLOADING, d->FirmwareUpdateStep(ref));
    EXPECT_EQ(folder.File("BIOS/second.bin"), gBiosUpdate.FileName);
    // SUB001 names no further file, so the number falls back to 0, while the version stays that of
    // the main section.
    EXPECT_EQ(0, gBiosUpdate.SubFileBIOS.load());
    EXPECT_EQ(2, gBiosUpdate.SoftwareVerHi.load());
    // After it no further file: done.
    gBiosUpdate.State.store(BIOS_STATE_UPGRADING);
    gBiosUpdate.SubFileBIOS.store(1);  // names the file already sent
    EXPECT_EQ(BIOS_STATE_NEXT_FILE, d->FirmwareUpdateStep(ref));
    // SUB001 is found again, but its file has been sent, so the update ends instead of sending it
    // once more.
    EXPECT_EQ(BIOS_STATE_DONE, d->FirmwareUpdateStep(ref));
}

TEST_F(Firmware, TenMinutesWithoutProgressFail) {
    // Time moves only through Advance, so ten minutes pass without waiting.
    auto clock = std::make_shared<TManualClock>(rtl::EncodeDate(2024, 5, 1), 1000);
    SetClockSource(clock);
    auto d = Searcher("M", 1, 0);
    TBiosUpdateState* ref = &gBiosUpdate;
    gBiosUpdate.Device.store(d.get());
    gBiosUpdate.State.store(BIOS_STATE_UPLOADING);
    gBiosUpdate.UploadTotal.store(100);
    gBiosUpdate.UploadDone.store(10);
    // The first step with these counts starts the ten minutes.
    EXPECT_EQ(BIOS_STATE_UPLOADING, d->FirmwareUpdateStep(ref));
    clock->Advance(9 * 60 * 1000);
    EXPECT_EQ(BIOS_STATE_UPLOADING, d->FirmwareUpdateStep(ref));
    // Counted from the start, 18 minutes pass before the last check below; without the restart at
    // this change the update would have failed by then.
    gBiosUpdate.UploadDone.store(20);  // progress starts the ten minutes again
    EXPECT_EQ(BIOS_STATE_UPLOADING, d->FirmwareUpdateStep(ref));
    clock->Advance(9 * 60 * 1000);
    EXPECT_EQ(BIOS_STATE_UPLOADING, d->FirmwareUpdateStep(ref));
    // Now exactly ten minutes after the last progress, which is already enough to fail.
    clock->Advance(60 * 1000);
    EXPECT_EQ(BIOS_STATE_FAILED, d->FirmwareUpdateStep(ref));
    EXPECT_EQ(BIOS_STATE_NONE, d->FirmwareUpdateStep(ref));
    // The clock source is global; left in place, later tests would run on a clock that stands
    // still.
    SetClockSource(nullptr);
}

TEST_F(Firmware, ProgressCallbacksActOnlyForTheUpdatedDevice) {
    auto d = Searcher("M", 1, 0);
    // The callbacks get the device as an integer and compare it with the holder of the state
    // before they change anything.
    const intptr_t user = reinterpret_cast<intptr_t>(d.get());
    gBiosUpdate.Device.store(d.get());
    // The rows build on each other, with no clearing between them, so counts from earlier rows
    // stay in the expected values. A positive total reports the upload, and -1 the device's
    // writing in percent, so 40 reads as 40 of 100. With total 0, a sent of -1 is success and -2
    // failure.
    const struct {
        int32_t Total, Sent;
        uint8_t State;
        uint32_t UploadTotal, UploadDone, UpgradeTotal, UpgradeDone;
    } cases[] = {{1000, 400, 3, 1000, 400, 0, 0},
                 {1000, 1000, 4, 1000, 1000, 0, 0},
                 {-1, 40, 5, 1000, 1000, 100, 40},
                 {0, -1, 7, 1000, 1000, 100, 40},
                 {0, -2, 1, 1000, 1000, 100, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sent);
        BhUpgradeCallback(1, 0, c.Total, c.Sent, user);
        EXPECT_EQ(c.State, gBiosUpdate.State.load());
        EXPECT_EQ(c.UploadTotal, gBiosUpdate.UploadTotal.load());
        EXPECT_EQ(c.UploadDone, gBiosUpdate.UploadDone.load());
        EXPECT_EQ(c.UpgradeTotal, gBiosUpdate.UpgradeTotal.load());
        EXPECT_EQ(c.UpgradeDone, gBiosUpdate.UpgradeDone.load());
    }
    // In the first family's callback the total comes before the part done. It fills the upgrade
    // counts here and leaves the state alone.
    DhUpgradeCallback(5, 2000, 1500, user);
    EXPECT_EQ(2000u, gBiosUpdate.UpgradeTotal.load());
    EXPECT_EQ(1500u, gBiosUpdate.UpgradeDone.load());
    // Another user value changes nothing.
    BhUpgradeCallback(1, 0, 0, -1, user + 1);
    // Neither the pointer plus 1 nor 0 is the holder. Without the check, the -1 above would have
    // turned the failed state into done.
    DhUpgradeCallback(5, 9, 9, 0);
    EXPECT_EQ(BIOS_STATE_FAILED, gBiosUpdate.State.load());
    EXPECT_EQ(1500u, gBiosUpdate.UpgradeDone.load());
}

TEST_F(Firmware, AFirstFamilyUpdateOnTheFarm) {
    const std::string fw = FirmwareFile("nvr.bin", std::string(5000, 'n'));
    Describe("", 1, Section(1, "\"NVR-04\"", 2, 30, fw));
    TSimNetDeviceConfig c = Farm(TSimNetFamily::Dahua, 37777, "V2.23.0");
    // The plan tells the simulated device what to do with the upload: the version it reports
    // afterwards, the pace and whether it fails.
    netlib::TSimUpgradePlan plan;
    plan.Firmware = "V2.30.0";
    // Long pauses between reports: the device stops the upload as soon as it sees the last
    // part, while the library would still pause; the firmware it sent whole still counts.
    plan.StepMs = 100;
    SimNetUpgrade().SetPlan(c.Address, c.Port, plan);
    auto d = LogIn<TIPD_Dahua>(c);
    TBiosUpdateState* ref = nullptr;
    ASSERT_EQ(BIOS_STATE_FOUND, d->FindFirmwareUpdate(ref));
    // A refused start answers failed and keeps the state.
    SimNet().FailCall(TSimNetCallFault{TSimNetFamily::Dahua, "CLIENT_StartUpgradeEx", int32_t(0x80000002u), 1});
    // The fault holds for one start. As the state stays FOUND, the steps below can start again
    // without a new search.
    EXPECT_EQ(BIOS_STATE_FAILED, d->FirmwareUpdateStep(ref));
    EXPECT_EQ(BIOS_STATE_FOUND, gBiosUpdate.State.load());
    EXPECT_EQ((std::vector<int>{BIOS_STATE_UPLOADING, BIOS_STATE_UPLOADED, BIOS_STATE_UPGRADING, BIOS_STATE_DONE,
                                BIOS_STATE_NONE}),
              StepToEnd(*d, ref));
    EXPECT_EQ(1, SimNetUpgrade().Completed(c.Address, c.Port));
    // A finished update must also close its upgrade handle in the library.
    EXPECT_EQ(0, SimNetUpgrade().OpenCount());
    // The device object still holds the old version; it changes when the information is read
    // again.
    ASSERT_TRUE(d->ReadDeviceInfo());
    EXPECT_EQ(2, d->fSoftVerHi);
    // This family scales a low part below 100 up to three digits, so V2.30.0 reads as 300.
    EXPECT_EQ(300, d->fSoftVerLo);
}

TEST_F(Firmware, AThirdFamilyUpdateOnTheFarm) {
    const std::string fw = FirmwareFile("ipc.bin", std::string(3000, 'i'));
    Describe("", 1, Section(1, "\"GENERAL\"", 2, 700, fw));
    TSimNetDeviceConfig c = Farm(TSimNetFamily::Brimholt, 34567, "V2.621.0");
    netlib::TSimUpgradePlan plan;
    plan.Firmware = "V2.700.0";
    SimNetUpgrade().SetPlan(c.Address, c.Port, plan);
    auto d = LogIn<TIPD_Brimholt>(c);
    ASSERT_TRUE(d->IsLoggedIn());
    TBiosUpdateState* ref = nullptr;
    ASSERT_EQ(BIOS_STATE_FOUND, d->FindFirmwareUpdate(ref));
    // The upload, the device's writing, then the close of the upgrade log-in.
    const std::vector<int> answers = StepToEnd(*d, ref);
    // The states in between are left open, since they depend on when the callbacks arrive. The
    // size check guards the access to the last but one answer.
    ASSERT_GE(answers.size(), 3u);
    EXPECT_EQ(BIOS_STATE_UPLOADING, answers.front());
    EXPECT_EQ(BIOS_STATE_DONE, answers[answers.size() - 2]);
    EXPECT_EQ(BIOS_STATE_NONE, answers.back());
    // The update ends the log-in, so the new version can be read only after logging in again.
    EXPECT_FALSE(d->IsLoggedIn());
    EXPECT_EQ(1, SimNetUpgrade().Completed(c.Address, c.Port));
    d->Login(true);
    ASSERT_TRUE(d->IsLoggedIn());
    EXPECT_EQ(700, d->fSoftVerLo);
    // A device that fails the firmware ends failed, then with no update.
    plan.Fails = true;
    // Replaces the plan for the same device; its count of completed updates goes on.
    SimNetUpgrade().SetPlan(c.Address, c.Port, plan);
    // Above the 2.700 now installed, or the search would offer nothing.
    Describe("", 1, Section(1, "\"GENERAL\"", 2, 800, fw));
    ASSERT_EQ(BIOS_STATE_FOUND, d->FindFirmwareUpdate(ref));
    const std::vector<int> failed = StepToEnd(*d, ref);
    EXPECT_EQ(BIOS_STATE_NONE, failed.back());
    // A failed update must not pass through DONE on its way to NONE.
    EXPECT_EQ(failed.end(), std::find(failed.begin(), failed.end(), BIOS_STATE_DONE));
    d->Login(true);
    // The device keeps the firmware it had, and the count of completed updates stays at 1.
    EXPECT_EQ(700, d->fSoftVerLo);
    EXPECT_EQ(1, SimNetUpgrade().Completed(c.Address, c.Port));
}

}  // namespace
