/*
 * Splits a camera area into a grid of cells. Formats and layouts are loaded from the settings
 * store into two lists, SelectLayout copies one layout into fCur, and PaintGrid scales its grid
 * units to pixel rectangles and draws them. Hit tests, the active cell and the enlarged view work
 * on those rectangles, so they depend on an earlier PaintGrid. Lookups between cells and channels
 * go through fCur, while the preview and the editing calls work on layout records. Saving or
 * deleting a layout reloads both lists, so indexes and pointers must be fetched again.
 */
#include "engine/TScreenDevision.h"

#include <QPainter>

#include <algorithm>

#include "channels/TVAC_Abstract.h"
#include "core/TInterface.h"
#include "core/TSkinFace.h"
#include "core/TSystemTimer.h"
#include "core/TTrace.h"
#include "core/TUser.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MainThread.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr const char* kFormats = "\\ScreenFormats";
// System and user layouts share this root; the LAYOUT_USER flag in the record tells them apart,
// not the path.
constexpr const char* kScreens = "\\Screens";

int RoundI(double v) { return static_cast<int>(rtl::Round(v)); }

// Truncation toward 0, held inside the 32-bit range (a huge grid gives huge grid units).
int32_t Trunc32(double v) { return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0)); }

// Zero or negative width or height counts as empty, so the all-zero TRect that CellRect returns
// for a bad cell is empty too.
bool IsEmpty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

// Red is the low byte, then green, then blue, so 0x0000FF gives pure red. Higher bits are ignored.
QColor Col(int32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

QRect QR(const TRect& r) { return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top); }

// Outline of r (right and bottom exclusive) in one colour.
void FrameRect(QPainter& p, const TRect& r, const QColor& c) {
    if (IsEmpty(r)) return;
    p.setPen(QPen(c, 1));
    p.setBrush(Qt::NoBrush);
    // QPainter strokes a 1-pixel outline one pixel beyond the given width and height, so both are
    // cut by 1 to keep the line inside r.
    p.drawRect(QRect(r.Left, r.Top, r.Right - r.Left - 1, r.Bottom - r.Top - 1));
}

// Filled rectangle with an outline (right and bottom exclusive).
void Rectangle(QPainter& p, const TRect& r, const QColor& brush, const QPen& pen) {
    if (IsEmpty(r)) return;
    p.setPen(pen);
    p.setBrush(brush);
    p.drawRect(QRect(r.Left, r.Top, r.Right - r.Left - 1, r.Bottom - r.Top - 1));
}


// Turns a closed store into an exception, so callers that cannot go on without settings need no
// null test.
TTerMemRegistry& Reg() {
    if (!gMemRegistry) throw rtl::Exception("The settings store is not open");
    return *gMemRegistry;
}

// The direct subsections of the section CurrentPath.
std::vector<std::string> DirectSubsections() {
    std::vector<std::string> all, out;
    // Works on the key opened last, so the caller must have called OpenKey first.
    Reg().GetKeyNames(all, true);
    for (auto& n : all)
        if (!n.empty() && n.find('\\') == std::string::npos) out.push_back(n);
    return out;
}

// Without an interface object the text is empty. DisplayName then falls back to the stored name,
// and PaintChannelState draws no text.
std::string MessageText(const std::string& key) { return gInterface ? gInterface->ReadMessageText(key) : std::string(); }

}  // namespace

// --- TImagePaintBox ------------------------------------------------------------------------

TImagePaintBox::TImagePaintBox(int width, int height, bool aligned)
    : fBounds{0, 0, width, height}, fImage(width, height, QImage::Format_RGB32), fAligned(aligned) {
    // QImage leaves the pixels of a new image uninitialised, so they must be filled before use.
    fImage.fill(Qt::black);
}

// The old picture is dropped, not scaled. The top left corner of fBounds stays where it is and the
// other edges follow the new size.
void TImagePaintBox::Resize(int width, int height) {
    fImage = QImage(width, height, QImage::Format_RGB32);
    fImage.fill(Qt::black);
    fBounds.Right = fBounds.Left + width;
    fBounds.Bottom = fBounds.Top + height;
}

// --- Construction --------------------------------------------------------------------------

TScreenDevision::TScreenDevision(IScreenChannels* Owner, TSkinFace* Skin, ICamPaintBox* PaintBox)
    : fOwner(Owner), fSkin(Skin), fPaintBox(PaintBox) {
    // PaintGrid uses the skin and the paint box without a null test, so both are required here.
    // Owner may be null: ChannelsInList then gives 0.
    if (!fSkin) throw rtl::Exception("Not assigned Skin in ScreenDevision construtor");
    if (!fPaintBox) throw rtl::Exception("Not assigned PaintBox in ScreenDevision construtor");
    // Without a user object no channel may be viewed, and places outside 0 to 255 are refused
    // before the set is asked.
    CanViewChannel = [](int place) { return gUser && place >= 0 && place < 256 && gUser->CurGroup().ViewSet.Has(place); };
    // LoadLayouts also returns false when the store holds no usable layout, so an empty list stops
    // construction too.
    if (!LoadLayouts()) throw rtl::Exception("Error Registry read in ScreenDevision construtor");
    SelectLayout(-1);
    // The camera area's back picture is optional: a missing or unreadable file means none.
    const std::string file = os::ProgramPath(rtl::Format("%s\\%s", "Skins", "backpicture.bmp"));
    QImage pic;
    if (pic.load(QString::fromStdString(file)) && pic.height() > 0)
        fBackPicture = pic;
    else
        TraceFmt(1, "ScreenDevision: no back picture \"%s\"", file);
    // SelectLayout returns without painting if its index is already the current one, so the grid
    // is painted here in either case.
    PaintGrid();
}

TScreenDevision::~TScreenDevision() { FreeLayouts(); }

