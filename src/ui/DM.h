// The command set of the station: one action per command of the main window, each tagged
// with its row of the command catalogue (which gives its caption, hint and image), the
// command images, the channel state icons, and the lock state of the user interface.
#pragma once

#include <QAction>
#include <QObject>
#include <QPixmap>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "channels/TVAC_Overlay.h"

class QWidget;
class TBitBtn;

// The command images, drawn at run time (the skin face lays the buttons out around them).
// Images 60 to 63 are grids of 1, 4, 9 and 16 cells for the screen layouts.
class TCommandImageList {
public:
    static constexpr int kSize = 24;
    int Count() const { return kCount; }
    int Width() const { return kSize; }
    bool Valid(int index) const { return index >= 0 && index < kCount; }
    // Drawn on first use and kept: trees and menus ask for the same pictures again and again.
    QPixmap Image(int index) const;

private:
    static constexpr int kCount = 128;
    static QPixmap Draw(int index);
    mutable std::array<QPixmap, kCount> fImages;
};

// An action with the tag and image index of its catalogue row; executing it runs its
// handler with the object that triggered it (a button, a menu item, or none from code).
class TAction : public QAction {
    Q_OBJECT
public:
    TAction(QObject* owner, const char* name, int tag, std::function<void(QObject*)> handler);
    int Tag;
    int ImageIndex = -1;
    // The button bound to it (the one that shows its image).
    QPointer<TBitBtn> Button;
    void Execute(QObject* sender);

private:
    std::function<void(QObject*)> fHandler;
};

class TDM : public QObject {
    Q_OBJECT
public:
    TDM();
    ~TDM() override;

    // Caption, hint and image of every action from its catalogue row.
    void DataModuleCreate();
    std::vector<TAction*> Actions() const;
    TAction* ActionOfRow(int row) const;

    TAction *actLogin, *actExit, *actLock, *actUnLock, *actCapturePicture, *actConnect, *actRecord,
        *actSetup, *actCheckDevice, *actPresent, *actChParam;
    TAction* actDiv[11];
    TAction *actDevision, *actDisk, *actArchiveRemote, *actFileExport, *actSoundControl;

    TCommandImageList imgLstAct;
    TStateImageList imgLstChSt32x32{32}, imgLstChSt24x24{24}, imgLstChSt16x16{16};

    bool fLocked = false;

    // Handlers.
    void actLoginExecute(QObject* sender);
    void actExitExecute(QObject* sender);
    void actChangeLockExecute(QObject* sender);
    void actCapturePictureExecute(QObject* sender);
    void actConnectExecute(QObject* sender);
    void actRecordExecute(QObject* sender);
    void actSystemSetup(QObject* sender);
    void actCheckDeviceExecute(QObject* sender);
    void actPresentExecute(QObject* sender);
    void actChParamExecute(QObject* sender);
    void actDivisionExecute(QObject* sender);
    void actDiskExecute(QObject* sender);
    void actArchiveRemoteExecute(QObject* sender);
    void actFileExportExecute(QObject* sender);
    void actSoundControlExecute(QObject* sender);

    // The log-in dialog (replaceable for tests); answers the modal result.
    static std::function<int(uint8_t mode)> LoginDialog;
    // Tells that a dialog of a later version is not available: an information box naming
    // the dialog by its language key (replaceable for tests).
    static std::function<void(const char* dialogKey)> DialogNotAvailable;
    // The conversion status window (replaceable for tests); answers the modal result.
    static std::function<int(int mode)> ConvertStatusDialog;
    // The folder question of a snapshot without a valid folder (replaceable for tests):
    // answers the chosen folder, empty when none was chosen.
    static std::function<std::string(const std::string& caption, const std::string& start)> BrowseForFolder;

private:
    TAction* Make(const char* name, int row, void (TDM::*handler)(QObject*));
    std::vector<TAction*> fActions;
};

// The command set once RunStation created it (nullptr otherwise).
TDM* DataModule();
void SetDataModule(TDM* dm);
