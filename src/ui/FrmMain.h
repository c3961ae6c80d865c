// The main window. Its creation builds the system object and its destruction frees it.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>

// Builds the system object for the main window; the main window holds it until it is
// destroyed. Without a factory the main window holds none.
using TSystemFactory = std::function<std::shared_ptr<void>()>;
void SetSystemFactory(TSystemFactory factory);

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    TfrmMain();
    ~TfrmMain() override;
    bool HasSystem() const { return fSystem != nullptr; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    std::shared_ptr<void> fSystem;
};
