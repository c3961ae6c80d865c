// The files the station writes for itself are for its own user only.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/TestHelpers.h"
#include "core/TTrace.h"
#include "platform/rtl/TMemIniFile.h"

namespace {

int ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

}  // namespace

// Each file is written once new and once over an older copy that every user could read.
TEST(FileModes, TraceAndSavedSettingsAreOnlyForTheStationsUser) {
    for (bool existed : {false, true}) {
        TTempProgramFolder folder;
        const std::string trace = folder.File("$trace$.$$$");
        const std::string ini = folder.File("Ini/SDKConfig.ini");
        if (existed) {
            folder.WriteFile("$trace$.$$$", "old");
            folder.WriteFile("Ini/SDKConfig.ini", "[Old]\r\n");
            ASSERT_EQ(::chmod(trace.c_str(), 0644), 0);
            ASSERT_EQ(::chmod(ini.c_str(), 0666), 0);
        } else {
            folder.WriteFile("Ini/.keep", "");
        }
        SetGlobalTrace(std::make_unique<TTrace>(true, 5));
        EXPECT_TRUE(TraceLine(5, "written"));
        SetGlobalTrace(nullptr);
        EXPECT_EQ(ModeOf(trace), 0600) << existed;
        rtl::TMemIniFile cfg(ini);
        cfg.WriteString("S", "v", "1");
        EXPECT_TRUE(cfg.UpdateFile());
        EXPECT_EQ(ModeOf(ini), 0600) << existed;
        EXPECT_NE(folder.ReadFile("Ini/SDKConfig.ini").find("[S]\r\nv=1"), std::string::npos);
    }
}
