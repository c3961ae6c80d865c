// The station's end when its settings lack what it needs: a message names the settings file
// and the missing values, and the message loop ends with a non-zero exit code.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "common/CoreObjectGuards.h"
#include "common/TestHelpers.h"
#include "core/TInterface.h"
#include "core/TTerMemRegistry.h"
#include "engine/TSystem.h"
#include "ui/StationRun.h"

namespace {

struct TRecordedBox : TMessageBoxView {
    std::string Caption() const override { return "Error"; }
    void SetCaption(const std::string&) override {}
    void Repaint() override {}
    void CloseWithResult(int) override {}
    int ShowModal() override { return mrOk; }
};

TEST(StationSettings, MissingValuesAreNamedAndTheLoopEndsWithOne) {
    TTempProgramFolder folder(true);
    folder.WriteFile("Ini/setup.ini", "[System]\r\n\r\n[Display]\r\nViewRect=0000000000000000\r\n");
    CreateMemRegistry(folder.File("Ini/setup.ini"));
    TInterfaceGuard langGuard("ENG");
    std::vector<TMessageBoxSpec> shown;
    SetMessageBoxFactory([&](const TMessageBoxSpec& s) {
        shown.push_back(s);
        return std::make_unique<TRecordedBox>();
    });
    {
        auto sys = CreateStationSystem();
        EXPECT_FALSE(sys->Loaded());
        EXPECT_EQ(sys.get(), gSystem);
        QTimer guard;  // the loop must end by itself
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(10000);
        EXPECT_EQ(1, QApplication::exec());
    }
    EXPECT_EQ(nullptr, gSystem);
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(TMsgDlgType::mtError, shown[0].type);
    EXPECT_NE(std::string::npos, shown[0].text.find(folder.File("Ini/setup.ini")));
    EXPECT_NE(std::string::npos, shown[0].text.find("[\\Display] ViewRect"));
    EXPECT_NE(std::string::npos, shown[0].text.find("[\\Display] SearchRect"));
    SetMessageBoxFactory(nullptr);
    langGuard.Free();
    FreeMemRegistry();
}

}  // namespace
