/*
 * Carries out the station's commands: a triggered action hands the button or menu item it came
 * from to a TDM handler, which works on the main form, its system and its screen layouts. The
 * sender matters: the layout command reads its catalogue row from it, some dialogs are given it as
 * their button, and for exit and sound a null sender means a call from code, which takes no
 * after-exit action and toggles nothing. Handlers that change the lock, recording or sound state
 * also redraw the button that shows it. The command pictures are painted here and kept after first
 * use.
 */
#include "ui/DM.h"

#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QPainter>
#include <QTemporaryFile>
#include <QTransform>

#include <cstring>
#include <filesystem>
#include <string>

#include "channels/TEventControl.h"
#include "channels/TVAC_Abstract.h"
#include "core/TInterface.h"
#include "core/TTrace.h"
#include "core/TUser.h"
#include "core/TerClasses.h"
#include "core/UserCommands.h"
#include "engine/TH264FilePocessor.h"
#include "engine/TScreenDevision.h"
#include "engine/TSystem.h"
#include "platform/rtl/MainThread.h"
#include "ui/DlgChParam.h"
#include "ui/DlgChkDev.h"
#include "ui/DlgConnect.h"
#include "ui/DlgHDDManager.h"
#include "ui/DlgConvertStatus.h"
#include "ui/DlgPassword.h"
#include "ui/DlgPresentation.h"
#include "ui/DlgSetup.h"
#include "ui/FormArchView.h"
#include "ui/FormMainRules.h"
#include "ui/FrmMain.h"
#include "ui/FrmVolume.h"

namespace {
// Set by the first TDM constructed or through SetDataModule; it does not own the object.
TDM* gDM = nullptr;

// The command row a sender carries: a command button its action's, a menu item its own.
int SenderTag(QObject* sender) {
    // An answer of -1 means no row. It comes for a null sender, a button without an action, and an
    // object of another class without a "Tag" property, so callers must check the range before
    // indexing the catalogue.
    if (!sender) return -1;
    if (auto* b = qobject_cast<TBitBtn*>(sender)) return b->Action() ? b->Action()->Tag : -1;
    if (auto* a = qobject_cast<TAction*>(sender)) return a->Tag;
    QVariant v = sender->property("Tag");
    return v.isValid() ? v.toInt() : -1;
}

// IsActiveForm is a callable that may be unset. A form without it counts as inactive, and the
// commands that ask here then do nothing.
bool MainActive() {
    TfrmMain* f = MainForm();
    return f && f->IsActiveForm && f->IsActiveForm();
}

// The rights word of the DataBase commands (rows 113 to 115).
constexpr size_t kDataBaseRightsGroup = 5;
}  // namespace

TDM* DataModule() { return gDM; }
void SetDataModule(TDM* dm) { gDM = dm; }

std::function<int(uint8_t)> TDM::LoginDialog = [](uint8_t mode) { return ShowLoginDialog(mode); };

std::function<void(const char*)> TDM::DialogNotAvailable = [](const char* key) {
    if (!gInterface) return;
    std::string name = gInterface->ReadMessageTextDef(key, key);
    gInterface->ShowMessageKeyFmt("DlgMainNotAvailable", name, TMsgDlgType::mtInformation, mbOK, 0, 0);
};

std::function<int(int)> TDM::ConvertStatusDialog = [](int mode) { return ShowConvertStatus(mode); };

// A cancelled dialog gives a null QString, which becomes an empty string; the snapshot command
// takes that as no folder.
std::function<std::string(const std::string&, const std::string&)> TDM::BrowseForFolder =
    [](const std::string& caption, const std::string& start) {
        return QFileDialog::getExistingDirectory(MainForm(), QString::fromStdString(caption),
                                                 QString::fromStdString(start))
            .toStdString();
    };

