/*
 * Reads the skin list and one skin's sizes and colours from the settings, passes the skin file to
 * the skin manager and arranges a command panel by those sizes. The constructor collects the names
 * from which LoadSkin later picks. LoadSkin and SetScreenSize both end their size changes with
 * ClampToScreen, so the layout works with values already limited to the screen. Neither calls the
 * layout itself: FitPanel applies the current sizes to a panel.
 */
#include "core/TSkinFace.h"

#include <algorithm>

#include "platform/os/ProgramFolder.h"
#include "platform/rtl/SysUtils.h"

TSkinFace::TSkinFace(TTerMemRegistry& reg, ISkinManager* manager) : fReg(reg), fManager(manager) {
    if (fManager) fManager->SetSkinControlHandler(&TSkinFace::SkinControl);
    if (fReg.SectionExists("Skins")) {
        fDefault = fReg.ReadInteger("Skins", "Default", 0);
        // The skins are the sections right below "\Skins", in settings order.
        for (const auto& s : fReg.ReadSections()) {
            // Requires at least one character after the six of "Skins\" and no further backslash:
            // "Skins\Blue" gives "Blue", while "Skins\Blue\Extra" is skipped.
            if (s.size() > 6 && rtl::SameText(s.substr(0, 6), "Skins\\") && s.find('\\', 6) == std::string::npos)
                fSkinList.push_back(s.substr(6));
        }
        // An empty list also ends with 0, which is then no valid index, so LoadSkin checks the
        // range again.
        if (fDefault < 0 || fDefault >= static_cast<int>(fSkinList.size())) fDefault = 0;
    }
}

TSkinFace::~TSkinFace() {
    // The manager is still called here, so it must outlive this object.
    if (fManager) fManager->SetSkinControlHandler(nullptr);
}

bool TSkinFace::SkinControl(TSkinControlKind kind) { return kind == TSkinControlKind::Other; }

// Matches the name without regard to case and falls back to the default skin. Without a skin, its
// section or its file name it returns before changing anything.
void TSkinFace::LoadSkin(const std::string& name) {
    std::string n;
    auto it = std::find_if(fSkinList.begin(), fSkinList.end(), [&](const std::string& s) { return rtl::SameText(s, name); });
    if (it != fSkinList.end()) n = *it;
    else if (fDefault >= 0 && fDefault < static_cast<int>(fSkinList.size())) n = fSkinList[static_cast<size_t>(fDefault)];
    const std::string section = "Skins\\" + n;
    if (n.empty() || !fReg.SectionExists(section)) return;
    const std::string fileName = fReg.ReadString(section, "FileName", "");
    if (fileName.empty()) return;
    const std::string file = os::ProgramPath("Skins\\" + fileName);
    // Reads into a temporary, so a failed read or an exception leaves the previous size in place.
    auto point = [&](const char* key, TPoint& p) {
        TPoint v;
        try {
            if (fReg.ReadPointData(section, key, v)) p = v;
        } catch (const rtl::Exception&) {
        }
    };
    point("MainPanelSize", MainPanelSize);
    point("MainPanelBtnS", MainPanelBtnS);
    point("MainPanelBtnP", MainPanelBtnP);
    try {
        TRect r;
        if (fReg.ReadRectData(section, "CamWindowSize", r)) CamWindowSize = r;
    } catch (const rtl::Exception&) {
    }
    ClampToScreen();
    // Unlike the sizes, a missing colour does not keep its previous value but becomes 0.
    auto colour = [&](const char* key, int32_t& c) { c = fReg.ReadInteger(section, key, 0); };
    colour("CamWindowPColor", CamWindowPColor);
    colour("CamWindowBColor", CamWindowBColor);
    colour("CamWindowBAColor", CamWindowBAColor);
    colour("PlayClrEvenLine", PlayClrEvenLine);
    colour("PlayClrOddLine", PlayClrOddLine);
    colour("PlayClrText", PlayClrText);
    colour("PlayClrRecCont", PlayClrRecCont);
    colour("PlayClrRecManual", PlayClrRecManual);
    colour("PlayClrRecMotion", PlayClrRecMotion);
    colour("PlayClrRecAlarm", PlayClrRecAlarm);
    // The manager is switched off while the file is exchanged. OnSkinChanged runs with the new
    // skin active, but fLoaded still holds the earlier name then.
    if (fManager && file != fManager->SkinFile()) {
        fManager->SetActive(false);
        fManager->SetSkinFile(file);
        fManager->SetActive(true);
        if (OnSkinChanged) OnSkinChanged();
        fManager->SetDialogID(1);
        fLoaded = n;
    }
}

void TSkinFace::SetScreenSize(int width, int height) {
    if (width <= 0 || height <= 0) return;
    fScreenWidth = width;
    fScreenHeight = height;
    ClampToScreen();
}

