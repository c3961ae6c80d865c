#include "ui/DlgHardwareError.h"

#include <QMessageBox>
#include <QString>

#include "core/SysGlobal.h"

void InstallHardwareErrorDialog() {
    SetHardwareErrorDialog([](const std::string& caption, const std::string& text) {
        QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption), QString::fromStdString(text),
                        QMessageBox::Ok);
        box.exec();
    });
}
