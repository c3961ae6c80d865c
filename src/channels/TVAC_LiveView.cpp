// Live view switch and placement, digital zoom, snapshot and dump naming, and the sound state
// of a channel (TVAC_Abstract operations). Main thread only.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "channels/TVAC_Abstract.h"
#include "core/TSystemTimer.h"
#include "core/TTrace.h"
#include "platform/os/ProgramFolder.h"
#include "platform/player/h264play.h"
#include "platform/rtl/Format.h"

namespace {

bool IsRectEmpty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

// An empty name is refused here, before stat sees it, and a file that is not a directory counts as
// missing.
bool FolderExists(const std::string& folder) {
    struct stat st{};
    return !folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder of a snapshot or dump: the given one or $TEMP, with "/" separators and a
// trailing "/"; empty when it does not exist.
std::string TargetFolder(const std::string& Folder) {
    std::string f = Folder;
    if (f.empty()) {
        const char* t = std::getenv("TEMP");
        f = t ? t : "";
    }
    f = os::ToPosixSeparators(f);
    if (!FolderExists(f)) return {};
    // FolderExists has refused the empty string, so back() has a character to read.
    if (f.back() != '/') f += '/';
    return f;
}

std::string TimeText(rtl::TDateTime t, bool withMs) {
    int y, mo, d, h, mi, s, ms;
    rtl::DecodeDateTime(t, y, mo, d, h, mi, s, ms);
    if (withMs) return rtl::Format("%.4d-%.2d-%.2d %.2d-%.2d-%.2d-%.3d", y, mo, d, h, mi, s, ms);
    return rtl::Format("%.4d-%.2d-%.2d-%.2d-%.2d-%.2d", y, mo, d, h, mi, s);
}

// "caption time", the caption made safe as one file-name component (it may come from a
// device).
std::string BuildName(TVAC_Abstract& ch, rtl::TDateTime t, bool withMs) {
    std::string caption;
    ch.GetCaption(caption);
    return rtl::Format("%s %s", os::SafeFileNameComponent(caption), TimeText(t, withMs));
}

// Puts no separator after the folder, so folder must already end in "/", as TargetFolder returns
// it. The extension is given without its dot.
std::string JoinName(const std::string& folder, const std::string& name, const std::string& ext) {
    if (ext.empty()) return rtl::Format("%s%s", folder, name);
    return rtl::Format("%s%s.%s", folder, name, ext);
}

// The full name of a snapshot or dump: the given name, or "caption time" at the live time
// (Kind 1) or the playback time (Kind 2), in the target folder. False without a folder or a
// playback time.
bool TargetFileName(TVAC_Abstract& ch, int32_t Kind, const std::string& Folder, std::string& FileName,
                    const std::string& Extension, bool withMs) {
    const std::string folder = TargetFolder(Folder);
    if (folder.empty()) return false;
    std::string name = FileName;
    if (name.empty()) {
        rtl::TDateTime t = 0;
        if (Kind == VIEW_LIVE)
            t = GetNow();
        else if (!ch.GetPlayBackTime(t))
            return false;
        name = BuildName(ch, t, withMs);
    }
    // FileName is written after the last refusal, so a False result leaves the caller's name as it
    // was.
    FileName = JoinName(folder, name, Extension);
    return true;
}

// Creates FileName as a new file, never truncating one that exists. A built name that is
// taken (a dump restarted within its second) gets "-2", "-3", ... before the extension; a
// given name that is taken is refused. nullptr when no new file could be made.
std::FILE* CreateNewFile(std::string& FileName, const std::string& Extension, bool numbered) {
    // The "x" makes the existence check and the creation one step, so no other writer can slip a
    // file in between the two.
    if (std::FILE* f = std::fopen(FileName.c_str(), "wbx")) return f;
    // An error other than "exists", such as a denied folder, would hit the numbered names too, so
    // there is no point in trying them.
    if (errno != EEXIST || !numbered) return nullptr;
    const std::string tail = Extension.empty() ? std::string() : "." + Extension;
    // Relies on FileName ending in the extension JoinName added: "cam 14-07-09.h264" has the tail
    // ".h264", so the next name tried is "cam 14-07-09-2.h264".
    const std::string base = FileName.substr(0, FileName.size() - tail.size());
    for (int k = 2; k < 1000; ++k) {
        const std::string name = rtl::Format("%s-%d%s", base, k, tail);
        if (std::FILE* f = std::fopen(name.c_str(), "wbx")) {
            FileName = name;
            return f;
        }
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

}  // namespace

void TVAC_Abstract::SetPreview(uint8_t Mode) {
    const bool forced = (fPreviewFlags.load() & 0x10000000u) != 0;
    if (Mode == fPreviewMode && !forced) return;
    // The flag forces a single call through although the mode is unchanged. It is cleared before
    // the switch is tried.
    fPreviewFlags.fetch_and(~0x10000000u);
    if (Mode < PREVIEW_ON) {
        // With a panel, hiding is done by the panel alone and DoPreview is not called. Without
        // one, the same mode goes through DoPreview below.
        if (fPanel && Mode == PREVIEW_OFF_HIDDEN) {
            fPanel->SetVisible(false);
            fPreviewMode = PREVIEW_OFF_HIDDEN;
        } else {
            try {
                fPreviewMode = DoPreview(Mode);
            } catch (const std::exception& e) {
                TraceFmt(0, "SetPreview %s: %s", fName, std::string(e.what()));
                fPreviewMode = PREVIEW_OFF;
            }
        }
    } else {
        // Switching on needs a non-empty rectangle, a window and a positive preview rate.
        // Otherwise the current mode stands and the panel is left as it is.
        if (IsRectEmpty(fPreviewRect) || GetWindowHandle() == 0 || fPreviewRate <= 0) return;
        try {
            fPreviewMode = DoPreview(Mode);
        } catch (const std::exception& e) {
            TraceFmt(0, "SetPreview %s: %s", fName, std::string(e.what()));
            fPreviewMode = PREVIEW_OFF;
        }
        fNoDataTicks.store(0);
    }
    // Visibility follows the mode actually reached, not the one asked for, so a failed start also
    // hides the panel.
    if (fPanel && fPanel->HasParent()) fPanel->SetVisible(fPreviewMode >= PREVIEW_ON);
}

void TVAC_Abstract::SetPreviewRect(const TRect& Rect) {
    if (IsRectEmpty(Rect)) return;
    // m is the mode to end up in. If the DoPreview call below changes fPreviewMode, the comparison
    // at the end sees the difference and starts the preview again, now with the new rectangle.
    uint8_t m = fPreviewMode;
    const int32_t s = GetViewStream(Rect.Right - Rect.Left);
    if (fPreviewFlags.load() & 1u) fPreviewMode = DoPreview(PREVIEW_OFF);
    // The zoom window is kept in picture pixels, so it is dropped when the new width selects
    // another stream. This must be tested before fViewStream is updated below.
    if (s != fViewStream && (fZoomKinds & VIEW_LIVE) != 0) fLiveZoom = TZoomState{};
    fPreviewRect = Rect;
    if (fPanel) {
        fPanel->SetBounds(Rect);
        fPanel->SetVisible(m >= PREVIEW_ON);
    }
    if (m >= PREVIEW_ON && s != fViewStream) {
        fViewStream = s;
        m = PREVIEW_ON;
    }
    if (m != fPreviewMode) fPreviewMode = DoPreview(m);
}

bool TVAC_Abstract::ZoomPreview(int32_t Kind, int32_t Step) {
    TZoomState* z;
    TChannelPanel* panel;
    if (Kind == VIEW_LIVE) {
        z = &fLiveZoom;
        panel = fPanel;
    } else if (Kind == VIEW_PLAYBACK) {
        z = &fPlayZoom;
        panel = fPlayPanel;
    } else {
        return false;
    }
    // Clearing comes before the support and Busy checks, so it also works on a channel that cannot
    // zoom.
    if (Step == ZOOM_CLEAR) {
        *z = TZoomState{};
        if (panel) panel->SetCursor(TChannelPanel::crDefault);
        return true;
    }
    // UpdateZoom runs twice: with true before the state is read, where False refuses the step, and
    // with false once the new window has been worked out.
    if ((fZoomKinds & Kind) == 0 || z->Busy != 0 || !UpdateZoom(Kind, true)) return false;
    // Busy turns away a second step on the same state while this one runs, so each exit from here
    // on must set it back to 0.
    z->Busy = 1;
    const TZoomState previous = *z;
    // The step grows with the zoom: 3 at zoom 0, 18 at zoom 100 (the larger of 16 and 18), 85 at
    // zoom 600 (the larger of 83 and the cap 85).
    const int32_t f = std::max(z->Zoom * 2 / 15 + 3, std::min(85, z->Zoom * 2 / 11));
    switch (Step) {
        case ZOOM_IN: z->Zoom = static_cast<int32_t>(std::min<int64_t>(int64_t(z->Zoom) + f, fZoomMax)); break;
        case ZOOM_OUT: z->Zoom = std::max(z->Zoom - f, 0); break;
        case ZOOM_RESET: z->Zoom = 0; break;
        case ZOOM_FOLLOW: break;
        default: z->Busy = 0; return false;
    }
    // Takes the pan offset out of the view size and the pointer: PanX 10, ViewWidth 410 and MouseX
    // 60 become 0, 400 and 50.
    z->ViewWidth -= z->PanX;
    z->MouseX -= z->PanX;
    z->ViewHeight -= z->PanY;
    z->MouseY -= z->PanY;
    z->PanX = z->PanY = 0;
    if (z->ViewWidth <= 0 || z->ViewHeight <= 0) {
        // No view to map the pointer onto: refuse the step and keep what was there.
        *z = previous;
        z->Busy = 0;
        return false;
    }
    const int32_t pw = z->Right - z->Left, ph = z->Bottom - z->Top;
    // The picture point under the pointer in the old window. It has to be taken before Left and
    // Top change.
    const int32_t px = z->MouseX * pw / z->ViewWidth + z->Left;
    const int32_t py = z->MouseY * ph / z->ViewHeight + z->Top;
    int32_t dx = 0, dy = 0;
    if (Step == ZOOM_FOLLOW) {
        dx = (z->MouseX - z->AnchorX) * pw / z->ViewWidth;
        dy = (z->MouseY - z->AnchorY) * ph / z->ViewHeight;
    }
    const int32_t oldLeft = z->Left, oldRight = z->Right, oldTop = z->Top, oldBottom = z->Bottom;
    // First a centred window. Zoom is the percentage above full size: width 704 at zoom 100 shows
    // 704 * 100 / 200 = 352 pixels, from 176 to 528. Zoom 0 gives the whole picture.
    z->Left = (z->PictureWidth - z->PictureWidth * 100 / (z->Zoom + 100)) >> 1;
    z->Top = (z->PictureHeight - z->PictureHeight * 100 / (z->Zoom + 100)) >> 1;
    z->Right = z->PictureWidth - z->Left;
    z->Bottom = z->PictureHeight - z->Top;
    // Shifts the window so the same picture point stays under the pointer. With picture width 704,
    // view width 352 and MouseX 88, going from 0..704 to 176..528 gives px 176 and s = 176 - 176 -
    // 88 = -88, so the window becomes 88..440. When following, dx moves it against the drag.
    int32_t s = px - z->Left - z->MouseX * (z->Right - z->Left) / z->ViewWidth - dx;
    if (s != 0) {
        // The shift is cut at the picture's edge rather than the window being trimmed, so its
        // size, and with it the scale, stays the same.
        if (z->Left + s < 0) s = -z->Left;
        if (z->Right + s > z->PictureWidth) s = z->PictureWidth - z->Right;
        z->Left += s;
        z->Right += s;
    }
    s = py - z->Top - z->MouseY * (z->Bottom - z->Top) / z->ViewHeight - dy;
    if (s != 0) {
        if (z->Top + s < 0) s = -z->Top;
        if (z->Bottom + s > z->PictureHeight) s = z->PictureHeight - z->Bottom;
        z->Top += s;
        z->Bottom += s;
    }
    const bool ok = UpdateZoom(Kind, false);
    if (ok) {
        z->AppliedZoom = z->Zoom;
        if (Step == ZOOM_FOLLOW) {
            // The anchor stays put while a drag is too small to move the window, so small moves
            // add up: with 100 picture pixels across a 400 pixel view, 3 pixels give 0 and the
            // fourth gives 1. At an edge it follows the pointer, so turning back takes effect at
            // once.
            if (z->Left != oldLeft || z->Right != oldRight || z->Left == 0 || z->Right == z->PictureWidth)
                z->AnchorX = z->MouseX;
            if (z->Top != oldTop || z->Bottom != oldBottom || z->Top == 0 || z->Bottom == z->PictureHeight)
                z->AnchorY = z->MouseY;
        }
    }
    if (panel) panel->SetCursor(z->Zoom < 1 ? TChannelPanel::crDefault : TChannelPanel::crSizeAll);
    z->Busy = 0;
    return ok;
}

bool TVAC_Abstract::CapturePicture(int32_t Kind, const std::string& Folder, std::string& FileName,
                                   const std::string& Extension) {
    // There must be a picture to take: a live view that is on, or a playback in any state but
    // PLAY_NONE.
    if (!((Kind == VIEW_LIVE && fPreviewMode >= PREVIEW_ON) || (Kind == VIEW_PLAYBACK && fPlayState != PLAY_NONE))) return false;
    if (!TargetFileName(*this, Kind, Folder, FileName, Extension, true)) return false;
    // A snapshot of the local playback is the playback port's picture.
    if (Kind == VIEW_PLAYBACK && fSource == SOURCE_LOCAL && !IsNull(static_cast<uint32_t>(fPlayPort)))
        return H264_PLAY_CatchPic(fPlayPort, FileName.c_str(), 0) != 0;
    // In the other cases this method has only worked out the name; True means that FileName is
    // ready.
    return true;
}

bool TVAC_Abstract::DumpStream(int32_t Kind, const std::string& Folder, std::string& FileName,
                               const std::string& Extension) {
    uint8_t* flag;
    rtl::TFilePtr* file;
    if (Kind == VIEW_LIVE) {
        flag = &fDumpLive;
        file = &fDumpLiveFile;
    } else if (Kind == VIEW_PLAYBACK) {
        flag = &fDumpPlay;
        file = &fDumpPlayFile;
    } else {
        return false;
    }
    // The folder doubles as the switch: a non-empty one starts the dump and an empty one stops it.
    // Starting twice or stopping twice is refused.
    const bool start = !Folder.empty();
    if (start == (*flag != 0)) return false;
    if (!start) {
        file->reset();
        *flag = 0;
        return true;
    }
    // Only a name built here may be numbered by CreateNewFile, so this is noted before name is
    // filled in.
    const bool built = FileName.empty();
    std::string name = FileName;
    if (!TargetFileName(*this, Kind, Folder, name, Extension, false)) return false;
    if (!*file) {
        file->reset(CreateNewFile(name, Extension, built));
        if (!*file) return false;
    }
    // Reports the name really used, which may carry a number. Up to here the caller's FileName is
    // untouched.
    FileName = name;
    *flag = *file ? 1 : 0;
    return *flag != 0;
}

// Answers whether sound may be used for this view; a refusal also drops the audio port, so the
// volume methods below then see none.
bool TVAC_Abstract::SetSound(int32_t Kind) {
    if (fVolume.Supported &&
        (Kind == VIEW_NONE || (Kind == VIEW_LIVE && fPreviewMode >= PREVIEW_ON) || (Kind == VIEW_PLAYBACK && fPlayState != PLAY_NONE)))
        return true;
    fAudioPort = static_cast<int32_t>(GetNullHandle());
    return false;
}

bool TVAC_Abstract::InitVolumeRange() {
    fVolume = TVideoParam{};
    return static_cast<uint32_t>(fAudioPort) != GetNullHandle();
}

// A value outside Min..Max is ignored, not clamped, and so is any value while there is no audio
// port.
void TVAC_Abstract::SetVolume(int32_t Value) {
    if (static_cast<uint32_t>(fAudioPort) != GetNullHandle() && fVolume.Min <= Value && Value <= fVolume.Max)
        fVolume.Value = Value;
}
