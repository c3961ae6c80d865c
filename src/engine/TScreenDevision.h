// TScreenDevision: the screen layouts of the station ("\ScreenFormats" and "\Screens" of the
// settings), the layout shown in the main window's camera area, the mapping between its cells
// and the channel list, the camera grid's geometry and painting, and mouse hit testing.
//
// Everything runs on the main thread. The camera area is an ICamPaintBox (the main window
// implements it over its paint box; TImagePaintBox paints into a QImage); the channel list
// and the channels' video panels are reached through IScreenChannels (the system object).
#pragma once

#include <QFont>
#include <QImage>
#include <QPaintDevice>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/TTerMemRegistry.h"

class TVAC_Abstract;
class TSkinFace;

// One screen format (12 bytes of settings values).
struct TScreenFormat {
    int32_t MonitorX = 0;  // monitor areas side by side
    int32_t SizeX = 0;     // aspect units of one monitor area
    int32_t SizeY = 0;
    bool operator==(const TScreenFormat&) const = default;
};

// One cell of a layout in grid units; right and bottom exclusive.
struct TLayoutCell {
    uint8_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool operator==(const TLayoutCell&) const = default;
};

constexpr int32_t LAYOUT_BUILTIN = 0x1;  // the screens editor neither edits nor deletes it
constexpr int32_t LAYOUT_USER = 0x2;     // cells show channels chosen by settings number
constexpr int kLayoutCells = 65;         // places of a layout; at most 64 are used
constexpr int kLayoutMaxCount = 64;

struct TScreenLayout {
    std::string Name;  // up to 32 bytes
    int32_t Count = 0;
    int32_t SizeX = 0;
    int32_t SizeY = 0;
    int32_t Flags = 0;
    std::string Format;  // up to 32 bytes
    int32_t FormatIndex = -1;
    int32_t Image = -1;
    std::array<TLayoutCell, kLayoutCells> Rects{};
    std::array<int16_t, kLayoutCells> Channels;
    TScreenLayout() { Channels.fill(-1); }
    bool operator==(const TScreenLayout&) const = default;
};

// The channel list as the layouts see it.
class IScreenChannels {
public:
    virtual ~IScreenChannels() = default;
    virtual int ChannelCount() const = 0;
    virtual TVAC_Abstract* Channel(int place) const = 0;
    // The channel's video panel in the camera area.
    virtual void HideChannelPanel(int /*place*/) {}
    virtual void BringChannelPanelToFront(int /*place*/) {}
};

// A paint box: a canvas with a client size.
class ICamPaintBox {
public:
    virtual ~ICamPaintBox() = default;
    virtual int ClientWidth() const = 0;
    virtual int ClientHeight() const = 0;
    // Aligned to its parent's whole client area.
    virtual bool AlignedToParentClient() const = 0;
    // Its bounds in its window's coordinates.
    virtual TRect BoundsRect() const = 0;
    virtual QFont ParentFont() const = 0;
    // The device painted on (nullptr: nothing is painted).
    virtual QPaintDevice* Canvas() = 0;
};

// A paint box over a QImage of its client size.
class TImagePaintBox : public ICamPaintBox {
public:
    TImagePaintBox(int width, int height, bool aligned = true);
    int ClientWidth() const override { return fImage.width(); }
    int ClientHeight() const override { return fImage.height(); }
    bool AlignedToParentClient() const override { return fAligned; }
    TRect BoundsRect() const override { return fBounds; }
    QFont ParentFont() const override { return fFont; }
    QPaintDevice* Canvas() override { return &fImage; }
    void Resize(int width, int height);
    QImage& Image() { return fImage; }
    TRect fBounds;
    QFont fFont;

private:
    QImage fImage;
    bool fAligned;
};

// Menu and combo box views the layouts fill (the user interface implements them).
class ILayoutMenu {
public:
    virtual ~ILayoutMenu() = default;
    virtual int ItemCount() const = 0;
    virtual void AddHiddenItem() = 0;
    virtual void SetItemVisible(int index, bool visible) = 0;
    virtual void SetItem(int index, const std::string& caption, int image, int tag,
                         const std::function<void(int tag)>& onClick) = 0;
};

class ILayoutCombo {
public:
    virtual ~ILayoutCombo() = default;
    virtual int ItemCount() const = 0;
    virtual void AddItem() = 0;
    virtual void SetItem(int index, const std::string& caption, int image) = 0;
};