namespace {

// A grid of n x n cells (the screen layouts).
void DrawGrid(QPainter& g, int n) {
    // The half-pixel edges keep thin lines sharp under antialiasing. The loop draws only the inner
    // lines: for n = 3 the vertical ones stand at 4.5 + 5 = 9.5 and 4.5 + 10 = 14.5, and for n = 1
    // there are none.
    const QRectF r(4.5, 5.5, 15, 13);
    g.setPen(QPen(Qt::black, 1.2));
    g.setBrush(QColor(40, 40, 40));
    g.drawRect(r);
    g.setPen(QPen(QColor(230, 230, 230), 1));
    for (int k = 1; k < n; ++k) {
        g.drawLine(QPointF(r.left() + r.width() * k / n, r.top()), QPointF(r.left() + r.width() * k / n, r.bottom()));
        g.drawLine(QPointF(r.left(), r.top() + r.height() * k / n), QPointF(r.right(), r.top() + r.height() * k / n));
    }
}

// Qt counts arc angles in sixteenths of a degree, so 180 * 16 is the upper half of the ellipse.
// The closed shackle gets two legs, the open one just its right leg. The body comes last because
// it covers the ends of the legs.
void DrawPadlock(QPainter& g, bool open) {
    g.setPen(QPen(Qt::black, 2));
    g.setBrush(Qt::NoBrush);
    // the shackle: lifted and turned aside when open
    g.drawArc(QRectF(open ? 11 : 7, open ? 2 : 4, 10, 12), 0, 180 * 16);
    g.drawLine(QPointF(open ? 21 : 17, open ? 8 : 10), QPointF(open ? 21 : 17, 12));
    if (!open) g.drawLine(QPointF(7, 10), QPointF(7, 12));
    g.setPen(QPen(Qt::black, 1));
    g.setBrush(QColor(230, 180, 40));
    g.drawRoundedRect(QRectF(4.5, 11.5, 15, 10), 2, 2);
}

void DrawSpeaker(QPainter& g, bool on) {
    g.setPen(QPen(Qt::black, 1));
    g.setBrush(Qt::black);
    QPolygonF cone;
    cone << QPointF(3, 9) << QPointF(7, 9) << QPointF(12, 4) << QPointF(12, 20) << QPointF(7, 15) << QPointF(3, 15);
    g.drawPolygon(cone);
    g.setBrush(Qt::NoBrush);
    if (on) {
        g.setPen(QPen(Qt::black, 1.6));
        // The arcs start 50 degrees below the horizontal and sweep 100, so both waves are centred
        // on the cone's axis and open towards it.
        g.drawArc(QRectF(9, 7, 8, 10), -50 * 16, 100 * 16);
        g.drawArc(QRectF(8, 4, 13, 16), -50 * 16, 100 * 16);
    } else {
        g.setPen(QPen(QColor(200, 0, 0), 2));
        g.drawLine(QPointF(15, 8), QPointF(21, 16));
        g.drawLine(QPointF(21, 8), QPointF(15, 16));
    }
}

void DrawCamera(QPainter& g) {
    g.setPen(QPen(Qt::black, 1));
    g.setBrush(QColor(60, 60, 60));
    g.drawRoundedRect(QRectF(3.5, 7.5, 17, 12), 2, 2);
    g.drawRect(QRectF(8.5, 5.5, 6, 2));
    g.setBrush(QColor(150, 200, 255));
    g.drawEllipse(QPointF(12, 13.5), 4, 4);
}

void DrawCaption(QPainter& g, const char* text) {
    QFont f;
    // Longer texts get a smaller font to fit the tile. A plain index stays at the larger size, as
    // valid ones end at 127 and so have at most three digits.
    f.setPixelSize(std::strlen(text) > 3 ? 7 : 9);
    f.setBold(true);
    g.setFont(f);
    g.setPen(Qt::black);
    g.drawText(QRect(0, 0, TCommandImageList::kSize, TCommandImageList::kSize), Qt::AlignCenter, text);
}

}  // namespace

// Every image sits on an opaque tile, so an image drawn over an earlier glyph replaces it.
// The commands of the main window get a symbol or a short caption; any other image shows
// its index.
QPixmap TCommandImageList::Image(int index) const {
    // An index out of range is never stored: Draw answers a transparent picture of the normal size
    // for it, so a caller gets an empty image rather than a null one.
    if (!Valid(index)) return Draw(index);
    // A null pixmap marks a picture not drawn yet. The array is mutable, so this const method can
    // fill it; the copy returned is cheap, as QPixmap shares its data.
    QPixmap& kept = fImages[static_cast<size_t>(index)];
    if (kept.isNull()) kept = Draw(index);
    return kept;
}

