// The log-in of a walk as a user makes it: the main window's Login button, the log-in dialog,
// the administrator (whose password is empty on first start) chosen, OK.
#pragma once

#include <QComboBox>
#include <QString>

#include <memory>
#include <string>

#include "WalkSupport.h"
#include "core/TInterface.h"
#include "core/TUser.h"
#include "ui/DlgPassword.h"
#include "ui/FrmMain.h"

// The station's start as a user makes it: the main window made, sized and shown, for
// TUiWalk::Add. frm is the owner the later steps read.
inline TUiWalk::TSteps StartMainWindow(std::unique_ptr<TfrmMain>& frm) {
    return [&frm](TUiWalk& walk) {
        walk.Post("start the station", [&frm] {
            frm = std::make_unique<TfrmMain>();
            frm->resize(1024, 768);
            frm->show();
        });
    };
}

// Waits until the main window is shown with its system, and notes the system in sys.
inline TUiWalk::TSteps WaitForMainWindow(const std::unique_ptr<TfrmMain>& frm, IMainSystem*& sys) {
    return [&frm, &sys](TUiWalk& walk) {
        walk.WaitFor("the main window", [&frm] { return frm && frm->isVisible() && frm->HasSystem(); })
            .Do("note the system", [&frm, &sys] { sys = frm->System(); });
    };
}

// The log-in steps, for TUiWalk::Add; they end once the administrator is the current user and
// `ready` (when given) holds. frm is read when the steps run, so a walk that opens the main
// window in an earlier step hands the owner it fills.
inline TUiWalk::TSteps LogInAsAdministrator(const std::unique_ptr<TfrmMain>& frm, TUiWalk::TCheck ready = {}) {
    return [&frm, ready](TUiWalk& walk) {
        auto admin = [] { return gInterface->ReadMessageText("DefUsrA"); };
        walk.Click("Login", [&frm] { return frm->bbtnLogin; })
            .WaitFor("the log-in dialog", [] { return DlgLogin() && DlgLogin()->isVisible(); })
            .Do("choose the administrator",
                [admin] {
                    DlgLogin()->cbAuUser->setCurrentIndex(
                        DlgLogin()->cbAuUser->findText(QString::fromStdString(admin())));
                })
            .ClickButton("OK")
            .WaitFor("the administrator logged in",
                     [admin, ready] { return gUser->CurUser().Name == admin() && (!ready || ready()); });
    };
}
