/*
 * Builds the buttons, groups and bar of the main window's commands. A button follows one action at
 * a time: changes of the action reach its enabled state, and a click runs the action with the
 * button as sender. Its glyph is cleared first and then drawn from one or more images. The groups
 * and the bar stop presses, releases, double clicks and wheel turns through one shared function,
 * while mouse moves go to the owner's handlers.
 */
#include "ui/TCommandPanel.h"

#include <QAction>
#include <QEvent>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include "ui/DM.h"

TBitBtn::TBitBtn(QWidget* parent, const char* name, TAction* action, int tag) : QToolButton(parent), fTag(tag) {
    setObjectName(name);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize(QSize(TCommandImageList::kSize, TCommandImageList::kSize));
    setMouseTracking(true);
    // The lambda reads fAction at click time, so this one connection still holds after SetAction
    // puts in another action.
    connect(this, &QToolButton::clicked, this, [this] {
        if (fAction && fAction->isEnabled()) fAction->Execute(this);
    });
    SetAction(action);
}

void TBitBtn::SetAction(TAction* action) {
    // Cuts the old action's signals first; otherwise its later changes would still reach this
    // button, and setting the same action twice would connect it twice.
    if (fAction) disconnect(fAction, nullptr, this, nullptr);
    fAction = action;
    if (fAction) {
        // When several buttons share an action, it points to the one set last.
        fAction->Button = this;
        connect(fAction, &QAction::changed, this, [this] { SyncEnabled(); });
    }
    SyncEnabled();
}

// A button without an action is disabled.
void TBitBtn::SyncEnabled() { setEnabled(fAction && fAction->isEnabled()); }

void TBitBtn::ClearGlyph() {
    // The null image makes the next DrawGlyph start a new canvas.
    fGlyph = QImage();
    setIcon(QIcon());
}

// Images pile up: the first call after ClearGlyph makes a transparent canvas of that image's size,
// and later calls paint over it from the top left corner. An invalid index or a missing data
// module leaves the glyph as it is.
void TBitBtn::DrawGlyph(int imageIndex) {
    TDM* dm = DataModule();
    if (!dm || !dm->imgLstAct.Valid(imageIndex)) return;
    QPixmap p = dm->imgLstAct.Image(imageIndex);
    if (fGlyph.isNull()) {
        fGlyph = QImage(p.size(), QImage::Format_ARGB32_Premultiplied);
        fGlyph.fill(Qt::transparent);
    }
    QPainter g(&fGlyph);
    g.drawPixmap(0, 0, p);
    g.end();
    setIcon(QIcon(QPixmap::fromImage(fGlyph)));
}

bool TBitBtn::ActionEnabled() const { return fAction && fAction->isEnabled(); }
std::string TBitBtn::ActionCaption() const { return fAction ? fAction->text().toStdString() : std::string(); }
std::string TBitBtn::ActionHint() const { return fAction ? fAction->toolTip().toStdString() : std::string(); }
int TBitBtn::GlyphWidth() const { return fGlyph.isNull() ? 0 : fGlyph.width(); }
void TBitBtn::SetHint(const std::string& hint) { setToolTip(QString::fromStdString(hint)); }
void TBitBtn::SetCaption(const std::string& caption) {
    setText(QString::fromStdString(caption));
    setToolButtonStyle(caption.empty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
}

void TBitBtn::mouseMoveEvent(QMouseEvent* e) {
    QToolButton::mouseMoveEvent(e);
    if (OnMouseMove) OnMouseMove();
}

// Entering counts as a move, so the handler also runs when the pointer stops right at the edge.
void TBitBtn::enterEvent(QEnterEvent* e) {
    QToolButton::enterEvent(e);
    if (OnMouseMove) OnMouseMove();
}

TPanelGroup::TPanelGroup(QWidget* parent, const char* name, int tabOrder) : QFrame(parent), fTabOrder(tabOrder) {
    setObjectName(name);
    setMouseTracking(true);
}

void TPanelGroup::SetCaptionText(const std::string& c) {
    fCaption = c;
    update();
}

std::vector<IPanelButton*> TPanelGroup::Buttons() {
    std::vector<IPanelButton*> v;
    for (auto* b : fButtons) v.push_back(b);
    return v;
}

void TPanelGroup::paintEvent(QPaintEvent* e) {
    QFrame::paintEvent(e);
    if (fCaption.empty()) return;
    QPainter p(this);
    p.setPen(fFontColor);
    p.drawText(rect(), Qt::AlignCenter, QString::fromStdString(fCaption));
}

void TPanelGroup::mouseMoveEvent(QMouseEvent* e) {
    QFrame::mouseMoveEvent(e);
    if (OnMouseMove) OnMouseMove();
    // The base handler ignores the move, which would pass it to the parent, so it is accepted
    // after that call.
    e->accept();
}

// Input that is accepted here skips QFrame::event, so no press, release or wheel handler of the
// group runs.
bool TPanelGroup::event(QEvent* e) { return AcceptMouseInput(e) || QFrame::event(e); }

TCommandPanel::TCommandPanel(QWidget* parent) : QFrame(parent) {
    setObjectName("pnlMain");
    setMouseTracking(true);
    pnlAct = new TPanelGroup(this, "pnlAct", 0);
    pnlTray = new TPanelGroup(this, "pnlTray", 1);
    pnlDateTime = new TPanelGroup(this, "pnlDateTime", 2);
    // reserves the clock panel's width
    pnlDateTime->SetCaptionText("00:00:00 CPU100%");
}

int TCommandPanel::TextWidth(const std::string& text) const {
    return fontMetrics().horizontalAdvance(QString::fromStdString(text));
}

void TCommandPanel::SetSize(int w, int h) {
    // the panel is bottom-aligned: it keeps the client's width, the skin gives its height
    Q_UNUSED(w);
    // With a parent 1280 wide, SetSize(900, 60) gives 1280 by 60; without a parent the present
    // width stays.
    resize(parentWidget() ? parentWidget()->width() : width(), h);
}

void TCommandPanel::mouseMoveEvent(QMouseEvent* e) {
    QFrame::mouseMoveEvent(e);
    if (OnMouseMove) OnMouseMove();
    e->accept();
}

// Mouse input over the command panel is its own: it never reaches the window's cell
// selection, zoom or enlarging.
bool TCommandPanel::event(QEvent* e) { return AcceptMouseInput(e) || QFrame::event(e); }

// Moves are not in the list, so they still reach the mouseMoveEvent handlers.
bool AcceptMouseInput(QEvent* e) {
    switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            e->accept();
            return true;
        default:
            return false;
    }
}