QPixmap TCommandImageList::Draw(int index) {
    QPixmap p(kSize, kSize);
    // A new pixmap has undefined contents, so it is cleared first; the corners outside the rounded
    // tile stay transparent.
    p.fill(Qt::transparent);
    if (index < 0 || index >= kCount) return p;
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(QColor(235, 235, 228));
    g.setPen(QColor(120, 120, 120));
    g.drawRoundedRect(QRectF(0.5, 0.5, kSize - 1, kSize - 1), 4, 4);
    switch (index) {
        case 3: {  // Exit: an arrow leaving a door
            g.setPen(QPen(Qt::black, 1));
            g.setBrush(QColor(150, 100, 60));
            g.drawRect(QRectF(4.5, 3.5, 9, 17));
            g.setPen(QPen(QColor(200, 0, 0), 2.2));
            g.drawLine(QPointF(10, 12), QPointF(20, 12));
            g.drawLine(QPointF(16, 8), QPointF(20, 12));
            g.drawLine(QPointF(16, 16), QPointF(20, 12));
            break;
        }
        case 4: {  // Log-in: a key
            g.setPen(QPen(Qt::black, 2));
            g.setBrush(Qt::NoBrush);
            g.drawEllipse(QPointF(8, 12), 4, 4);
            g.drawLine(QPointF(12, 12), QPointF(21, 12));
            g.drawLine(QPointF(18, 12), QPointF(18, 16));
            g.drawLine(QPointF(21, 12), QPointF(21, 15));
            break;
        }
        case 5: DrawPadlock(g, false); break;  // Lock
        case 6: DrawPadlock(g, true); break;   // Unlock
        case 7: {  // Setup: a gear
            g.setPen(QPen(Qt::black, 3));
            // Eight teeth, 45 degrees apart. The point is turned about the origin first and then
            // moved to the centre: for k = 2, (0, -9) turns to (9, 0) and lands at (21, 12). The
            // disc drawn next hides the inner ends.
            for (int k = 0; k < 8; ++k) {
                QTransform t;
                t.translate(12, 12);
                t.rotate(45.0 * k);
                g.drawLine(t.map(QPointF(0, -6)), t.map(QPointF(0, -9)));
            }
            g.setPen(QPen(Qt::black, 1));
            g.setBrush(QColor(120, 120, 130));
            g.drawEllipse(QPointF(12, 12), 6.5, 6.5);
            // The hub is filled with the tile's own colour, so it looks like a hole.
            g.setBrush(QColor(235, 235, 228));
            g.drawEllipse(QPointF(12, 12), 2.5, 2.5);
            break;
        }
        case 10: DrawCaption(g, "CH"); break;      // channel settings
        case 11: DrawCaption(g, "ARC"); break;     // archive
        case 17: {  // Disks: a stack of platters
            g.setPen(QPen(Qt::black, 1));
            g.setBrush(QColor(170, 170, 190));
            g.drawRect(QRectF(5.5, 7, 13, 10));
            g.drawEllipse(QRectF(5.5, 14, 13, 6));
            g.setPen(Qt::NoPen);
            // This borderless box paints over the upper part of the lower rim. It spans x 6 to 18,
            // which leaves the side lines at 5.5 and 18.5 standing.
            g.drawRect(QRectF(6, 7, 12, 10));
            g.setPen(QPen(Qt::black, 1));
            g.drawEllipse(QRectF(5.5, 4, 13, 6));
            break;
        }
        case 18: DrawCaption(g, "NET"); break;     // connect to a device
        case 20: DrawSpeaker(g, false); break;     // sound off
        case 21: DrawSpeaker(g, true); break;      // sound on
        case 23: DrawCamera(g); break;             // snapshot
        case 25:                                   // manual recording off
        case 26: {                                 // manual recording on
            g.setPen(QPen(QColor(170, 0, 0), 2));
            // Both record pictures share one ring; only 26 is filled. actRecordExecute switches
            // between these two numbers, so they must stay in step with it.
            g.setBrush(index == 26 ? QBrush(QColor(230, 0, 0)) : QBrush(Qt::NoBrush));
            g.drawEllipse(QPointF(12, 12), 6.5, 6.5);
            break;
        }
        case 32: DrawGrid(g, 2); break;             // a screen layout
        case 36:
        case 38: {  // the screens menu: a grid and a list mark
            DrawGrid(g, 2);
            g.setPen(Qt::NoPen);
            g.setBrush(QColor(0, 120, 0));
            QPolygonF up;
            up << QPointF(15, 21) << QPointF(21, 21) << QPointF(18, 17);
            g.drawPolygon(up);
            break;
        }
        case 39: DrawGrid(g, 3); break;             // a layout of the screens menu
        case 45: DrawCaption(g, "EXP"); break;     // export and conversion
        case 46: DrawCaption(g, "CHK"); break;     // device check
        case 60: DrawGrid(g, 1); break;             // layouts of 1, 4, 9 and 16 cells
        case 61: DrawGrid(g, 2); break;
        case 62: DrawGrid(g, 3); break;
        case 63: DrawGrid(g, 4); break;
        case 112: {  // presentation: a play mark on a screen
            g.setPen(QPen(Qt::black, 1));
            g.setBrush(QColor(40, 40, 40));
            g.drawRect(QRectF(3.5, 5.5, 17, 13));
            g.setPen(Qt::NoPen);
            g.setBrush(QColor(0, 200, 0));
            QPolygonF play;
            play << QPointF(10, 8) << QPointF(16, 12) << QPointF(10, 16);
            g.drawPolygon(play);
            break;
        }
        default: DrawCaption(g, std::to_string(index).c_str()); break;
    }
    return p;
}

