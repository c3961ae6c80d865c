/*
 * Drives TSkinFace from settings written to a temporary setup.ini and checks the skin values it
 * loads and the panel layout it computes. A fake skin manager keeps the file, dialog id and
 * handler it is handed and counts activations; fake panel, group and button objects keep the
 * bounds, captions and visibility that FitPanel gives them. The first test loads skins through the
 * manager, the second lays out a panel from sizes set by hand with no manager, and the third sends
 * extreme stored sizes through LoadSkin into FitPanel.
 */
#include <gtest/gtest.h>

#include <memory>

#include "common/TestHelpers.h"
#include "core/TSkinFace.h"

namespace {

class TFakeSkinManager : public ISkinManager {
public:
    std::string file;
    bool active = false;
    int restarts = 0, dialogId = 0;
    std::function<bool(TSkinControlKind)> handler;
    std::string SkinFile() const override { return file; }
    void SetSkinFile(const std::string& f) override { file = f; }
    bool Active() const override { return active; }
    void SetActive(bool a) override {
        // Counts only the step from inactive to active. The count can go from 1 to 2 only if the
        // caller switched the manager off in between, so it shows a real restart and not a
        // repeated SetActive(true).
        if (a && !active) ++restarts;
        active = a;
    }
    void SetDialogID(int id) override { dialogId = id; }
    void SetSkinControlHandler(std::function<bool(TSkinControlKind)> h) override { handler = std::move(h); }
};

// Default=5 lies outside the indexes 0 to 2. MainPanelSize is hex text of two 32-bit numbers, low
// byte first: 2C010000 is 0x12C = 300 and 3C000000 is 60. Only Blue has that key, so loading Dark
// shows what happens to a missing value.
const char* kSkins =
    "[Skins]\r\nDefault=5\r\n"
    "[Skins\\Blue]\r\nFileName=blue.qss\r\nMainPanelSize=2C0100003C000000\r\nCamWindowPColor=255\r\n"
    "[Skins\\Dark]\r\nFileName=dark.qss\r\nCamWindowPColor=16711680\r\n"
    "[Skins\\Empty]\r\nFileName=\r\n";

// left and width start at -1, so a button that was never placed differs from one placed at 0.
// SetBounds drops top and height; vertical placement is not observed here.
struct FakeButton : IPanelButton {
    bool action = true, enabled = true;
    int tag = 0, glyph = 0;
    std::string caption = "Play", shown;
    bool visible = true;
    int left = -1, width = -1;
    bool HasAction() const override { return action; }
    bool ActionEnabled() const override { return enabled; }
    std::string ActionCaption() const override { return caption; }
    std::string ActionHint() const override { return "hint"; }
    int Tag() const override { return tag; }
    int GlyphWidth() const override { return glyph; }
    void SetVisible(bool v) override { visible = v; }
    void SetHint(const std::string&) override {}
    void SetCaption(const std::string& c) override { shown = c; }
    void SetBounds(int l, int, int w, int) override {
        left = l;
        width = w;
    }
};

struct FakeGroup : IPanelGroup {
    std::string caption;
    int tab = 0, left = -1, width = 0;
    std::vector<std::unique_ptr<FakeButton>> buttons;
    std::string Caption() const override { return caption; }
    int TabOrder() const override { return tab; }
    bool Visible() const override { return true; }
    // The group keeps ownership. The raw pointers stay valid only while the buttons vector holds
    // the objects.
    std::vector<IPanelButton*> Buttons() override {
        std::vector<IPanelButton*> r;
        for (auto& b : buttons) r.push_back(b.get());
        return r;
    }
    int Width() const override { return width; }
    void SetBounds(int l, int w, int) override {
        left = l;
        width = w;
    }
};

struct FakePanel : ICommandPanel {
    int width = 0, height = 0;
    std::vector<std::unique_ptr<FakeGroup>> groups;
    bool HasCanvas() const override { return true; }
    // Ten units per character keep the expected widths easy to work out: "Play" is 40 and "00:00"
    // is 50.
    int TextWidth(const std::string& t) const override { return static_cast<int>(t.size()) * 10; }
    int Width() const override { return width; }
    int Height() const override { return height; }
    void SetSize(int w, int h) override {
        width = w;
        height = h;
    }
    std::vector<IPanelGroup*> Groups() override {
        std::vector<IPanelGroup*> r;
        for (auto& g : groups) r.push_back(g.get());
        return r;
    }
};

}  // namespace

