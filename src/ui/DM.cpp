#include "ui/DM.h"

#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QPainter>

#include <filesystem>

#include "channels/TEventControl.h"
#include "channels/TVAC_Abstract.h"
#include "core/TInterface.h"
#include "core/TTrace.h"
#include "core/TUser.h"
#include "core/TerClasses.h"
#include "core/UserCommands.h"
#include "engine/TScreenDevision.h"
#include "platform/rtl/MainThread.h"
#include "ui/DlgPassword.h"
#include "ui/FrmMain.h"
#include "ui/FrmVolume.h"

namespace {
TDM* gDM = nullptr;

// The command row a sender carries: a command button its action's, a menu item its own.
int SenderTag(QObject* sender) {
    if (!sender) return -1;
    if (auto* b = qobject_cast<TBitBtn*>(sender)) return b->Action() ? b->Action()->Tag : -1;
    if (auto* a = qobject_cast<TAction*>(sender)) return a->Tag;
    QVariant v = sender->property("Tag");
    return v.isValid() ? v.toInt() : -1;
}

bool MainActive() {
    TfrmMain* f = MainForm();
    return f && f->IsActiveForm && f->IsActiveForm();
}

void NotAvailable(const char* key) {
    if (TDM::DialogNotAvailable) TDM::DialogNotAvailable(key);
}
}  // namespace

TDM* DataModule() { return gDM; }
void SetDataModule(TDM* dm) { gDM = dm; }

std::function<int(uint8_t)> TDM::LoginDialog = [](uint8_t mode) { return ShowLoginDialog(mode); };

std::function<void(const char*)> TDM::DialogNotAvailable = [](const char* key) {
    if (!gInterface) return;
    std::string name = gInterface->ReadMessageTextDef(key, key);
    gInterface->ShowMessageKeyFmt("DlgMainNotAvailable", name, TMsgDlgType::mtInformation, mbOK, 0, 0);
};

std::function<std::string(const std::string&, const std::string&)> TDM::BrowseForFolder =
    [](const std::string& caption, const std::string& start) {
        return QFileDialog::getExistingDirectory(MainForm(), QString::fromStdString(caption),
                                                 QString::fromStdString(start))
            .toStdString();
    };

QPixmap TCommandImageList::Image(int index) const {
    QPixmap p(kSize, kSize);
    p.fill(Qt::transparent);
    if (!Valid(index)) return p;
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    // one colour per image, the number inside: enough to tell the buttons apart
    QColor c = QColor::fromHsv((index * 47) % 360, 140, 200);
    g.setBrush(c);
    g.setPen(c.darker(160));
    g.drawRoundedRect(QRectF(1.5, 1.5, kSize - 3, kSize - 3), 4, 4);
    QFont f;
    f.setPixelSize(10);
    f.setBold(true);
    g.setFont(f);
    g.setPen(Qt::black);
    g.drawText(QRect(0, 0, kSize, kSize), Qt::AlignCenter, QString::number(index));
    return p;
}

TAction::TAction(QObject* owner, const char* name, int tag, std::function<void(QObject*)> handler)
    : QAction(owner), Tag(tag), fHandler(std::move(handler)) {
    setObjectName(name);
}

void TAction::Execute(QObject* sender) {
    if (!fHandler) return;
    try {
        fHandler(sender);
    } catch (const std::exception& e) {
        TraceFmt(0, "Command %s failed: %s", objectName().toStdString(), std::string(e.what()));
    }
}

TAction* TDM::Make(const char* name, int row, void (TDM::*handler)(QObject*)) {
    auto* a = new TAction(this, name, row, [this, handler](QObject* s) { (this->*handler)(s); });
    fActions.push_back(a);
    return a;
}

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
    SetStateImageLists(&imgLstChSt16x16, &imgLstChSt24x24, &imgLstChSt32x32);
}

TDM::~TDM() {
    SetStateImageLists(nullptr, nullptr, nullptr);
    if (gDM == this) gDM = nullptr;
}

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