// --- Layout list ---------------------------------------------------------------------------

bool TScreenDevision::FreeLayouts() {
    fFormats.clear();
    fLayouts.clear();
    // Tells LoadLayouts that there is nothing left to free. fCur is a copy of its own, so the
    // selected layout outlives the lists.
    fListsExist = false;
    return true;
}

// Throws on a bad count or an oversized block, which makes LoadLayouts drop this one record. An
// unknown format is no error here: FormatIndex stays -1 and LoadLayouts filters on it. fFormats
// must be filled beforehand.
bool TScreenDevision::ReadLayout(const std::string& section, TScreenLayout& l) const {
    TTerMemRegistry& r = Reg();
    l = TScreenLayout();
    l.FormatIndex = 0;
    l.Name = rtl::Utf8Truncate(r.ReadString(section, "Name", ""), 32);
    l.Count = r.ReadInteger(section, "Count", 0);
    l.SizeX = r.ReadInteger(section, "SizeX", 0);
    l.SizeY = r.ReadInteger(section, "SizeY", 0);
    l.Flags = r.ReadInteger(section, "Flags", 0);
    l.Format = rtl::Utf8Truncate(r.ReadString(section, "Format", ""), 32);
    l.FormatIndex = -1;
    for (size_t i = 0; i < fFormats.size(); ++i)
        if (rtl::SameText(fFormats[i].Name, l.Format)) {
            l.FormatIndex = static_cast<int32_t>(i);
            break;
        }
    l.Image = r.ReadInteger(section, "Image", -1);
    // Count must be checked before it sizes the buffers below and indexes the fixed arrays of the
    // record.
    if (l.Count > kLayoutMaxCount) throw rtl::Exception("Size of Rects out of memory limit");
    if (l.Count < 0) throw rtl::Exception("Negative count of Rects");
    if (l.Count > 0) {
        // Four bytes per cell, so grid coordinates end at 255. A short block is accepted: with
        // Count 3 and 10 bytes read, two cells are filled and the third keeps its default.
        std::vector<uint8_t> b(static_cast<size_t>(l.Count) * 4);
        const int got = r.ReadBinaryData(section, "Rects", l.Count * 4, b.data());
        if (got > l.Count * 4) throw rtl::Exception("Rects larger than Count");
        for (int i = 0; i < got / 4; ++i)
            l.Rects[static_cast<size_t>(i)] = TLayoutCell{b[size_t(i) * 4], b[size_t(i) * 4 + 1],
                                                          b[size_t(i) * 4 + 2], b[size_t(i) * 4 + 3]};
        // Two bytes per channel number, low byte first: 0x2C 0x01 gives 300, and 0xFF 0xFF gives
        // -1, which means no channel.
        std::vector<uint8_t> c(static_cast<size_t>(l.Count) * 2);
        const int gotc = r.ReadBinaryData(section, "Channels", l.Count * 2, c.data());
        if (gotc > l.Count * 2) throw rtl::Exception("Channels larger than Count");
        for (int i = 0; i < gotc / 2; ++i)
            l.Channels[static_cast<size_t>(i)] =
                static_cast<int16_t>(uint16_t(c[size_t(i) * 2]) | (uint16_t(c[size_t(i) * 2 + 1]) << 8));
    }
    return true;
}

// Formats are read before layouts, because ReadLayout looks up format names in fFormats. A format
// that cannot be opened fails the whole load, while a bad layout is just skipped. The lock is held
// throughout, as OpenKey and CurrentPath work on one shared current key.
bool TScreenDevision::LoadLayouts() {
    if (fListsExist && !FreeLayouts()) return false;
    TTerMemRegistry& r = Reg();
    std::lock_guard<TMyCriticalSection> guard(r.Lock());
    if (!r.OpenKey(kFormats)) return false;
    // The names are collected once before the loop starts, so opening each subkey in the body does
    // not disturb the walk.
    for (const std::string& name : DirectSubsections()) {
        if (!r.OpenKey(kFormats, name)) return false;
        const std::string s = r.CurrentPath();
        TFormatEntry e{name, {r.ReadInteger(s, "MonitorX", 0), r.ReadInteger(s, "SizeX", 0), r.ReadInteger(s, "SizeY", 0)}};
        fFormats.push_back(std::move(e));
    }
    // Set before the layouts are read, so that the next call frees the lists even if this one
    // fails further down.
    fListsExist = true;
    if (!r.OpenKey(kScreens)) return false;
    for (const std::string& name : DirectSubsections()) {
        TLayoutEntry e{name, {}};
        try {
            if (!r.OpenKey(kScreens, name)) continue;
            ReadLayout(r.CurrentPath(), e.Layout);
        } catch (const std::exception& ex) {
            TraceFmt(1, "Screen layout \"%s\" dropped: %s", name, std::string(ex.what()));
            continue;
        }
        const TScreenLayout& l = e.Layout;
        // This test must come first, as the next one uses FormatIndex to index fFormats.
        if (l.FormatIndex < 0) continue;
        // A grid or format without size cannot be scaled onto the camera area.
        if (l.SizeX <= 0 || l.SizeY <= 0 || fFormats[static_cast<size_t>(l.FormatIndex)].Format.MonitorX <= 0) continue;
        fLayouts.push_back(std::move(e));
    }
    return !fLayouts.empty();
}

// The pointer leads into the vector, so adding a layout or reloading the list can invalidate it.
// Changes made through it do not reach the screen until SelectLayout copies the record into fCur.
TScreenLayout* TScreenDevision::GetLayout(int index) {
    if (index < 0 || index >= LayoutCount()) return nullptr;
    return &fLayouts[static_cast<size_t>(index)].Layout;
}