// Nothing is connected to QAction::triggered here: the handler is reached through Execute, which
// also carries the sender.
TAction::TAction(QObject* owner, const char* name, int tag, std::function<void(QObject*)> handler)
    : QAction(owner), Tag(tag), fHandler(std::move(handler)) {
    setObjectName(name);
}

void TAction::Execute(QObject* sender) {
    if (!fHandler) return;
    // A failing command is traced at this point and ends here, so its exception does not unwind
    // through Qt's event handling. Only types derived from std::exception are caught; others pass
    // on.
    try {
        fHandler(sender);
    } catch (const std::exception& e) {
        TraceFmt(0, "Command %s failed: %s", objectName().toStdString(), std::string(e.what()));
    }
}

// The action is a child of this object, so Qt frees it and the captured pointer outlives no
// action. The list holds plain pointers in order of creation, which is also the search order of
// ActionOfRow.
TAction* TDM::Make(const char* name, int row, void (TDM::*handler)(QObject*)) {
    auto* a = new TAction(this, name, row, [this, handler](QObject* s) { (this->*handler)(s); });
    fActions.push_back(a);
    return a;
}

// All actions must be made before DataModuleCreate, which walks the list to fill in their texts
// and pictures. Lock and unlock share one handler, as do all the layout actions.
TDM::TDM() {
    setObjectName("DM");
    actLogin = Make("actLogin", 1, &TDM::actLoginExecute);
    actExit = Make("actExit", 2, &TDM::actExitExecute);
    actLock = Make("actLock", 3, &TDM::actChangeLockExecute);
    actUnLock = Make("actUnLock", 4, &TDM::actChangeLockExecute);
    actCapturePicture = Make("actCapturePicture", 9, &TDM::actCapturePictureExecute);
    actConnect = Make("actConnect", 10, &TDM::actConnectExecute);
    actRecord = Make("actRecord", 11, &TDM::actRecordExecute);
    actSetup = Make("actSetup", 16, &TDM::actSystemSetup);
    actCheckDevice = Make("actCheckDevice", 23, &TDM::actCheckDeviceExecute);
    actPresent = Make("actPresent", 24, &TDM::actPresentExecute);
    actChParam = Make("actChParam", 32, &TDM::actChParamExecute);
    for (int k = 0; k < 11; ++k) {
        // Names are padded to two digits while rows run on from 49: k = 0 gives actDiv01 on row
        // 49, k = 9 gives actDiv10 on row 58, and k = 10 gives actDiv11 on row 59.
        std::string n = "actDiv" + std::string(k < 9 ? "0" : "") + std::to_string(k + 1);
        actDiv[k] = Make(n.c_str(), 49 + k, &TDM::actDivisionExecute);
    }
    actDevision = Make("actDevision", 80, &TDM::actDivisionExecute);
    actDisk = Make("actDisk", 112, &TDM::actDiskExecute);
    actArchiveRemote = Make("actArchiveRemote", 132, &TDM::actArchiveRemoteExecute);
    actFileExport = Make("actFileExport", 151, &TDM::actFileExportExecute);
    actSoundControl = Make("actSoundControl", 165, &TDM::actSoundControlExecute);
    if (!gDM) gDM = this;
    DataModuleCreate();
    // The lists are members and only their addresses are handed over, so the destructor has to
    // withdraw them before the members go.
    SetStateImageLists(&imgLstChSt16x16, &imgLstChSt24x24, &imgLstChSt32x32);
}