TAction* TDM::ActionOfRow(int row) const {
    for (TAction* a : fActions)
        if (a->Tag == row) return a;
    return nullptr;
}

void TDM::actLoginExecute(QObject*) {
    int r = LoginDialog ? LoginDialog(0) : mrCancel;
    (void)r;
    // The rights follow whoever is logged in now, also after a failed log-in or Cancel.
    if (TfrmMain* f = MainForm()) f->ApplyUserRights();
}

void TDM::actChangeLockExecute(QObject*) {
    if (fLocked && !(LoginDialog && LoginDialog(0) == mrOk)) {
        // a failed log-in may have logged the previous user out
        if (TfrmMain* f = MainForm()) f->ApplyUserRights();
        return;
    }
    fLocked = !fLocked;
    if (TfrmMain* f = MainForm()) {
        TBitBtn* b = f->bbtnLockChange;
        b->ClearGlyph();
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
    if (sys && sys->ConversionQueueState() == 0) {
        int r = gInterface ? gInterface->ShowMessageKey("DlgRecFileConv_Processing", TMsgDlgType::mtWarning, mbYesNo)
                           : mrYes;
        if (r != mrYes) {
            NotAvailable("DlgName_ConvertStatus");
            return;
        }
        sys->StopConversionQueue();
        // Wait for the conversion to stop; a pump nested in another one returns at once, so
        // the wait sleeps in short steps and gives up after 30 s rather than spin.
        for (int i = 0; i < 3000 && sys->ConversionQueueState() == 0; ++i) {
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

void TDM::actDivisionExecute(QObject* sender) {
    TfrmMain* f = MainForm();
    TScreenDevision* sd = f ? f->Layouts() : nullptr;
    if (!f || !MainActive() || !sd) return;
    int row = SenderTag(sender);
    if (row < 0 || row >= kUserCommandCount) return;
    const TUserCommand& c = UserCommands[static_cast<size_t>(row)];
    const int before = sd->CurrentLayout();
    const bool enlarged = sd->Enlarged();
    static const TUserGroupRecord kNone;
    const TUserGroupRecord& g = gUser ? gUser->CurGroup() : kNone;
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
        int k = lowestBit(c.Mask);
        sd->SelectLayout(k >= 0 && 32 + k < 128 ? g.Layouts[static_cast<size_t>(32 + k)] : -1);
    } else if (c.GroupBit == 0x8) {
        int k = lowestBit(c.Mask);
        sd->SelectLayout(k >= 0 && k < 128 ? g.Layouts[static_cast<size_t>(k)] : -1);
    } else {
        sd->SelectLayout(-1);
    }
    if (sd->CurrentLayout() != before || sd->Enlarged() != enlarged) f->pbCamWinPaint(this);
    if (IMainSystem* sys = f->System()) sys->PresentationTick(1);
}

void TDM::actSystemSetup(QObject*) {
    TfrmMain* f = MainForm();
    if (IMainSystem* sys = f ? f->System() : nullptr; sys && sys->SoundOn()) {
        sys->SetSoundOn(false);
        actSoundControlExecute(nullptr);
    }
    NotAvailable("DlgName_SystemSetup");
}

void TDM::actChParamExecute(QObject*) {
    TfrmMain* f = MainForm();
    TScreenDevision* sd = f ? f->Layouts() : nullptr;
    if (!f || !MainActive() || !sd) return;
    if (sd->ActiveCell() < 0) {
        if (gInterface) gInterface->ShowMessageKey("DlgMainChConfigNotSelect", TMsgDlgType::mtInformation, mbOK);
        return;
    }
    int ch = sd->ChannelOfCell(sd->ActiveCell());
    if (ch < 0) return;
    TVAC_Abstract* c = f->System()->Channel(ch);
    const bool before = sd->Enlarged();
    if (!before) {
        sd->SetEnlarged(true);
        if (c) c->SetPreview(8);
        f->pbCamWinPaint(this);
        if (c) c->SetPreview(16);
    }
    NotAvailable("DlgName_ChannelSettings");
    if (sd->Enlarged() != before) {
        f->System()->SetPreviewRange(0, {}, 0, -1, -1);
        sd->SetEnlarged(false);
        f->pbCamWinPaint(this);
    }
}

void TDM::actArchiveRemoteExecute(QObject*) {
    TfrmMain* f = MainForm();
    IMainSystem* sys = f ? f->System() : nullptr;
    if (!sys) {
        NotAvailable("DlgName_ArchiveWindow");
        return;
    }
    TVAC_Abstract* ch = sys->AudioChannel();
    uint8_t kind = sys->AudioKind();
    bool on = sys->SoundOn();
    if (on) {
        sys->SetSoundOn(false);
        actSoundControlExecute(nullptr);
    }
    NotAvailable("DlgName_ArchiveWindow");
    sys->SetAudioChannel(ch, kind);
    sys->SetSoundOn(on);
    actSoundControlExecute(nullptr);
}

void TDM::actDiskExecute(QObject*) { NotAvailable("DlgName_DataBaseManager"); }
void TDM::actConnectExecute(QObject*) { NotAvailable("DlgName_ConnectDevice"); }
void TDM::actCheckDeviceExecute(QObject*) { NotAvailable("DlgName_CheckDevice"); }
void TDM::actFileExportExecute(QObject*) { NotAvailable("DlgName_ConvertStatus"); }
void TDM::actPresentExecute(QObject*) { NotAvailable("DlgName_Presentation"); }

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
    if (!F.empty() && fs::is_directory(F, ec)) {
        std::string name;
        c->CapturePicture(1, F, name, "bmp");
        return;
    }
    std::string temp;
    c->CapturePicture(1, std::string(), temp, "bmp");
    int r = gInterface ? gInterface->ShowMessageKey("DlgMainNeedCapturePath", TMsgDlgType::mtWarning, mbYesNo) : mrNo;
    if (r == mrYes && BrowseForFolder) {
        std::string caption = gInterface ? gInterface->ReadMessageText("DlgMainSetCapturePath") : std::string();
        std::string chosen = BrowseForFolder(caption, F);
        if (!chosen.empty() && fs::is_directory(chosen, ec)) {
            std::erase(chosen, '"');
            if (chosen.back() != '/') chosen += '/';
            TSystemParam p = f->System()->Params();
            p.RealtimePhoto = chosen;
            f->System()->SetParams(p);
            if (!temp.empty() && fs::exists(temp, ec))
                fs::copy_file(temp, fs::path(chosen) / fs::path(temp).filename(), fs::copy_options::overwrite_existing, ec);
        }
    }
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
        if (!c || !c->fManual) continue;
        rtl::TDateTime t = c->fFrameTime.load();
        if (on) {
            c->fManual->SetEnabled(true);
            c->fManual->BeginEvent(t);
        } else {
            // the event ends while the source still counts it
            c->fManual->EndEvent(t);
            c->fManual->SetEnabled(false);
        }
    }
}

void TDM::actSoundControlExecute(QObject* sender) {
    TfrmMain* f = MainForm();
    IMainSystem* sys = f ? f->System() : nullptr;
    if (!sys) return;
    TScreenDevision* sd = f->Layouts();
    TVAC_Abstract* ch = nullptr;
    if (sd && sd->CurrentLayout() >= 0) {
        int place = sd->ChannelOfCell(sd->ActiveCell());
        ch = place >= 0 ? sys->Channel(place) : nullptr;
        if (sender) sys->SetSoundOn(!sys->SoundOn());
    }
    if (sys->SoundOn()) {
        actSoundControl->ImageIndex = 21;
        sys->SetAudioChannel(ch, 1);
    } else {
        actSoundControl->ImageIndex = 20;
        sys->SetAudioChannel(ch, 0);
        if (IsVolumeControlVisible()) ShowVolumeControl(nullptr, nullptr);
    }
    TBitBtn* b = qobject_cast<TBitBtn*>(sender);
    if (!b) b = actSoundControl->Button;
    if (b) {
        b->ClearGlyph();
        b->DrawGlyph(actSoundControl->ImageIndex);
        b->update();
    }
}