const std::string& TScreenDevision::SectionName(int index) const {
    // The method returns a reference, so the out-of-range case needs an empty string that outlives
    // the call.
    static const std::string none;
    if (index < 0 || index >= LayoutCount()) return none;
    return fLayouts[static_cast<size_t>(index)].Section;
}

// A system layout is looked up by its section: "Quad" asks for the message "SysScrQuad". The
// stored name serves for user layouts and when no message text is found.
std::string TScreenDevision::DisplayName(int index) const {
    if (index < 0 || index >= LayoutCount()) return {};
    const TLayoutEntry& e = fLayouts[static_cast<size_t>(index)];
    if ((e.Layout.Flags & LAYOUT_USER) == 0) {
        const std::string t = MessageText("SysScr" + e.Section);
        if (!t.empty()) return rtl::Utf8Truncate(t, 32);
    }
    return rtl::Utf8Truncate(e.Layout.Name, 32);
}

// The output is reset first, so a failed call leaves default values and not those of an earlier
// format.
bool TScreenDevision::GetFormat(int index, TScreenFormat& format) const {
    format = TScreenFormat();
    if (index < 0 || index >= FormatCount()) return false;
    format = fFormats[static_cast<size_t>(index)].Format;
    return true;
}

bool TScreenDevision::FindFormat(const std::string& name, TScreenFormat& format) const {
    format = TScreenFormat();
    if (name.empty()) return false;
    for (size_t i = 0; i < fFormats.size(); ++i)
        if (rtl::SameText(fFormats[i].Name, name)) return GetFormat(static_cast<int>(i), format);
    return false;
}

// Both places must be searched: a layout just added is not in the store yet, and a stored one that
// LoadLayouts dropped is not in the list.
bool TScreenDevision::SectionTaken(const std::string& name) const {
    for (const auto& e : fLayouts)
        if (rtl::SameText(e.Section, name)) return true;
    return gMemRegistry && gMemRegistry->KeyExists(kScreens, name);
}

std::string TScreenDevision::MakeSectionName() const {
    // The time stamp names the section; layouts made within one clock step take the next
    // free value of the sixth decimal.
    int64_t micro = static_cast<int64_t>(std::llround(GetNow() * 1e6));
    for (;;) {
        std::string n = rtl::Format("UsrDiv%.6f", static_cast<double>(micro) / 1e6);
        // Comma and point both become a dash, so the name does not depend on the decimal sign:
        // 45000.5 gives UsrDiv45000-500000 either way.
        std::replace(n.begin(), n.end(), ',', '-');
        std::replace(n.begin(), n.end(), '.', '-');
        if (!SectionTaken(n)) return n;
        ++micro;
    }
}

// The new layout lives in memory until SaveLayout writes it, and a reload before that loses it. It
// is appended, so existing indexes keep their meaning.
int TScreenDevision::AddUserLayout(const TScreenLayout& layout) {
    if (!gMemRegistry) return -1;
    // A record with more cells than its places cannot be shown or stored.
    if (layout.Count < 0 || layout.Count > kLayoutMaxCount) return -1;
    fLayouts.push_back(TLayoutEntry{MakeSectionName(), layout});
    return LayoutCount() - 1;
}

// With write false this just checks the index. After a write the lists are rebuilt from the store,
// so other unsaved layouts are gone and the index may name a different layout.
bool TScreenDevision::SaveLayout(int index, bool write) {
    if (index < 0 || index >= LayoutCount()) return false;
    if (!write) return true;
    TTerMemRegistry& r = Reg();
    const TLayoutEntry e = fLayouts[static_cast<size_t>(index)];
    const TScreenLayout& l = e.Layout;
    {
        // The lock is confined to this block, so it is released before LoadLayouts takes it again.
        std::lock_guard<TMyCriticalSection> guard(r.Lock());
        if (!r.CreateKey(kScreens, e.Section)) return false;
        const std::string s = r.CurrentPath();
        const int count = std::clamp(l.Count, 0, kLayoutMaxCount);
        // The bytes are put together by hand in the order ReadLayout expects, so the stored form
        // does not depend on the machine's byte order.
        std::vector<uint8_t> rects, chans;
        for (int i = 0; i < count; ++i) {
            const TLayoutCell& c = l.Rects[static_cast<size_t>(i)];
            rects.insert(rects.end(), {c.Left, c.Top, c.Right, c.Bottom});
            const auto ch = static_cast<uint16_t>(l.Channels[static_cast<size_t>(i)]);
            chans.push_back(static_cast<uint8_t>(ch & 0xFF));
            chans.push_back(static_cast<uint8_t>(ch >> 8));
        }
        bool ok = r.WriteString(s, "Name", rtl::Utf8Truncate(l.Name, 32));
        // The write stands to the left of && ok, so it still runs after an earlier one has failed.
        // UpdateFile is reached only if all of them succeeded.
        ok = r.WriteInteger(s, "Count", count) && ok;
        ok = r.WriteInteger(s, "SizeX", l.SizeX) && ok;
        ok = r.WriteInteger(s, "SizeY", l.SizeY) && ok;
        ok = r.WriteInteger(s, "Flags", l.Flags) && ok;
        ok = r.WriteString(s, "Format", rtl::Utf8Truncate(l.Format, 32)) && ok;
        ok = r.WriteInteger(s, "Image", l.Image) && ok;
        ok = r.WriteBinaryData(s, "Rects", static_cast<int>(rects.size()), rects.data()) && ok;
        ok = r.WriteBinaryData(s, "Channels", static_cast<int>(chans.size()), chans.data()) && ok;
        if (!ok) return false;
        r.UpdateFile();
    }
    return LoadLayouts();
}