TEST(SkinFace, DefaultIndexCaseAndNoRestartOfTheActiveSkin) {
    TTempProgramFolder folder;
    folder.WriteFile("Ini/setup.ini", kSkins);
    TTerMemRegistry reg(folder.File("Ini/setup.ini"), false);
    TFakeSkinManager mgr;
    TSkinFace face(reg, &mgr);
    EXPECT_EQ((std::vector<std::string>{"Blue", "Dark", "Empty"}), face.SkinList());
    EXPECT_EQ(0, face.DefaultIndex());  // 5 is not an index of three skins
    // The handler has to be in place before the first LoadSkin, so it is tested while no skin is
    // loaded.
    ASSERT_TRUE(mgr.handler);
    EXPECT_FALSE(mgr.handler(TSkinControlKind::PaintBox));
    EXPECT_FALSE(mgr.handler(TSkinControlKind::StartWindow));
    EXPECT_TRUE(mgr.handler(TSkinControlKind::Other));

    // An empty name asks for the default skin, which is index 0, Blue, because the stored 5 was
    // rejected.
    face.LoadSkin("");
    EXPECT_EQ("Blue", face.LoadedSkin());
    // Only the tail of the path is compared, since the folder in front of it is temporary.
    EXPECT_NE(std::string::npos, mgr.file.find("/Skins/blue.qss"));
    EXPECT_EQ(300, face.MainPanelSize.X);
    EXPECT_EQ(255, face.CamWindowPColor);
    EXPECT_EQ(1, mgr.restarts);
    EXPECT_EQ(1, mgr.dialogId);

    // The lookup ignores case, but LoadedSkin gives the name as its section spells it.
    face.LoadSkin("dARK");
    EXPECT_EQ("Dark", face.LoadedSkin());
    EXPECT_EQ(16711680, face.CamWindowPColor);
    EXPECT_EQ(300, face.MainPanelSize.X);  // missing in this skin: kept
    EXPECT_EQ(2, mgr.restarts);
    face.LoadSkin("Dark");  // already active: values reread, manager not restarted
    EXPECT_EQ(2, mgr.restarts);
    face.LoadSkin("Empty");  // no file name: not loaded
    EXPECT_EQ("Dark", face.LoadedSkin());
}

TEST(SkinFace, PanelLayoutFallsBackToGlyphsAndClosesUpHiddenButtons) {
    TTempProgramFolder folder;
    folder.WriteFile("Ini/setup.ini", "[Skins]\r\n");
    TTerMemRegistry reg(folder.File("Ini/setup.ini"), false);
    TSkinFace face(reg, nullptr);
    face.MainPanelSize = {200, 40};
    face.MainPanelBtnS = {20, 30};
    face.MainPanelBtnP = {2, 5};
    FakePanel panel;
    auto act = std::make_unique<FakeGroup>();
    for (int i = 0; i < 3; ++i) act->buttons.push_back(std::make_unique<FakeButton>());
    act->buttons[1]->enabled = false;  // hidden; the next button closes up
    act->buttons[2]->tag = -1;         // a division button: never a caption
    auto clock = std::make_unique<FakeGroup>();
    clock->tab = 1;
    clock->caption = "00:00";
    panel.groups.push_back(std::move(act));
    panel.groups.push_back(std::move(clock));
    face.FitPanel(&panel);
    FakeGroup& g = *panel.groups[0];
    // With captions the first group alone is 2+100 + (40+20+2) + (20+2) + 0 + 100 wide:
    // more than 200, so the layout is redone without captions.
    EXPECT_EQ("", g.buttons[0]->shown);
    EXPECT_FALSE(g.buttons[1]->visible);
    // Button 0 starts at 2 + 100 = 102. The hidden button takes no room, so button 2 follows at
    // 102 + 20 + 2 = 124 and not another 22 further right.
    EXPECT_EQ(102, g.buttons[0]->left);
    EXPECT_EQ(102 + 20 + 2, g.buttons[2]->left);
    EXPECT_EQ("", g.buttons[2]->shown);
    // The clock group goes to the right, the action group takes what remains.
    FakeGroup& c = *panel.groups[1];
    // 50 is the width of "00:00". The sum of 252 exceeds the panel's 200, so aligning the group to
    // the right would start it at -52; it is held at 0 instead.
    EXPECT_EQ(102 + 50 + 100, c.width);
    EXPECT_EQ(0, c.left);  // never left of 0
    EXPECT_EQ(0, g.left);
}

