// The skin manager: a skin is a Qt style sheet file in "Skins". The manager applies the
// active skin to the forms it was given, leaving alone the controls that the skin face's
// handler refuses (tree views, paint boxes, the start window) and those unskinned by hand.
#pragma once

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "core/TSkinFace.h"

class TSkinManager : public ISkinManager {
public:
    std::string SkinFile() const override { return fFile; }
    void SetSkinFile(const std::string& file) override { fFile = file; }
    bool Active() const override { return fActive; }
    void SetActive(bool active) override;
    void SetDialogID(int id) override { fDialogID = id; }
    void SetSkinControlHandler(std::function<bool(TSkinControlKind)> handler) override { fHandler = std::move(handler); }

    int DialogID() const { return fDialogID; }
    // Forms painted by the skin (applied at once when active).
    void AddForm(QWidget* form);
    // Takes a control out of the skin (a video panel the main window adopts).
    void UnskinControl(QWidget* control);
    // Re-applies the skin to every form (after controls were added).
    void Refresh();
    // Marks a widget as a paint box for the handler (the camera area and preview boxes).
    static void MarkPaintBox(QWidget* w);
    // The style sheet with every rule restricted to skinned controls.
    static QString ScopeStyleSheet(const QString& sheet);

private:
    void Apply(QWidget* form);
    TSkinControlKind KindOf(QWidget* w) const;

    std::string fFile;
    bool fActive = false;
    int fDialogID = 0;
    QString fSheet;
    std::function<bool(TSkinControlKind)> fHandler;
    std::vector<QPointer<QWidget>> fForms;
    QSet<QWidget*> fUnskinned;
};