TDM::~TDM() {
    SetStateImageLists(nullptr, nullptr, nullptr);
    // A second instance, or one replaced through SetDataModule, must not clear the pointer to the
    // current one.
    if (gDM == this) gDM = nullptr;
}

// An action whose row lies outside the catalogue is skipped and keeps image index -1. Running this
// again rereads the catalogue and also overwrites the image indexes that the record and sound
// handlers set.
void TDM::DataModuleCreate() {
    for (TAction* a : fActions) {
        if (a->Tag < 0 || a->Tag >= kUserCommandCount) continue;
        const TUserCommand& c = UserCommands[static_cast<size_t>(a->Tag)];
        a->setText(QString::fromStdString(c.Caption));
        a->setToolTip(QString::fromStdString(c.Hint));
        a->ImageIndex = c.ImageIndex;
        if (imgLstAct.Valid(c.ImageIndex)) a->setIcon(QIcon(imgLstAct.Image(c.ImageIndex)));
    }
}

std::vector<TAction*> TDM::Actions() const { return fActions; }

// The first action made for a row wins; null means that no action has it.
TAction* TDM::ActionOfRow(int row) const {
    for (TAction* a : fActions)
        if (a->Tag == row) return a;
    return nullptr;
}

void TDM::actLoginExecute(QObject*) {
    int r = LoginDialog ? LoginDialog(LOGIN_MODE_LOGIN) : mrCancel;
    (void)r;
    // The rights follow whoever is logged in now, also after a failed log-in or Cancel.
    if (TfrmMain* f = MainForm()) f->ApplyUserRights();
}

void TDM::actChangeLockExecute(QObject*) {
    // Locking asks for nothing; unlocking needs a log-in that ends with mrOk. With no dialog
    // function set, a locked station therefore stays locked.
    if (fLocked && !(LoginDialog && LoginDialog(LOGIN_MODE_LOGIN) == mrOk)) {
        // a failed log-in may have logged the previous user out
        if (TfrmMain* f = MainForm()) f->ApplyUserRights();
        return;
    }
    fLocked = !fLocked;
    if (TfrmMain* f = MainForm()) {
        TBitBtn* b = f->bbtnLockChange;
        b->ClearGlyph();
        // The button offers the next step, not the present state: once locked it carries the
        // unlock action, and the other way round.
        TAction* a = fLocked ? actUnLock : actLock;
        b->SetAction(a);
        b->DrawGlyph(a->ImageIndex);
        f->ApplyUserRights();
    }
}

void TDM::actExitExecute(QObject* sender) {
    TfrmMain* f = MainForm();
    IMainSystem* sys = f ? f->System() : nullptr;
    // 1. a running conversion is stopped only when the user agrees
    if (sys && sys->ConversionQueueState() == TQueueState::Running) {
        // Without an interface object nobody can be asked, so the answer counts as yes and the
        // exit goes on.
        int r = gInterface ? gInterface->ShowMessageKey("DlgRecFileConv_Processing", TMsgDlgType::mtWarning, mbYesNo)
                           : mrYes;
        if (r != mrYes) {
            // When the user refuses, the exit is dropped before anything has changed, and the
            // conversion window opens instead.
            if (ConvertStatusDialog) ConvertStatusDialog(0);
            return;
        }
        sys->StopConversionQueue();
        // Wait for the conversion to stop; a pump nested in another one returns at once, so
        // the wait sleeps in short steps and gives up after 30 s rather than spin.
        for (int i = 0; i < 3000 && sys->ConversionQueueState() == TQueueState::Running; ++i) {
            rtl::ProcessMessages();
            rtl::SleepServing(10);
        }
    }
    // 2. only a command (not closing the window) takes the after-exit action
    if (sender && sys) gShutdownMode = sys->Params().OnExitAction;
    // 3. the window's bounds for the next start
    if (sys && f) {
        TSystemParam p = sys->Params();
        QRect g = f->geometry();
        // Right and bottom are stored as exclusive edges: left 100 and width 800 give 900, where
        // QRect::right() would give 899.
        p.ViewRect = {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
        sys->SetParams(p);
    }
    // 4. the other forms go off screen now; they are freed, newest first, after the loop
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != f && w->isVisible()) w->hide();
    // 5.
    if (f) f->fTerminating = true;
    QCoreApplication::quit();
}