bool TScreenDevision::DeleteLayout(int index) {
    if (index < 0 || index >= LayoutCount()) return false;
    // Copied, because erasing the list entry destroys the string that is needed for the store
    // below.
    const std::string section = fLayouts[static_cast<size_t>(index)].Section;
    fLayouts.erase(fLayouts.begin() + index);
    TTerMemRegistry& r = Reg();
    r.EraseKey(kScreens, section);
    // Success is judged by the section being gone, so a layout that was never saved also passes.
    if (r.KeyExists(kScreens, section)) return false;
    bool result = LoadLayouts();
    if (!result || !gUser) return result;
    // Group Slots hold layout indexes: forget the deleted one and close the gap.
    std::vector<std::string> groups = gUser->GetGroupNames();
    for (const std::string& g : groups) {
        std::string key;
        gUser->FindRecordKey("GR", g, key);
        if (key.empty()) continue;
        TUserGroupRecord rec;
        try {
            if (gUser->ReadGroup(key, rec) != urOk) continue;
        } catch (const std::exception&) {
            continue;
        }
        bool changed = false;
        // With index 5 deleted, slots holding 3, 5 and 9 become 3, -1 and 8. Unused slots hold -1
        // and match neither branch.
        for (int32_t& s : rec.Layouts) {
            if (s == index) {
                s = -1;
                changed = true;
            } else if (s > index) {
                --s;
                changed = true;
            }
        }
        if (changed) result = gUser->WriteGroup(key, rec) == urOk;
    }
    return result;
}

// Keeps cells ordered by top and then by left, so cell numbers follow reading order. Returns the
// new cell's number, or -1 for an empty rectangle, one that reaches past the grid, or a full
// layout. Overlap with other cells is not tested.
int TScreenDevision::InsertRect(const TLayoutCell& rect, TScreenLayout& l) {
    if (rect.Right <= rect.Left || rect.Bottom <= rect.Top) return -1;
    if (rect.Right > l.SizeX || rect.Bottom > l.SizeY) return -1;
    if (l.Count < 0 || l.Count >= kLayoutMaxCount) return -1;
    int at = l.Count;
    for (int i = 0; i < l.Count; ++i) {
        const TLayoutCell& c = l.Rects[static_cast<size_t>(i)];
        // With cells at top/left 0/0, 0/4 and 4/0, a new one at 0/2 lands at number 1. At an equal
        // position the new cell goes in front.
        if (c.Top > rect.Top || (c.Top == rect.Top && c.Left >= rect.Left)) {
            at = i;
            break;
        }
    }
    // Runs from the end downwards, so that no entry is overwritten before it has been moved up.
    for (int i = l.Count; i > at; --i) {
        l.Rects[static_cast<size_t>(i)] = l.Rects[static_cast<size_t>(i - 1)];
        l.Channels[static_cast<size_t>(i)] = l.Channels[static_cast<size_t>(i - 1)];
    }
    l.Rects[static_cast<size_t>(at)] = rect;
    l.Channels[static_cast<size_t>(at)] = -1;
    ++l.Count;
    return at;
}

bool TScreenDevision::DeleteRect(int cell, TScreenLayout& l) {
    if (cell < 0 || cell >= l.Count || l.Count > kLayoutCells) return false;
    for (int i = cell; i < l.Count - 1; ++i) {
        l.Rects[static_cast<size_t>(i)] = l.Rects[static_cast<size_t>(i + 1)];
        l.Channels[static_cast<size_t>(i)] = l.Channels[static_cast<size_t>(i + 1)];
    }
    --l.Count;
    l.Rects[static_cast<size_t>(l.Count)] = TLayoutCell{};
    l.Channels[static_cast<size_t>(l.Count)] = -1;
    return true;
}

// Returns the number of items shown. Without Slots it just hides the old items, provides enough
// hidden ones for the whole list and returns 0. Items are never removed; surplus ones stay hidden.
int TScreenDevision::FillLayoutMenu(ILayoutMenu* menu, const std::array<int32_t, 128>* Slots,
                                    const std::function<void(int tag)>& onClick) {
    if (!menu || fLayouts.empty()) return 0;
    for (int i = 0; i < menu->ItemCount(); ++i) menu->SetItemVisible(i, false);
    int need = 0;
    if (!Slots)
        need = LayoutCount();
    else
        for (int s = 32; s < 128; ++s)
            if ((*Slots)[static_cast<size_t>(s)] != -1) ++need;
    while (menu->ItemCount() < need) menu->AddHiddenItem();
    if (!Slots) return 0;
    int item = 0;
    for (int s = 127; s >= 32; --s) {
        const int32_t idx = (*Slots)[static_cast<size_t>(s)];
        // A slot can hold an index beyond the list. It was counted in need but is passed over
        // here, so its item stays hidden.
        if (idx < 0 || idx >= LayoutCount()) continue;
        // The click tag is the slot number plus 49, so slot 32 reports 81 and slot 127 reports
        // 176.
        menu->SetItem(item, DisplayName(idx), fLayouts[static_cast<size_t>(idx)].Layout.Image, s + 49, onClick);
        menu->SetItemVisible(item, true);
        ++item;
    }
    return item;
}

void TScreenDevision::FillLayoutCombo(ILayoutCombo* combo) {
    if (!combo) return;
    // Item i stands for layout i. Items are not removed when the list gets shorter, so leftovers
    // are blanked here first.
    for (int i = 0; i < combo->ItemCount(); ++i) combo->SetItem(i, "", -1);
    while (combo->ItemCount() < LayoutCount()) combo->AddItem();
    for (int i = 0; i < LayoutCount(); ++i) combo->SetItem(i, DisplayName(i), fLayouts[static_cast<size_t>(i)].Layout.Image);
}

