// The main window's command panel: its groups of command buttons.
#pragma once

#include <QFrame>
#include <QImage>
#include <QToolButton>

#include <functional>
#include <string>
#include <vector>

#include "core/TSkinFace.h"

class TAction;

// A command button: shows its action's image as glyph and runs the action with itself as
// sender; enabled with its action.
class TBitBtn : public QToolButton, public IPanelButton {
    Q_OBJECT
public:
    TBitBtn(QWidget* parent, const char* name, TAction* action, int tag = 0);
    void SetAction(TAction* action);
    TAction* Action() const { return fAction; }
    // Clears the glyph; draws an image of the command images onto it.
    void ClearGlyph();
    void DrawGlyph(int imageIndex);
    bool GlyphEmpty() const { return fGlyph.isNull(); }
    int fTag;

    bool HasAction() const override { return fAction != nullptr; }
    bool ActionEnabled() const override;
    std::string ActionCaption() const override;
    std::string ActionHint() const override;
    int Tag() const override { return fTag; }
    int GlyphWidth() const override;
    void SetVisible(bool v) override { setVisible(v); }
    void SetHint(const std::string& hint) override;
    void SetCaption(const std::string& caption) override;
    void SetBounds(int left, int top, int width, int height) override { setGeometry(left, top, width, height); }

    // Mouse moves reach this handler (the sound button opens the volume popup).
    std::function<void()> OnMouseMove;

protected:
    void mouseMoveEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;

private:
    void SyncEnabled();
    TAction* fAction = nullptr;
    QImage fGlyph;
};

// Accepts a mouse press, release, double click or wheel event (true), so that it goes no
// further up to the window.
bool AcceptMouseInput(QEvent* e);

// One group of the command panel.
class TPanelGroup : public QFrame, public IPanelGroup {
    Q_OBJECT
public:
    TPanelGroup(QWidget* parent, const char* name, int tabOrder);
    std::string Caption() const override { return fCaption; }
    void SetCaptionText(const std::string& c);
    int TabOrder() const override { return fTabOrder; }
    bool Visible() const override { return !isHidden(); }
    std::vector<IPanelButton*> Buttons() override;
    int Width() const override { return width(); }
    void SetBounds(int left, int width, int height) override { setGeometry(left, 0, width, height); }
    std::vector<TBitBtn*> fButtons;
    QColor fFontColor = Qt::black;
    std::function<void()> OnMouseMove;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    std::string fCaption;
    int fTabOrder;
};

class TCommandPanel : public QFrame, public ICommandPanel {
    Q_OBJECT
public:
    explicit TCommandPanel(QWidget* parent);
    bool HasCanvas() const override { return true; }
    int TextWidth(const std::string& text) const override;
    int Width() const override { return width(); }
    int Height() const override { return height(); }
    void SetSize(int width, int height) override;
    std::vector<IPanelGroup*> Groups() override { return {pnlAct, pnlTray, pnlDateTime}; }
    TPanelGroup* pnlAct;
    TPanelGroup* pnlTray;
    TPanelGroup* pnlDateTime;
    std::function<void()> OnMouseMove;

protected:
    bool event(QEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
};