// The catalogue row decides the layout. Group 0x10 without a mask opens the screens menu at the
// mouse; otherwise the lowest mask bit picks an entry of the user's layout table, and a row of
// another group passes -1.
void TDM::actDivisionExecute(QObject* sender) {
    TfrmMain* f = MainForm();
    TScreenDevision* sd = f ? f->Layouts() : nullptr;
    if (!f || !MainActive() || !sd) return;
    int row = SenderTag(sender);
    if (row < 0 || row >= kUserCommandCount) return;
    const TUserCommand& c = UserCommands[static_cast<size_t>(row)];
    const int before = sd->CurrentLayout();
    const bool enlarged = sd->Enlarged();
    // Stands in while nobody is logged in. It is static so that the reference below always has a
    // living object to refer to.
    static const TUserGroupRecord kNone;
    const TUserGroupRecord& g = gUser ? gUser->CurGroup() : kNone;
    // Gives the position of the lowest set bit, for example 2 for 0x0C, and -1 when no bit is set.
    auto lowestBit = [](uint32_t m) {
        for (int k = 0; k < 32; ++k)
            if (m & (1u << k)) return k;
        return -1;
    };
    if (c.GroupBit == 0x10 && c.Mask == 0) {
        f->pmScreen->popup(QCursor::pos());
        return;
    }
    if (c.GroupBit == 0x10) {
        // The table holds two blocks: this group reads from entry 32 on, group 0x8 from entry 0. A
        // mask of 0x4 gives k = 2, so entry 34 here and entry 2 there.
        int k = lowestBit(c.Mask);
        sd->SelectLayout(k >= 0 && 32 + k < 128 ? g.Layouts[static_cast<size_t>(32 + k)] : -1);
    } else if (c.GroupBit == 0x8) {
        int k = lowestBit(c.Mask);
        sd->SelectLayout(k >= 0 && k < 128 ? g.Layouts[static_cast<size_t>(k)] : -1);
    } else {
        sd->SelectLayout(-1);
    }
    // The camera window is repainted only if the layout or the enlarged state really changed; the
    // presentation tick goes out in either case.
    if (sd->CurrentLayout() != before || sd->Enlarged() != enlarged) f->pbCamWinPaint(this);
    if (IMainSystem* sys = f->System()) sys->PresentationTick(1);
}

void TDM::actSystemSetup(QObject*) {
    TfrmMain* f = MainForm();
    if (IMainSystem* sys = f ? f->System() : nullptr; sys && sys->SoundOn()) {
        sys->SetSoundOn(false);
        // The null sender makes this a refresh: it brings the audio channel and the button in line
        // with the switch just set, without toggling it back.
        actSoundControlExecute(nullptr);
    }
    // Rights are computed afresh from the current user's group and the lock state, so the handler
    // refuses even when it is called directly and not through a button.
    if (!gUser || !mainwin::ComputeCommandRights(gUser->CurGroup(), fLocked).Setup) return;
    ShowSystemSetup();
}

void TDM::actChParamExecute(QObject*) {
    TfrmMain* f = MainForm();
    TScreenDevision* sd = f ? f->Layouts() : nullptr;
    if (!f || !MainActive() || !sd) return;
    // A missing selection is reported to the user, whereas a selected cell without a channel just
    // ends the command below.
    if (sd->ActiveCell() < 0) {
        if (gInterface) gInterface->ShowMessageKey("DlgMainChConfigNotSelect", TMsgDlgType::mtInformation, mbOK);
        return;
    }
    int ch = sd->ChannelOfCell(sd->ActiveCell());
    if (ch < 0) return;
    TVAC_Abstract* c = f->System()->Channel(ch);
    const bool before = sd->Enlarged();
    // The channel is enlarged for the time of the dialog. Its preview is off while the window is
    // repainted in the new layout and comes on again afterwards; a cell already enlarged needs
    // none of this.
    if (!before) {
        sd->SetEnlarged(true);
        if (c) c->SetPreview(PREVIEW_OFF_HIDDEN);
        f->pbCamWinPaint(this);
        if (c) c->SetPreview(PREVIEW_ON);
    }
    ShowChannelParams(ch, f, f->pbCamWin);
    // The earlier state is compared with the one after the dialog, so a cell that was enlarged
    // before the command and still is stays so.
    if (sd->Enlarged() != before) {
        f->System()->SetPreviewRange(PREVIEW_OFF, {}, 0, -1, -1);
        sd->SetEnlarged(false);
        f->pbCamWinPaint(this);
    }
}