// An index outside the list means no layout. Selecting the current one again does nothing at
// normal size, but brings an enlarged view back to the grid.
bool TScreenDevision::SelectLayout(int index) {
    // No real box has this size, so the next PaintGrid with a layout calls ComputeGeometry again.
    // This happens even if the method returns early.
    fClientW = fClientH = -1;
    if (index == fCurrent && !fEnlarged) return false;
    fCellRects.fill(TRect{});
    fEnlarged = false;
    fActive = -1;
    if (index >= 0 && index < LayoutCount()) {
        fCurrent = index;
        fCur = fLayouts[static_cast<size_t>(index)].Layout;
        // Editors change listed records in place: every cell loop below indexes the 65
        // places by Count, so keep it inside them.
        fCur.Count = std::clamp(fCur.Count, 0, kLayoutMaxCount);
    } else {
        fCurrent = -1;
        fCur = TScreenLayout();
        fCur.Channels.fill(0);
        fCur.FormatIndex = 0;
        fCur.Image = 0;
    }
    // -2 matches no index, not even the -1 for no layout, so PaintGrid reports a change.
    fLastPainted = -2;
    return PaintGrid();
}

int TScreenDevision::ChannelsInList() const { return fOwner ? fOwner->ChannelCount() : 0; }

TVAC_Abstract* TScreenDevision::ChannelAt(int place) const {
    if (!fOwner || place < 0 || place >= ChannelsInList()) return nullptr;
    return fOwner->Channel(place);
}

// A place is a position in the owner's list. User layouts store this number instead, so a cell is
// matched to its channel wherever that stands in the list.
int32_t TScreenDevision::SettingsNumber(int place) const {
    TVAC_Abstract* ch = ChannelAt(place);
    return ch ? ch->RegisterChannel() : -1;
}

// In a user layout the cell's stored number is searched among the channels; in a system layout
// cell n simply shows channel n. The search runs from the end, so of two channels with one number
// the later is taken.
int TScreenDevision::ChannelOfCell(int cell) const {
    if (fCurrent < 0 || cell < 0 || cell >= fCur.Count) return -1;
    if (fCur.Flags & LAYOUT_USER) {
        const int16_t num = fCur.Channels[static_cast<size_t>(cell)];
        if (num == -1) return -1;
        for (int p = ChannelsInList() - 1; p >= 0; --p)
            if (SettingsNumber(p) == num) return p;
        return -1;
    }
    return cell < ChannelsInList() ? cell : -1;
}

int TScreenDevision::CellOfChannel(int place) const {
    if (fCurrent < 0 || place < 0 || place >= ChannelsInList()) return -1;
    if (fCur.Flags & LAYOUT_USER) {
        const int32_t num = SettingsNumber(place);
        // Unassigned cells hold -1, so a channel without a number would otherwise match one of
        // them.
        if (num < 0) return -1;
        for (int c = std::min(fCur.Count, kLayoutCells) - 1; c >= 0; --c)
            if (fCur.Channels[static_cast<size_t>(c)] == num) return c;
        return -1;
    }
    return place < fCur.Count ? place : -1;
}

// --- Geometry --------------------------------------------------------------------------------

int TScreenDevision::MonitorCount() const {
    TScreenFormat f;
    // The result is at least 1, as ComputeGeometry divides by it.
    if (fCurrent < 0 || !GetFormat(fCur.FormatIndex, f) || f.MonitorX <= 0) return 1;
    return f.MonitorX;
}

// Enlarging on a single monitor leaves one cell for the whole box. With several monitors the count
// stays, because an enlarged cell takes just its own monitor's area.
int TScreenDevision::CellCount() const {
    if (fCurrent < 0) return -1;
    if (fEnlarged && MonitorCount() == 1) return 1;
    return fCur.Count;
}

// Scales the grid to W by H pixels: one upright strip per monitor and one rectangle per cell.
// Rectangles keep 1 pixel off the border, so CellFrameRect can widen them and stay inside the box.
void TScreenDevision::ComputeGeometry(int W, int H) {
    if (fActive >= fCur.Count) fActive = -1;
    const int N = MonitorCount();
    fMonRects.assign(static_cast<size_t>(N), TRect{});
    // With W 1600 and two monitors the strips run from 1 to 799 and from 800 to 1599.
    for (int i = 0; i < N; ++i)
        fMonRects[static_cast<size_t>(i)] =
            TRect{std::max(1, RoundI(double(i) * W / N)), 1, RoundI(double(i + 1) * W / N) - 1, H - 2};
    const double sx = fCur.SizeX > 0 ? fCur.SizeX : 1, sy = fCur.SizeY > 0 ? fCur.SizeY : 1;
    for (int j = 0; j < std::min(fCur.Count, kLayoutCells); ++j) {
        const TLayoutCell& c = fCur.Rects[static_cast<size_t>(j)];
        // With W 800 and SizeX 4, a cell from 1 to 2 spans 200 to 399 and its right neighbour
        // starts at 400. A cell at grid column 0 starts at 1, which leaves room for its frame.
        fCellRects[static_cast<size_t>(j)] =
            TRect{std::max(1, RoundI(c.Left * W / sx)), std::max(1, RoundI(c.Top * H / sy)),
                  RoundI(c.Right * W / sx) - 1, RoundI(c.Bottom * H / sy) - 1};
    }
    fClientW = W;
    fClientH = H;
}

TRect TScreenDevision::MonitorRect(int area) const {
    // fMonRects can lag behind fCur until ComputeGeometry has run, hence the extra test of its
    // size.
    if (MonitorCount() >= 2 && fCurrent >= 0 && area >= 0 && area < MonitorCount() &&
        area < static_cast<int>(fMonRects.size()))
        return fMonRects[static_cast<size_t>(area)];
    return TRect{1, 1, fClientW - 2, fClientH - 2};
}

