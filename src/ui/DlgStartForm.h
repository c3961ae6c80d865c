// The start window: splash screen, single-instance test and general progress window.
#pragma once

#include <QPointer>
#include <QWidget>
#include <string>

#include "core/StartForm.h"

class QLabel;
class QPushButton;

class TDlgStart : public QWidget {
    Q_OBJECT
public:
    TDlgStart();
    QLabel* imgBackgroud;
    QWidget* pnlStart;
    QLabel* imgStart;
    QLabel* lblMessage;
    QLabel* lblVersion;
    QLabel* lblVersionInfo;
    QPushButton* btnClose;
    std::string fMessage;  // the message text shown, as built from the language file

protected:
    void closeEvent(QCloseEvent* e) override;
};

// The one start window (empty when none exists).
TDlgStart* StartWindow();

// Shows the message of `key` with `arg` (nullptr key: hides and frees the window). With a
// main form the window covers it over a dimmed picture of it. `ms` INFINITE waits until
// Close is pressed; above 0 the caller sleeps that long. Returns true only on the call that
// creates the window, when no other instance of the station holds the instance lock.
bool ShowStartForm(const char* key, const std::string& arg, QWidget* mainForm, int ms);

// Keeps the last 8 lines of `arg`; each earlier line break shows as "..." on the first line.
// `lineFeeds` receives the number of line feeds of `arg`.
std::string LimitStartArgument(const std::string& arg, int& lineFeeds);

// Installs the window as the start window of the station's code.
void InstallStartForm();