// A skin's sizes come from the settings file: a value beyond the screen (or negative) would
// push the panel's buttons, the Login button among them, out of reach and overflow the layout.
void TSkinFace::ClampToScreen() {
    // std::clamp requires lo <= hi; the max ensures this when a computed upper limit falls below
    // lo.
    auto clamp = [](int32_t& v, int lo, int hi) { v = std::clamp<int32_t>(v, lo, std::max(lo, hi)); };
    clamp(MainPanelSize.X, 0, fScreenWidth);
    clamp(MainPanelSize.Y, 0, fScreenHeight);
    // a group starts half the panel size plus a gap in: with a button it still ends on the screen
    clamp(MainPanelBtnS.X, 0, fScreenWidth / 4);
    // The order matters: panel height first, then button height, then the button's top within what
    // remains. With a panel height of 60 and a button height of 50, a top of 20 becomes 10.
    clamp(MainPanelBtnS.Y, 0, MainPanelSize.Y);
    clamp(MainPanelBtnP.X, 0, fScreenWidth / 4);
    clamp(MainPanelBtnP.Y, 0, MainPanelSize.Y - MainPanelBtnS.Y);
    clamp(CamWindowSize.Left, -fScreenWidth, fScreenWidth);
    clamp(CamWindowSize.Right, -fScreenWidth, fScreenWidth);
    clamp(CamWindowSize.Top, -fScreenHeight, fScreenHeight);
    clamp(CamWindowSize.Bottom, -fScreenHeight, fScreenHeight);
}

// With apply false this only measures: width is the sum of the group widths, and no button or
// group is changed. Both results are 0 for a null panel or one without a canvas.
void TSkinFace::LayoutPanel(ICommandPanel* panel, bool captions, bool apply, int& width, int& height) {
    width = 0;
    height = 0;
    if (!panel || !panel->HasCanvas()) return;
    std::vector<IPanelGroup*> groups = panel->Groups();
    for (IPanelGroup* g : groups) {
        height = std::max(height, panel->Height());
        // With MainPanelSize.X 20 and MainPanelBtnP.X 4 the first button starts at 14; if it is 86
        // wide, the next starts at 104.
        int x = MainPanelBtnP.X + MainPanelSize.X / 2;
        for (IPanelButton* b : g->Buttons()) {
            if (!b->HasAction() || !b->ActionEnabled()) {
                if (apply) b->SetVisible(false);
                continue;
            }
            std::string caption = captions && b->Tag() == 0 ? b->ActionCaption() : std::string();
            int w = captions ? panel->TextWidth(caption) + MainPanelBtnS.X : MainPanelBtnS.X;
            w += b->GlyphWidth();
            if (apply) {
                b->SetHint(b->ActionHint());
                b->SetCaption(caption);
                b->SetBounds(x, MainPanelBtnP.Y, w, MainPanelBtnS.Y);
                b->SetVisible(true);
            }
            x += w + MainPanelBtnP.X;
        }
        // The group's caption reserves the width of its longest text in zeros.
        std::string text = g->Caption();
        // A caption with a percent sign gets one more digit of room: "CPU %d" is measured as "000
        // 000".
        if (text.find('%') != std::string::npos) text += '0';
        for (auto& c : text)
            if (c != ' ') c = '0';
        int gw = x + panel->TextWidth(text) + MainPanelSize.X / 2;
        width += gw;
        if (apply) g->SetBounds(0, gw, MainPanelSize.Y);
    }
    if (!apply) return;
    // Groups with a tab order above 0 go to the right, highest first; the group of tab
    // order 0 takes what remains at the left.
    std::vector<IPanelGroup*> right;
    IPanelGroup* first = nullptr;
    for (IPanelGroup* g : groups) {
        if (!g->Visible()) continue;
        if (g->TabOrder() == 0) first = g;
        else right.push_back(g);
    }
    std::sort(right.begin(), right.end(), [](IPanelGroup* a, IPanelGroup* b) { return a->TabOrder() > b->TabOrder(); });
    int placed = 0;
    for (IPanelGroup* g : right) {
        int w = g->Width();
        // In a panel 1000 wide, groups of 200 and 150 start at 800 and 650. The lower limit of 0
        // keeps a group's left edge inside the panel when room runs out.
        int left = std::max(0, panel->Width() - w - placed);
        g->SetBounds(left, w, MainPanelSize.Y);
        placed += w;
    }
    if (first) {
        int w = first->Width();
        int room = panel->Width() - placed;
        // Widens the group to fill the gap but never cuts it below its measured width.
        if (w < room) w = room;
        first->SetBounds(0, w, MainPanelSize.Y);
    }
}

// The panel is sized first because group placement depends on its width. If the groups with
// captions need more than that, a second pass replaces the layout with one without button
// captions.
void TSkinFace::FitPanel(ICommandPanel* panel) {
    if (!panel) return;
    panel->SetSize(MainPanelSize.X, MainPanelSize.Y);
    int w, h;
    LayoutPanel(panel, true, true, w, h);
    if (w > panel->Width()) LayoutPanel(panel, false, true, w, h);
}