// Takes the first strip that the cell overlaps by more than 3 pixels both ways. With strips 1 to
// 799 and 800 to 1599, a cell from 790 to 1200 overlaps the first by 9 and belongs to monitor 0.
// No match also gives 0.
int TScreenDevision::MonitorOfCell(int cell) const {
    if (MonitorCount() <= 1 || cell < 0 || cell >= fCur.Count) return 0;
    const TRect& c = fCellRects[static_cast<size_t>(cell)];
    for (size_t i = 0; i < fMonRects.size(); ++i) {
        const TRect& m = fMonRects[i];
        const int w = std::min(c.Right, m.Right) - std::max(c.Left, m.Left);
        const int h = std::min(c.Bottom, m.Bottom) - std::max(c.Top, m.Top);
        if (w > 3 && h > 3) return static_cast<int>(i);
    }
    return 0;
}

// Enlarged, a cell gets the whole box or its monitor's strip instead of its own rectangle. A bad
// cell number gives an empty rectangle, which PaintChannelState uses to notice a channel that has
// no cell.
TRect TScreenDevision::CellRect(int cell) const {
    if (fCurrent < 0 || cell < 0 || cell >= fCur.Count) return TRect{};
    if (!fEnlarged) return fCellRects[static_cast<size_t>(cell)];
    if (MonitorCount() == 1) return TRect{1, 1, fClientW - 1, fClientH - 1};
    return MonitorRect(MonitorOfCell(cell));
}

// A bad cell number gives {-1, -1, 1, 1}, which is not empty, so the cell must be checked before
// the call.
TRect TScreenDevision::CellFrameRect(int cell) const {
    TRect r = CellRect(cell);
    return TRect{r.Left - 1, r.Top - 1, r.Right + 1, r.Bottom + 1};
}

// --- Painting ----------------------------------------------------------------------------------

bool TScreenDevision::PaintGrid() {
    // The result tells whether the layout differs from the one painted last, not whether something
    // was drawn: without a canvas the drawing is skipped.
    const bool changed = fCurrent != fLastPainted;
    const int n = ChannelsInList();
    // AX flips the lowest bit of each colour part, so 0x808080 becomes 0x818181: almost the same
    // shade, yet a different value. It fills the empty area and cells numbered beyond the channel
    // count.
    const QColor A = Col(fSkin->CamWindowPColor), AX = Col(fSkin->CamWindowPColor ^ 0x010101),
                 B = Col(fSkin->CamWindowBColor), C = Col(fSkin->CamWindowBAColor);
    const int W = fPaintBox->ClientWidth(), H = fPaintBox->ClientHeight();
    QPaintDevice* dev = fPaintBox->Canvas();
    if (fCurrent < 0) {
        fActive = -1;
        if (dev && W > 0 && H > 0) {
            QPainter p(dev);
            if (fPaintBox->AlignedToParentClient())
                p.fillRect(QRect(0, 0, W, H), AX);
            else
                Rectangle(p, TRect{0, 0, W, H}, AX, QPen(B, 1));
        }
    } else {
        // Done even without a canvas, since CellRect and HitTest need the rectangles whether or
        // not something can be drawn.
        if (W != fClientW || H != fClientH) ComputeGeometry(W, H);
        if (dev && W > 0 && H > 0) {
            QPainter p(dev);
            FrameRect(p, TRect{0, 0, W, H}, A);
            const QPen pen(B, 1);
            for (int i = 0; i < CellCount(); ++i) {
                // The frame lies one pixel outside the cell, so the fill that follows does not
                // cover it.
                FrameRect(p, CellFrameRect(i), i == fActive ? C : B);
                Rectangle(p, i == fActive ? CellRect(i) : fCellRects[static_cast<size_t>(i)], i < n ? A : AX, pen);
            }
            // Neighbouring frames share a pixel line: cells 200 to 399 and 400 to 599 both draw
            // column 399. The active frame is drawn again last so that a later neighbour does not
            // cover it.
            if (fActive >= 0 && fActive < fCur.Count) FrameRect(p, CellFrameRect(fActive), C);
        }
    }
    fLastPainted = fCurrent;
    return changed;
}

bool TScreenDevision::PaintChannelState(int place) {
    TVAC_Abstract* ch = ChannelAt(place);
    if (!ch) return false;
    const uint8_t mode = ch->fPreviewMode;
    const char* key = mode == PREVIEW_NOVIDEO        ? "ObjNoVideo"
                      : mode == PREVIEW_IP_NOCONNECT ? "ObjNoConnection"
                      : mode == PREVIEW_STREAM_OFF   ? "ObjStreamOff"
                                                     : nullptr;
    if (!key) return false;
    // fOwner cannot be null here, since ChannelAt returned a channel. The panel is hidden before
    // the cell is looked up, so this also happens for a channel that no cell shows.
    fOwner->HideChannelPanel(place);
    const TRect R = CellRect(CellOfChannel(place));
    if (IsEmpty(R)) return false;
    QPaintDevice* dev = fPaintBox->Canvas();
    if (!dev) return true;
    QPainter p(dev);
    if (!fBackPicture.isNull()) {
        p.drawImage(QR(R), fBackPicture, QRect(0, 0, fBackPicture.width() - 1, fBackPicture.height() - 1));
        const QString text = QString::fromStdString(MessageText(key));
        if (!text.isEmpty()) {
            QFont f = fPaintBox->ParentFont();
            f.setBold(true);
            const int w = R.Right - R.Left;
            // The pixel size grows with the cell and shrinks with the text: a width of 300 and 10
            // letters give 36. Long text in a narrow cell can give 0, which setPixelSize does not
            // accept, so no text is drawn then.
            const int px = (w * 60 / 100) * 60 / (static_cast<int>(text.length()) * 30);
            if (px > 0) {
                f.setPixelSize(px);
                p.setFont(f);
                p.setPen(Col(fSkin->CamWindowBAColor));
                p.setClipRect(QR(R));
                p.drawText(QR(R), Qt::AlignCenter, text);
            }
        }
    } else {
        p.fillRect(QR(R), Col(fSkin->CamWindowPColor));
    }
    return true;
}

