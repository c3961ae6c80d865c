/*
 * Aligns a dialog with its button and registers forms with the skin manager.
 */
#include "ui/ButtonDialog.h"

#include "ui/FrmMain.h"
#include "ui/TSkinManager.h"

void PlaceAtButton(QWidget* Form, QWidget* Button) {
    if (!Button) return;
    const QPoint br = Button->mapToGlobal(QPoint(Button->width(), Button->height()));
    // Includes the window border: a corner at 500,400 and a 200 x 100 frame give 300,300.
    const QSize frame = Form->frameGeometry().size();
    Form->move(br.x() - frame.width(), br.y() - frame.height());
}

void AddFormToSkin(QWidget* MainWindow, QWidget* Form) {
    TfrmMain* f = MainWindow ? dynamic_cast<TfrmMain*>(MainWindow) : MainForm();
    if (f && f->ipSkinManager) f->ipSkinManager->AddForm(Form);
}