class TScreenDevision {
public:
    // Raises rtl::Exception without a skin face or paint box, or when no layout loads.
    TScreenDevision(IScreenChannels* Owner, TSkinFace* Skin, ICamPaintBox* PaintBox);
    ~TScreenDevision();
    TScreenDevision(const TScreenDevision&) = delete;
    TScreenDevision& operator=(const TScreenDevision&) = delete;

    // --- Layout list ---
    bool LoadLayouts();
    bool FreeLayouts();
    int LayoutCount() const { return static_cast<int>(fLayouts.size()); }
    TScreenLayout* GetLayout(int index);
    const std::string& SectionName(int index) const;
    std::string DisplayName(int index) const;
    int FormatCount() const { return static_cast<int>(fFormats.size()); }
    // The name of a screen format ("" outside the list).
    std::string FormatName(int index) const {
        return index >= 0 && index < FormatCount() ? fFormats[static_cast<size_t>(index)].Name : std::string();
    }
    bool FindFormat(const std::string& name, TScreenFormat& format) const;
    bool GetFormat(int index, TScreenFormat& format) const;
    int AddUserLayout(const TScreenLayout& layout);
    bool SaveLayout(int index, bool write);
    bool DeleteLayout(int index);
    static int InsertRect(const TLayoutCell& rect, TScreenLayout& layout);
    static bool DeleteRect(int cell, TScreenLayout& layout);
    // Slots: a group's 128 layout Slots, or nil.
    int FillLayoutMenu(ILayoutMenu* menu, const std::array<int32_t, 128>* Slots,
                       const std::function<void(int tag)>& onClick);
    void FillLayoutCombo(ILayoutCombo* combo);
    bool SelectLayout(int index);
    int CurrentLayout() const { return fCurrent; }
    const TScreenLayout& CurrentRecord() const { return fCur; }
    int ChannelOfCell(int cell) const;
    int CellOfChannel(int place) const;

    // --- Geometry, painting, mouse ---
    int MonitorCount() const;
    int CellCount() const;
    int MonitorOfCell(int cell) const;
    TRect MonitorRect(int area) const;
    TRect CellRect(int cell) const;
    TRect CellFrameRect(int cell) const;
    bool PaintGrid();
    bool PaintChannelState(int place);
    bool PaintLayoutPreview(int index, ICamPaintBox* box, TRect& selection, const TRect* mouse);
    void HitTest(const TPoint& p);
    void SetActiveCell(int cell);
    void SetEnlarged(bool flag);
    bool ShowChannelEnlarged(int cell);
    void SetPTZMouseMode(bool flag);
    int PTZDirection(int32_t& dx, int32_t& dy) const;

    bool Enlarged() const { return fEnlarged; }
    int ActiveCell() const { return fActive; }
    int HoveredCell() const { return fHovered; }
    bool PanMode() const { return fPanMode; }
    TPoint MousePoint() const { return fMouse; }
    bool HasBackPicture() const { return !fBackPicture.isNull(); }

    // Whether the logged-in group may view the channel at a list place. Default: the view
    // set of gUser's group (no user: none).
    std::function<bool(int place)> CanViewChannel;

private:
    struct TFormatEntry {
        std::string Name;
        TScreenFormat Format;
    };
    struct TLayoutEntry {
        std::string Section;
        TScreenLayout Layout;
    };
    int ChannelsInList() const;
    TVAC_Abstract* ChannelAt(int place) const;
    bool ReadLayout(const std::string& section, TScreenLayout& l) const;
    void ComputeGeometry(int W, int H);
    std::string MakeSectionName() const;
    bool SectionTaken(const std::string& name) const;
    int32_t SettingsNumber(int place) const;

    IScreenChannels* fOwner;
    TSkinFace* fSkin;
    ICamPaintBox* fPaintBox;
    std::vector<TFormatEntry> fFormats;
    std::vector<TLayoutEntry> fLayouts;
    bool fListsExist = false;
    int fCurrent = -1;
    TScreenLayout fCur;
    bool fEnlarged = false;
    int fActive = -1;
    int fHovered = -1;
    bool fPanMode = false;
    TPoint fMouse{-1, -1};
    QImage fBackPicture;
    std::vector<TRect> fMonRects;
    std::array<TRect, kLayoutCells> fCellRects{};
    int fClientW = -1, fClientH = -1;
    int fLastPainted = -2;
};
