// A dialog the main window opens next to one of its buttons: one instance, made and translated
// through the application, shown with its bottom-right corner on the button's.
#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/LocalizedForm.h"

// Bottom-right corner of the form on the bottom-right corner of the button (nothing without one).
void PlaceAtButton(QWidget* Form, QWidget* Button);
// Hands a form to the skin manager of the main window (nil: the station's main form).
void AddFormToSkin(QWidget* MainWindow, QWidget* Form);

// Makes the dialog once (a new one joins the skin manager) and translates it, keeps Button as
// the button it opens at (fButton) and places it there (PlaceAtOwnButton).
template <class TDialog>
TDialog* PrepareButtonDialog(QPointer<TDialog>& Dialog, QWidget* MainWindow, QWidget* Button) {
    const bool isNew = !Dialog;
    CreateLocalizedForm(Dialog);
    TDialog* d = Dialog.data();
    if (isNew) AddFormToSkin(MainWindow, d);
    d->fButton = Button;
    d->PlaceAtOwnButton();
    return d;
}