void TDM::actArchiveRemoteExecute(QObject*) {
    TfrmMain* f = MainForm();
    IMainSystem* sys = f ? f->System() : nullptr;
    if (!sys) {
        ShowArchiveWindow();
        return;
    }
    // Channel, kind and switch are read before muting, because the refresh below sets another
    // audio channel and the old one could not be restored.
    TVAC_Abstract* ch = sys->AudioChannel();
    uint8_t kind = sys->AudioKind();
    bool on = sys->SoundOn();
    if (on) {
        sys->SetSoundOn(false);
        actSoundControlExecute(nullptr);
    }
    ShowArchiveWindow();
    // The saved values go back before the last call, which reads the switch to choose the glyph
    // and the audio channel.
    sys->SetAudioChannel(ch, kind);
    sys->SetSoundOn(on);
    actSoundControlExecute(nullptr);
}

void TDM::actDiskExecute(QObject*) {
    TfrmMain* f = MainForm();
    IMainSystem* sys = f ? f->System() : nullptr;
    if (!sys) return;
    // With nobody logged in the manager gets a rights word of 0.
    ShowDataBaseManager(sys->StreamSwitch(), gUser ? gUser->CurGroup().Rights[kDataBaseRightsGroup] : 0, sys);
}
void TDM::actConnectExecute(QObject* sender) {
    if (!gUser || !mainwin::ComputeCommandRights(gUser->CurGroup(), fLocked).Connect) return;
    if (!gSystem || !gSystem->IPDevices()) return;
    QWidget* button = qobject_cast<QWidget*>(sender);
    // A menu item is no widget, and a call from code has no sender; the button bound to the action
    // then takes its place, and it may be null as well.
    if (!button) button = actConnect->Button.data();
    ShowConnectDevice(MainForm(), button);
}
void TDM::actCheckDeviceExecute(QObject* sender) {
    if (!gUser || !mainwin::ComputeCommandRights(gUser->CurGroup(), fLocked).CheckDevice) return;
    if (!gSystem || !gSystem->IPDevCheck()) return;
    QWidget* button = qobject_cast<QWidget*>(sender);
    if (!button) button = actCheckDevice->Button.data();
    ShowCheckDevice(MainForm(), button);
}
void TDM::actFileExportExecute(QObject*) {
    if (ConvertStatusDialog) ConvertStatusDialog(1);
}
void TDM::actPresentExecute(QObject* sender) {
    if (!gUser || !mainwin::ComputeCommandRights(gUser->CurGroup(), fLocked).Present) return;
    QWidget* button = qobject_cast<QWidget*>(sender);
    if (!button) button = actPresent->Button.data();
    // The main form is the last resort when neither the sender nor the action offers a button.
    if (!button) button = MainForm();
    ShowPresentationParams(button);
}

