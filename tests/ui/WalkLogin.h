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