// Draws a listed record, not fCur. A non-null mouse means editing: the grid lines are drawn, and a
// non-empty mouse rectangle is turned into a selection in grid units. Returns true only if there
// is a selection, which is cleared first so that early returns leave none.
bool TScreenDevision::PaintLayoutPreview(int index, ICamPaintBox* box, TRect& selection, const TRect* mouse) {
    selection = TRect{};
    if (!box) return false;
    QPaintDevice* dev = box->Canvas();
    const int W = box->ClientWidth(), H = box->ClientHeight();
    if (!dev || W <= 0 || H <= 0) return false;
    const int32_t a = fSkin->CamWindowPColor;
    const QColor B = Col(fSkin->CamWindowBColor), C = Col(fSkin->CamWindowBAColor);
    QPainter p(dev);
    QColor brush = Col(a ^ 0x010101);
    Rectangle(p, TRect{0, 0, W, H}, brush, QPen(B, 1));
    const TScreenLayout* l = GetLayout(index);
    if (!l || l->SizeX <= 0 || l->SizeY <= 0) return false;
    // Pixels per grid unit: a 400 pixel box with 8 columns gives 50. The checks above keep both
    // factors above zero, as they are divisors further down.
    const double kx = double(W) / l->SizeX, ky = double(H) / l->SizeY;
    const bool editing = mouse != nullptr;
    QPen pen(B, 1, Qt::SolidLine);
    if (editing) {
        pen.setStyle(Qt::DotLine);
        p.setPen(pen);
        // A grid finer than the box puts a line on every pixel: draw those once instead of
        // walking a stored size of up to 2^31 columns.
        if (kx <= 1)
            for (int x = 0; x < W; ++x) p.drawLine(x, 0, x, H);
        else
            for (int i = 0; i <= l->SizeX; ++i) {
                // The shift by 1 brings the closing line onto the last visible column: at W 400
                // and 8 columns the lines stand at 0, 49, 99 and so on up to 399.
                const int x = std::max(0, RoundI(i * kx) - 1);
                p.drawLine(x, 0, x, H);
            }
        if (ky <= 1)
            for (int y = 0; y < H; ++y) p.drawLine(0, y, W, y);
        else
            for (int j = 0; j <= l->SizeY; ++j) {
                const int y = std::max(0, RoundI(j * ky) - 1);
                p.drawLine(0, y, W, y);
            }
        pen.setWidth(2);
    }
    pen.setColor(C);
    QFont font = box->ParentFont();
    QColor fontColour = C;
    for (int i = 0; i < std::min(l->Count, kLayoutCells); ++i) {
        const TLayoutCell& c = l->Rects[static_cast<size_t>(i)];
        const TRect r{std::max(1, RoundI(kx * c.Left)), std::max(1, RoundI(ky * c.Top)), RoundI(kx * c.Right) - 1,
                      RoundI(ky * c.Bottom) - 1};
        QString label;
        const int16_t num = l->Channels[static_cast<size_t>(i)];
        // An unassigned cell shows its number counted from 1, an assigned one the channel's name,
        // and one whose channel is not in the list a red X.
        if (num == -1) {
            label = QString::number(i + 1);
            brush = Col(a ^ 0x010101);
            fontColour = C;
        } else {
            int found = -1;
            for (int pl = 0; pl < ChannelsInList(); ++pl)
                if (SettingsNumber(pl) == num) {
                    found = pl;
                    break;
                }
            if (found >= 0) {
                std::string name;
                ChannelAt(found)->GetSysName(name);
                label = QString::fromStdString(name);
                brush = Col(a ^ 0xAAAAAA);
                fontColour = C;
                font.setBold(false);
            } else {
                label = QStringLiteral("X");
                fontColour = Qt::red;
                font.setBold(true);
            }
        }
        Rectangle(p, r, brush, pen);
        p.setFont(font);
        // Shrinks the font until the label fits three quarters of the cell or 4 points are
        // reached. A font sized in pixels has point size -1, so the loop ends at once for it.
        while (p.fontMetrics().horizontalAdvance(label) > (r.Right - r.Left) * 3 / 4 && std::abs(font.pointSize()) > 4) {
            font.setPointSize(font.pointSize() - 1);
            p.setFont(font);
        }
        const int lw = p.fontMetrics().horizontalAdvance(label), lh = p.fontMetrics().height();
        p.setPen(fontColour);
        // drawText takes the position of the baseline, so the ascent is added to the top of the
        // centred text.
        p.drawText(r.Left + (r.Right - r.Left) / 2 - lw / 2, r.Top + (r.Bottom - r.Top) / 2 - lh / 2 + p.fontMetrics().ascent(),
                   label);
    }
    if (!mouse || IsEmpty(*mouse)) return false;
    // Cutting off the fraction, with 1 added on the far side, takes in partly covered grid units:
    // at 50 pixels per unit, 60 to 130 becomes 1 to 3.
    selection = TRect{Trunc32(mouse->Left / kx), Trunc32(mouse->Top / ky), Trunc32(mouse->Right / kx + 1),
                      Trunc32(mouse->Bottom / ky + 1)};
    // Inverts the pixels already there, so grid and labels still show through the selection; the
    // fill colour plays no part.
    p.setCompositionMode(QPainter::RasterOp_NotDestination);
    p.fillRect(QR(TRect{RoundI(kx * selection.Left), RoundI(ky * selection.Top), RoundI(kx * selection.Right),
                        RoundI(ky * selection.Bottom)}),
               Qt::white);
    return !IsEmpty(selection);
}

// --- Mouse -------------------------------------------------------------------------------------