// Sizes beyond the screen (the largest numbers the settings can hold, negative ones) are kept
// inside the screen, the layout does not overflow, and the panel's button stays on the panel.
TEST(SkinFace, SizesBeyondTheScreenAreClampedAndTheButtonStaysReachable) {
    // Each text is a pair of 32-bit numbers, low byte first: 2147483647 twice, -2147483648 twice
    // and -1 twice. CamWindowSize takes four numbers, so the text is written twice for it.
    const char* values[] = {"FFFFFF7FFFFFFF7F", "0000008000000080", "FFFFFFFFFFFFFFFF"};
    for (const char* v : values) {
        TTempProgramFolder folder;
        folder.WriteFile("Ini/setup.ini", std::string("[Skins]\r\n[Skins\\Big]\r\nFileName=big.qss\r\nMainPanelSize=") +
                                              v + "\r\nMainPanelBtnS=" + v + "\r\nMainPanelBtnP=" + v +
                                              "\r\nCamWindowSize=" + v + v + "\r\n");
        TTerMemRegistry reg(folder.File("Ini/setup.ini"), false);
        TSkinFace face(reg, nullptr);
        // The limits are given before the skin is loaded, as the checks below expect the loaded
        // values to fit 1920 by 1080 before FitPanel runs.
        face.SetScreenSize(1920, 1080);
        face.LoadSkin("Big");
        for (int32_t x : {face.MainPanelSize.X, face.MainPanelBtnS.X, face.MainPanelBtnP.X}) {
            EXPECT_GE(x, 0) << v;
            EXPECT_LE(x, 1920) << v;
        }
        // The sum is tested because an offset and a height that each fit could still push the
        // button below the panel's edge.
        EXPECT_LE(face.MainPanelBtnP.Y + face.MainPanelBtnS.Y, face.MainPanelSize.Y) << v;
        EXPECT_LE(face.MainPanelSize.Y, 1080) << v;
        // Window coordinates may be negative, so the magnitude is what must stay within the
        // screen.
        for (int32_t c : {face.CamWindowSize.Left, face.CamWindowSize.Right}) EXPECT_LE(std::abs(c), 1920) << v;
        for (int32_t c : {face.CamWindowSize.Top, face.CamWindowSize.Bottom}) EXPECT_LE(std::abs(c), 1080) << v;

        FakePanel panel;
        auto group = std::make_unique<FakeGroup>();
        group->caption = "Login";
        group->buttons.push_back(std::make_unique<FakeButton>());
        panel.groups.push_back(std::move(group));
        face.FitPanel(&panel);
        const FakeButton& login = *panel.groups[0]->buttons[0];
        EXPECT_TRUE(login.visible) << v;
        EXPECT_GE(login.left, 0) << v;
        // panel.width starts at 0 and changes only through SetSize, so the button is compared with
        // the size FitPanel itself gave the panel.
        EXPECT_LE(login.left + login.width, panel.width) << v;
    }
}
