// The device table's records: loading and saving "\IPDevices", the edit copy, record
// operations, default ports and the device lookup.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "IPTestSupport.h"
#include "common/SettingsStoreGuard.h"
#include "common/TestHelpers.h"
#include "core/TTerMemRegistry.h"
#include "ipdevices/SysNet_BHv3054_1.h"
#include "platform/rtl/Format.h"

namespace {

// Checks the device table against an ini file in a temporary folder. Section puts raw keys into
// the settings store, past the table, so that a test can leave out a key or a whole section. The
// tests then load, change and save through TIPDevice_List and look at its records, at the stored
// keys or at the text of the file. Reload opens the file again, so that a second table reads what
// the save left there. The lookup test works on live devices in the fixture's table instead of
// stored records.
class DeviceTable : public TIPFixture {
protected:
    void SetUp() override {
        TIPFixture::SetUp();
        fFolder.WriteFile("Ini/setup.ini", "");
        fStore.emplace(fFolder.File("Ini/setup.ini"));
    }
    void TearDown() override {
        // The store goes before the folder that holds its file: the folder is a member and
        // outlives TearDown.
        fStore.reset();
        TIPFixture::TearDown();
    }
    // The number is padded to three digits, so 3 gives "IPDev 003". User and password are not
    // written.
    void Section(int i, const std::string& name, bool withAutoLink = true, bool withType = true) {
        const std::string s = rtl::Format("IPDevices\\IPDev %.3d", i);
        gMemRegistry->WriteString(s, "Name", name);
        if (withType) gMemRegistry->WriteInteger(s, "Type", int32_t(TIPDeviceFamily::Brimholt));
        gMemRegistry->WriteString(s, "IPAddr", "10.0.0.1");
        gMemRegistry->WriteInteger(s, "Channel1x32", 0x0F);
        if (withAutoLink) gMemRegistry->WriteInteger(s, "ChAutoLink1x32", 0x05);
    }
    void Reload() { fStore->Open(fFolder.File("Ini/setup.ini")); }