void TScreenDevision::HitTest(const TPoint& pt) {
    // Cleared first, so that each way out without a hit leaves -1.
    fHovered = -1;
    const int W = fPaintBox->ClientWidth(), H = fPaintBox->ClientHeight();
    if (pt.X < 0 || pt.Y < 0 || pt.X >= W || pt.Y >= H) {
        fMouse = TPoint{-1, -1};
        return;
    }
    fMouse = pt;
    // While enlarged the rectangles are not searched: a point inside the box counts as the active
    // cell.
    if (fEnlarged) {
        fHovered = fActive;
        return;
    }
    if (fCurrent < 0) return;
    int k = CellCount();
    // In a system layout cell n shows channel n, so with 4 channels on 9 cells just cells 0 to 3
    // can be hovered.
    if ((fCur.Flags & LAYOUT_USER) == 0) k = std::min(k, ChannelsInList());
    for (int i = 0; i < k; ++i) {
        // The frame is tested, not the bare cell, so no gap is left between neighbours. On a
        // shared line the lower cell number wins.
        const TRect r = CellFrameRect(i);
        if (pt.X >= r.Left && pt.X < r.Right && pt.Y >= r.Top && pt.Y < r.Bottom) {
            fHovered = i;
            return;
        }
    }
}

// Redraws just the two frames concerned, not the grid. A cell that shows no channel cannot be
// active and turns into -1.
void TScreenDevision::SetActiveCell(int cell) {
    if (cell == fActive) return;
    if (fCurrent < 0) {
        fActive = -1;
        fEnlarged = false;
        return;
    }
    QPaintDevice* dev = fPaintBox->Canvas();
    std::unique_ptr<QPainter> p;
    if (dev) p = std::make_unique<QPainter>(dev);
    // The old frame must be repainted before fActive changes, because it is found through fActive.
    if (p && fActive >= 0 && fActive < fCur.Count) FrameRect(*p, CellFrameRect(fActive), Col(fSkin->CamWindowBColor));
    if (ChannelOfCell(cell) == -1) cell = -1;
    fActive = cell;
    if (p && cell >= 0 && cell < fCur.Count) FrameRect(*p, CellFrameRect(cell), Col(fSkin->CamWindowBAColor));
}

void TScreenDevision::SetEnlarged(bool flag) {
    if (flag == fEnlarged) return;
    // Set before the paint, because CellCount and CellRect read the flag there.
    fEnlarged = flag;
    PaintGrid();
}

// From the grid this activates and enlarges the cell, and returns false if the cell shows a
// channel, as it is then already the active one. If the view was enlarged before, it switches to
// the other cell and returns true.
bool TScreenDevision::ShowChannelEnlarged(int cell) {
    const bool result = fEnlarged;
    if (!fEnlarged) {
        SetActiveCell(cell);
        SetEnlarged(true);
    }
    if (cell < 0 || cell == fActive || !fPaintBox) return result;
    TRect R = fPaintBox->BoundsRect();
    if (QPaintDevice* dev = fPaintBox->Canvas()) {
        QPainter p(dev);
        FrameRect(p, R, Col(fSkin->CamWindowBColor));
    }
    R = TRect{R.Left + 1, R.Top + 1, R.Right - 1, R.Bottom - 1};
    const int place = ChannelOfCell(cell);
    if (ChannelOfCell(fActive) >= 0 && place >= 0) {
        TVAC_Abstract* ch = ChannelAt(place);
        if (ch && CanViewChannel && CanViewChannel(place)) {
            ch->SetPreviewRect(R);
            fOwner->BringChannelPanelToFront(place);
            ch->SetPreview(PREVIEW_ON);
            rtl::ProcessMessages();
        } else if (ch) {
            // Not in the group's view set: its view stays off, as every paint keeps it.
            ch->SetPreview(PREVIEW_OFF);
        }
    }
    // Comes last, because the test of ChannelOfCell(fActive) above still needs the old cell.
    SetActiveCell(cell);
    return true;
}

// Pan mode starts only over a cell, so HitTest must have run for the present mouse position.
void TScreenDevision::SetPTZMouseMode(bool flag) { fPanMode = flag && fHovered >= 0; }

// Turns the mouse position in the active cell into a direction. Outside pan mode, or off the
// active cell, it returns -1 and leaves dx and dy untouched. In the middle of the cell it returns
// -1 with both at 0; near an edge it returns the channel's place.
int TScreenDevision::PTZDirection(int32_t& dx, int32_t& dy) const {
    if (!fPanMode || fHovered != fActive || fActive < 0) return -1;
    const TRect R = CellRect(fActive);
    const int w = R.Right - R.Left, h = R.Bottom - R.Top;
    if (w <= 0 || h <= 0) return -1;
    const int mx = fMouse.X - R.Left, my = fMouse.Y - R.Top;
    const int bx = w * 15 / 100, by = h * 15 / 100;
    const int ch = ChannelOfCell(fActive);
    int result = -1;
    // Negative inside the left 15 percent, positive inside the right 15 percent and 0 between
    // them, growing towards the edge. The same is done for y below.
    int x = mx - bx;
    if (x < 0) {
        result = ch;
    } else {
        x = mx - w + bx;
        if (x > 0)
            result = ch;
        else
            x = 0;
    }
    int y = my - by;
    if (y < 0) {
        result = ch;
    } else {
        y = my - h + by;
        if (y > 0)
            result = ch;
        else
            y = 0;
    }
    if (ch >= 0) {
        // Scaled by the cell size, so that the same relative position gives the same value in a
        // small and a large cell. At width 400 the strip is 60 wide, so a mouse at 20 gives -40
        // and then -50, and the left edge gives -75.
        x = x * 500 / w;
        y = y * 500 / h;
    }
    dx = x;
    dy = y;
    return result;
}
