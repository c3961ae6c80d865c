/*
 * Loads station settings from an ini file into a TSystemParam, stores changed records back, and
 * writes, reads and deletes an auto-start entry. Each settings test has a Fixture write its ini
 * text to a temporary folder, opens a TTerMemRegistry on that file and hands it to
 * LoadSystemParams. Loading also adds sections to the registry, so a file comparison needs a flush
 * first. Stored values are checked through a second registry, which can only know what reached the
 * disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/TestHelpers.h"
#include "core/TTerMemRegistry.h"
#include "engine/TSystemParam.h"
#include "platform/os/AutoStart.h"

namespace {

// A rectangle is 32 hex digits: four 32-bit numbers, low byte first. 80070000 is 0x0780, so 1920.
const char* kGoodIni =
    "[System]\r\nLanguage=ENG\r\nOnExitAction=2\r\n\r\n"
    "[Display]\r\nViewRect=00000000000000008007000038040000\r\n"
    "SearchRect=0A000000140000001E00000028000000\r\n\r\n"
    "[DataBase]\r\nDiskList=dc\r\nDiskActive=d\r\nDiskRemaindSpace=100,0\r\n\r\n";

struct Fixture {
    TTempProgramFolder folder;
    std::string file;
    // folder must stay declared above file: members are initialised in that order, and file takes
    // its path from folder.
    explicit Fixture(const std::string& ini) : file(folder.File("Ini/setup.ini")) { folder.WriteFile("Ini/setup.ini", ini); }
};

// A fixed time in days keeps time-based defaults exact; 1.0/24 of it is one hour.
const rtl::TDateTime kNow = 46000.5;

}  // namespace

TEST(SystemParam, LoadsWithDefaultsAndNormalisedDisks) {
    Fixture f(kGoodIni);
    TTerMemRegistry reg(f.file, false);
    TSystemParam p;
    ASSERT_TRUE(LoadSystemParams(reg, p, kNow));
    EXPECT_EQ("ENG", p.Language);
    EXPECT_EQ(TShutdownMode::PowerOff, p.OnExitAction);
    EXPECT_EQ((TRect{0, 0, 1920, 1080}), p.ViewRect);
    EXPECT_EQ((TRect{10, 20, 30, 40}), p.SearchRect);
    EXPECT_TRUE(p.ShowChIcon);        // missing key in an existing section: its default
    EXPECT_EQ(-1, p.UseIPMnSmtVal);
    EXPECT_EQ(0, p.ReConntectTime);   // no "\IPDevices": left as it was, not 5
    EXPECT_EQ("DC", p.DiskList);
    EXPECT_EQ('D', p.DiskActive);
    EXPECT_EQ(24, p.ValDelay);        // a new "\IPDeviceCheck" reads its defaults
    EXPECT_EQ(5, p.Presentation.SwTime);
    // The ini has no [Presentation], so the times default to the hour ending one day before kNow:
    // about 45999.4583 to 45999.5.
    EXPECT_DOUBLE_EQ(kNow - 1 - 1.0 / 24, p.Presentation.PbTimmB);
    EXPECT_DOUBLE_EQ(kNow - 1, p.Presentation.PbTimeE);
}

TEST(SystemParam, ShortViewRectFailsButStillSavesNewSections) {
    // ViewRect has 16 digits, half of what a rectangle needs, while SearchRect is complete, so
    // just one name is reported.
    Fixture f("[System]\r\n\r\n[Display]\r\nViewRect=0000000000000000\r\nSearchRect=00000000000000000000000000000000\r\n");
    {
        // The inner block destroys the registry before the file is read back below.
        TTerMemRegistry reg(f.file, false);
        TSystemParam p;
        std::vector<std::string> missing;
        EXPECT_FALSE(LoadSystemParams(reg, p, kNow, &missing));
        ASSERT_EQ(1u, missing.size());
        EXPECT_EQ("[\\Display] ViewRect", missing[0]);
    }
    std::string saved = ReadWholeFile(f.file);
    EXPECT_NE(std::string::npos, saved.find("[IPDeviceCheck]"));
    EXPECT_NE(std::string::npos, saved.find("[Presentation]"));
}

TEST(SystemParam, MissingSectionsAreNamed) {
    Fixture f("[Other]\r\nx=1\r\n");
    TTerMemRegistry reg(f.file, false);
    TSystemParam p;
    std::vector<std::string> missing;
    EXPECT_FALSE(LoadSystemParams(reg, p, kNow, &missing));
    // [Display] is absent too but not listed: loading stops at the first missing section.
    EXPECT_EQ((std::vector<std::string>{"[\\System]"}), missing);
}

TEST(SystemParam, SetParamsWritesOnlyWhatChanged) {
    Fixture f(kGoodIni);
    TTerMemRegistry reg(f.file, false);
    TSystemParam cur;
    ASSERT_TRUE(LoadSystemParams(reg, cur, kNow));
    // Loading added default sections in memory. They are flushed before the baseline is read, so
    // that they don't count as a change made by the store.
    reg.UpdateFile();
    const std::string before = ReadWholeFile(f.file);

    int reconnect = -1;
    TSetParamsHooks hooks;
    hooks.ReconnectTimeChanged = [&](int32_t v) { reconnect = v; };
    TSystemParam same = cur;
    StoreSystemParams(reg, cur, same, hooks);
    EXPECT_EQ(before, ReadWholeFile(f.file));  // equal record: the file is not touched
    EXPECT_EQ(-1, reconnect);

    TSystemParam next = cur;
    next.DiskRemaindSpace = "536870912, 0";
    next.RealtimePhoto = "/tmp/snap";  // "\WorkPath" does not exist yet: it is made
    next.ReConntectTime = 9;
    StoreSystemParams(reg, cur, next, hooks);
    EXPECT_EQ(9, reconnect);
    // The store drops the blank after the comma and brings cur up to date with what was written.
    EXPECT_EQ("536870912,0", cur.DiskRemaindSpace);
    TTerMemRegistry again(f.file, false);
    EXPECT_EQ("536870912,0", again.ReadString("DataBase", "DiskRemaindSpace", ""));
    EXPECT_EQ("/tmp/snap", again.ReadString("WorkPath", "RealtimePhoto", ""));
    EXPECT_EQ(9, again.ReadInteger("IPDevices", "ReConntectTime", 0));
    // Unchanged values were not written: keys absent before are still absent.
    EXPECT_FALSE(again.ValueExists("Display", "Overlay"));
    EXPECT_FALSE(again.ValueExists("System", "AutoRun"));
}

TEST(AutoStart, EntryHoldsTheCommandLineAndIsRemoved) {
    TTempProgramFolder folder;
    // The folder setting outlives the test object, so it is set again at the end.
    os::SetAutoStartFolder(folder.File("autostart"));
    // Each argument tries one quoting case: a blank, a plain word, an equals sign, a percent sign
    // that gets doubled, and a quote with a dollar sign.
    std::vector<std::string> cmd{"/opt/my station/tervolanix", "-net", "-DSP=PLE", "100%", "a\"b$c"};
    ASSERT_TRUE(os::AutoStartWrite(cmd));
    EXPECT_EQ(cmd, os::AutoStartRead());
    std::string text = ReadWholeFile(os::AutoStartFile());
    EXPECT_NE(std::string::npos, text.find("Exec=\"/opt/my station/tervolanix\" -net \"-DSP=PLE\" 100%%"));
    EXPECT_TRUE(os::AutoStartDelete());
    EXPECT_FALSE(std::filesystem::exists(os::AutoStartFile()));
    EXPECT_TRUE(os::AutoStartRead().empty());
    os::SetAutoStartFolder("");
}