void TDM::actCapturePictureExecute(QObject*) {
    TfrmMain* f = MainForm();
    TScreenDevision* sd = f ? f->Layouts() : nullptr;
    if (!f || !MainActive() || !sd) return;
    int place = sd->ChannelOfCell(sd->ActiveCell());
    TVAC_Abstract* c = place >= 0 ? f->System()->Channel(place) : nullptr;
    if (!c) return;
    namespace fs = std::filesystem;
    std::string F = f->System()->Params().RealtimePhoto;
    std::error_code ec;
    // A folder that takes no new file is no snapshot folder: the question below offers another.
    auto writable = [](const std::string& folder) {
        // Really creating a file is the test, rather than reading permission flags. The probe has
        // a unique name and is deleted when it goes out of scope.
        QTemporaryFile probe(QString::fromStdString(folder) + "/XXXXXX.tmp");
        return probe.open();
    };
    // The error-code overload answers false for a path that cannot be examined instead of
    // throwing.
    if (!F.empty() && fs::is_directory(F, ec) && writable(F)) {
        std::string name;
        c->CapturePicture(VIEW_LIVE, F, name, "bmp");
        return;
    }
    std::string temp;
    // The picture is taken before the question, so it shows the moment of the command and not the
    // scene after the dialogs. An empty folder is passed, and the file's path comes back in temp.
    c->CapturePicture(VIEW_LIVE, std::string(), temp, "bmp");
    int r = gInterface ? gInterface->ShowMessageKey("DlgMainNeedCapturePath", TMsgDlgType::mtWarning, mbYesNo) : mrNo;
    if (r == mrYes && BrowseForFolder) {
        std::string caption = gInterface ? gInterface->ReadMessageText("DlgMainSetCapturePath") : std::string();
        std::string chosen = BrowseForFolder(caption, F);
        if (!chosen.empty() && fs::is_directory(chosen, ec)) {
            std::erase(chosen, '"');
            if (chosen.back() != '/') chosen += '/';
            TSystemParam p = f->System()->Params();
            // The chosen folder is saved in the parameters, so the next snapshot finds it without
            // asking.
            p.RealtimePhoto = chosen;
            f->System()->SetParams(p);
            if (!temp.empty() && fs::exists(temp, ec))
                fs::copy_file(temp, fs::path(chosen) / fs::path(temp).filename(), fs::copy_options::overwrite_existing, ec);
        }
    }
    // The temporary file is removed in every case, also when the user declined or chose no folder.
    if (!temp.empty()) fs::remove(temp, ec);
}

void TDM::actRecordExecute(QObject*) {
    TfrmMain* f = MainForm();
    IMainSystem* sys = f ? f->System() : nullptr;
    if (!f || !MainActive() || !sys) return;
    const bool on = !sys->ManualRecord();
    sys->SetManualRecord(on);
    actRecord->ImageIndex = on ? 26 : 25;
    f->bbtnRec->DrawGlyph(actRecord->ImageIndex);
    for (int i = 0; i < sys->ChannelCount(); ++i) {
        TVAC_Abstract* c = sys->Channel(i);
        // Channels without a manual event source are passed over; the new state still holds for
        // the system as a whole.
        if (!c || !c->fManual) continue;
        // The event is stamped with the channel's own frame time and not the computer's clock, so
        // each channel gets its own start and end.
        rtl::TDateTime t = c->fFrameTime.load();
        if (on) {
            // Starting mirrors stopping: the source is enabled before its event begins and
            // disabled only after it has ended.
            c->fManual->SetEnabled(true);
            c->fManual->BeginEvent(t);
        } else {
            // the event ends while the source still counts it
            c->fManual->EndEvent(t);
            c->fManual->SetEnabled(false);
        }
    }
}

// With a sender the sound is toggled; with null the present switch is only applied again to the
// audio channel and the button. Other handlers rely on this after setting the switch themselves.
void TDM::actSoundControlExecute(QObject* sender) {
    TfrmMain* f = MainForm();
    IMainSystem* sys = f ? f->System() : nullptr;
    if (!sys) return;
    TScreenDevision* sd = f->Layouts();
    TVAC_Abstract* ch = nullptr;
    // Without a selected layout there is no channel to listen to, and the switch stays as it is
    // even for a real click.
    if (sd && sd->CurrentLayout() >= 0) {
        int place = sd->ChannelOfCell(sd->ActiveCell());
        ch = place >= 0 ? sys->Channel(place) : nullptr;
        if (sender) sys->SetSoundOn(!sys->SoundOn());
    }
    if (sys->SoundOn()) {
        actSoundControl->ImageIndex = 21;
        sys->SetAudioChannel(ch, VIEW_LIVE);
    } else {
        actSoundControl->ImageIndex = 20;
        sys->SetAudioChannel(ch, VIEW_NONE);
        if (IsVolumeControlVisible()) ShowVolumeControl(nullptr, nullptr);
    }
    TBitBtn* b = qobject_cast<TBitBtn*>(sender);
    // A menu item or a null sender has no glyph, so the button bound to the action is redrawn; if
    // none is bound, only the image index changes.
    if (!b) b = actSoundControl->Button;
    if (b) {
        b->ClearGlyph();
        b->DrawGlyph(actSoundControl->ImageIndex);
        b->update();
    }
}
