// The skin face: which skin the skin manager paints the forms with, the skin's geometry of
// the main window (camera-area margins, command panel and button sizes) and its colours for
// the camera grid, time lines, schedule grids and the presentation dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/TTerMemRegistry.h"

// What a control is, as far as skinning is concerned.
enum class TSkinControlKind { Other, TreeView, PaintBox, StartWindow };

// The skin manager the forms are painted by (implemented in the user interface).
class ISkinManager {
public:
    virtual ~ISkinManager() = default;
    virtual std::string SkinFile() const = 0;
    virtual void SetSkinFile(const std::string& file) = 0;
    virtual bool Active() const = 0;
    virtual void SetActive(bool active) = 0;
    virtual void SetDialogID(int id) = 0;
    // The handler that decides whether a control is skinned.
    virtual void SetSkinControlHandler(std::function<bool(TSkinControlKind)> handler) = 0;
};

// The command panel as the layout sees it (implemented over the main window's panel).
class IPanelButton {
public:
    virtual ~IPanelButton() = default;
    virtual bool HasAction() const = 0;
    virtual bool ActionEnabled() const = 0;
    virtual std::string ActionCaption() const = 0;
    virtual std::string ActionHint() const = 0;
    virtual int Tag() const = 0;
    virtual int GlyphWidth() const = 0;  // 0 without a glyph
    virtual void SetVisible(bool v) = 0;
    virtual void SetHint(const std::string& hint) = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual void SetBounds(int left, int top, int width, int height) = 0;
};

class IPanelGroup {
public:
    virtual ~IPanelGroup() = default;
    virtual std::string Caption() const = 0;
    virtual int TabOrder() const = 0;
    virtual bool Visible() const = 0;
    virtual std::vector<IPanelButton*> Buttons() = 0;
    virtual int Width() const = 0;
    virtual void SetBounds(int left, int width, int height) = 0;
};

class ICommandPanel {
public:
    virtual ~ICommandPanel() = default;
    virtual bool HasCanvas() const = 0;
    virtual int TextWidth(const std::string& text) const = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual void SetSize(int width, int height) = 0;
    virtual std::vector<IPanelGroup*> Groups() = 0;
};

class TSkinFace {
public:
    TSkinFace(TTerMemRegistry& reg, ISkinManager* manager);
    ~TSkinFace();

    // Reads a skin's values and switches the skin manager to its file; an empty or unknown
    // name means the default skin.
    void LoadSkin(const std::string& name);
    // Lays out (apply) or only measures the command panel.
    void LayoutPanel(ICommandPanel* panel, bool captions, bool apply, int& width, int& height);
    // Sizes the command panel and lays it out, with captions when they fit.
    void FitPanel(ICommandPanel* panel);
    // The screen the panel is shown on: every size a skin gives is kept inside it.
    void SetScreenSize(int width, int height);
    // Whether the skin manager may paint a control.
    static bool SkinControl(TSkinControlKind kind);

    const std::vector<std::string>& SkinList() const { return fSkinList; }
    int DefaultIndex() const { return fDefault; }
    const std::string& LoadedSkin() const { return fLoaded; }

    TPoint MainPanelSize, MainPanelBtnS, MainPanelBtnP;
    TRect CamWindowSize;
    int32_t CamWindowPColor = 0, CamWindowBColor = 0, CamWindowBAColor = 0;
    int32_t PlayClrEvenLine = 0, PlayClrOddLine = 0, PlayClrText = 0;
    int32_t PlayClrRecCont = 0, PlayClrRecManual = 0, PlayClrRecMotion = 0, PlayClrRecAlarm = 0;

    // Called when a new skin file is activated (the start window repaints itself).
    std::function<void()> OnSkinChanged;

private:
    TTerMemRegistry& fReg;
    ISkinManager* fManager;
    void ClampToScreen();

    int fDefault = 0;
    int fScreenWidth = 7680, fScreenHeight = 4320;  // until the forms tell the screen
    std::string fLoaded;
    std::vector<std::string> fSkinList;
};