    TTempProgramFolder fFolder;
    std::optional<TSettingsStoreGuard> fStore;
};

TEST_F(DeviceTable, LoadStopsAtTheFirstGapAndFillsDefaults) {
    Section(0, "A");
    Section(1, "B", false, false);
    // Number 2 is missing, so the load ends after "B" and "D" is not read.
    Section(3, "D");
    TIPDevice_List t;
    ASSERT_TRUE(t.LoadSave(true));
    ASSERT_EQ(2, t.RecordCount());
    EXPECT_EQ("A", t.GetRecord(0).Name);
    EXPECT_EQ(0x05u, t.GetRecord(0).ChAutoLink1x32);
    EXPECT_EQ(uint8_t(TIPDeviceFamily::Brimholt), t.GetRecord(0).Type);
    EXPECT_EQ(0x0Fu, t.GetRecord(1).ChAutoLink1x32);                  // no "ChAutoLink1x32": Channel1x32
    EXPECT_EQ(uint8_t(TIPDeviceFamily::Dahua), t.GetRecord(1).Type);  // no "Type": the first family
    TIPDevice_List empty;
    // Now the gap is at number 0: the load finds nothing and returns false, although section 1
    // still exists.
    gMemRegistry->EraseSection("IPDevices\\IPDev 000");
    EXPECT_FALSE(empty.LoadSave(true));
    EXPECT_EQ(0, empty.RecordCount());
}

TEST_F(DeviceTable, SaveScramblesAccountsAndErasesLeftovers) {
    for (int i = 0; i < 5; ++i) Section(i, rtl::Format("D%d", i));
    Section(7, "behind a gap");
    TIPDevice_List t;
    t.LoadSave(true);
    ASSERT_EQ(5, t.RecordCount());
    // The higher record goes first, so that the index 3 below still means "D3".
    t.DeleteRecord(4);
    t.DeleteRecord(3);
    TIPDeviceRecord r = t.GetRecord(0);
    r.User = "operator";
    r.Password = "pässwört";
    // Bits 0 and 31: the top bit makes the value negative as a signed 32-bit number, and it must
    // still come back unchanged.
    r.ChCtrlPTZ1x32 = 0x80000001u;
    r.EnSMDMain = true;
    t.SetRecord(0, r);
    TIPDeviceRecord e = t.GetRecord(1);
    e.User.clear();
    e.Password.clear();
    t.SetRecord(1, e);
    // A save returns false even when it has written records, so the result is no sign of failure.
    EXPECT_FALSE(t.LoadSave(false));
    const std::string text = fFolder.ReadFile("Ini/setup.ini");
    EXPECT_EQ(std::string::npos, text.find("operator"));
    EXPECT_EQ(std::string::npos, text.find("pässwört"));
    // Three records remain, so sections 3 and 4 must go, or the next load would run on into them.
    // Section 7 was never loaded and goes too.
    EXPECT_FALSE(gMemRegistry->SectionExists("IPDevices\\IPDev 003"));
    EXPECT_FALSE(gMemRegistry->SectionExists("IPDevices\\IPDev 004"));
    EXPECT_FALSE(gMemRegistry->SectionExists("IPDevices\\IPDev 007"));
    const std::string first = gMemRegistry->ReadString("IPDevices\\IPDev 000", "Password", "");
    t.LoadSave(false);
    EXPECT_NE(first, gMemRegistry->ReadString("IPDevices\\IPDev 000", "Password", ""));  // new at each save
    Reload();
    TIPDevice_List back;
    ASSERT_TRUE(back.LoadSave(true));
    ASSERT_EQ(3, back.RecordCount());
    EXPECT_EQ(r, back.GetRecord(0));
    EXPECT_EQ("", back.GetRecord(1).User);
    EXPECT_EQ("", back.GetRecord(1).Password);
    // The default "x" would show a missing key, so the key exists and holds an empty text, not a
    // scrambled one.
    EXPECT_EQ("", gMemRegistry->ReadString("IPDevices\\IPDev 001", "Password", "x"));  // empty stays empty
}

TEST_F(DeviceTable, LongTextsAreCutAtACharacterBoundary) {
    TIPDevice_List t;
    t.AddRecord();
    TIPDeviceRecord r;
    r.Name = std::string(31, 'n') + "ж";  // 33 bytes: the two-byte letter does not fit
    r.Password = std::string(40, 'p');
    t.SetRecord(0, r);
    t.LoadSave(false);
    Reload();
    TIPDevice_List back;
    back.LoadSave(true);
    EXPECT_EQ(std::string(31, 'n'), back.GetRecord(0).Name);
    // One-byte letters fill the limit of 32 bytes exactly.
    EXPECT_EQ(std::string(32, 'p'), back.GetRecord(0).Password);
}

TEST_F(DeviceTable, EditCopyAndRecordOperations) {
    Section(0, "A");
    TIPDevice_List t;
    t.LoadSave(true);
    EXPECT_FALSE(t.IsModified());
    t.BeginEdit(true);
    EXPECT_FALSE(t.IsModified());
    TIPDeviceRecord r = t.GetRecord(0);
    r.Name = "Changed";
    t.SetRecord(0, r);
    EXPECT_TRUE(t.IsModified());
    r.Name = "A";
    t.SetRecord(0, r);
    // The comparison is by content: setting the old name again makes the table unmodified, though
    // SetRecord ran twice.
    EXPECT_FALSE(t.IsModified());
    r.DTimeAutoSync = 30;  // any field counts
    t.SetRecord(0, r);
    EXPECT_TRUE(t.IsModified());
    t.BeginEdit(false);
    EXPECT_FALSE(t.IsModified());
    EXPECT_EQ(0, t.GetRecord(0).DTimeAutoSync);  // dropped
    // An index past the end reads as a default record, while deleting there is refused.
    EXPECT_EQ(TIPDeviceRecord{}, t.GetRecord(5));
    EXPECT_FALSE(t.DeleteRecord(5));
    EXPECT_FALSE(t.DeleteRecord(-1));
    while (t.CanAddRecord()) t.AddRecord();
    EXPECT_EQ(255, t.RecordCount());
    // A full table answers -1 instead of an index. After one deletion 254 records remain, so the
    // next one added gets index 254.
    EXPECT_EQ(-1, t.AddRecord());
    EXPECT_TRUE(t.DeleteRecord(0));
    EXPECT_EQ(254, t.AddRecord());
}

TEST_F(DeviceTable, DefaultPortsAndTypeNames) {
    EXPECT_EQ(37777, TIPDevice_List::DefaultPort(1));
    EXPECT_EQ(8000, TIPDevice_List::DefaultPort(2));
    EXPECT_EQ(34567, TIPDevice_List::DefaultPort(3));
    EXPECT_EQ(0, TIPDevice_List::DefaultPort(9));
}

TEST_F(DeviceTable, FindDeviceByItsCriteria) {
    TTestIPDevice* a = AddDevice(BhFamily(), "10.0.0.1", 34567, 1);
    TTestIPDevice* b = AddDevice(BhFamily(), "10.0.0.2", 34567, 2);
    a->fRecord.User = "Admin";
    a->fRecord.Password = "Secret";
    b->fRecord.User = "admin";
    b->fRecord.Password = "secret";
    TIPD_Abstract* found = nullptr;
    EXPECT_FALSE(fTable->FindDevice(nullptr, nullptr, found, 0, nullptr));
    // A null text or a family number of 0 leaves that criterion out; with nothing given at all,
    // the search above fails.
    EXPECT_TRUE(fTable->FindDevice("10.0.0.2", nullptr, found, 0, nullptr));
    EXPECT_EQ(b, found);
    // Both users match "ADMIN", so only the password tells the two devices apart.
    EXPECT_TRUE(fTable->FindDevice(nullptr, "ADMIN", found, 3, "secret"));  // user ignoring case
    EXPECT_EQ(b, found);                                                    // the password exactly
    EXPECT_TRUE(fTable->FindDevice(nullptr, nullptr, found, 0, "Secret"));
    EXPECT_EQ(a, found);
    EXPECT_FALSE(fTable->FindDevice(nullptr, nullptr, found, 0, "SECRET"));
    // A failed search clears the pointer, which still held the first device.
    EXPECT_EQ(nullptr, found);
    // The address fits, but the device is of family 3, not 1.
    EXPECT_FALSE(fTable->FindDevice("10.0.0.1", nullptr, found, 1, nullptr));
}

}  // namespace
