/*
 * Rewrites a skin file into a style sheet that matches only widgets marked as skinned, and sets it
 * on the registered forms. SetActive loads the sheet and Refresh passes each living form to Apply,
 * which marks its widgets and then sets the sheet. The file and the handler must be set before
 * SetActive, as setting them applies nothing by itself.
 */
#include "ui/TSkinManager.h"

#include <QFile>
#include <QStyle>
#include <QTreeView>
#include <QVariant>

namespace {
const char* const kSkinProperty = "skin";
const char* const kPaintBoxProperty = "tervoPaintBox";

// Restricts one selector to skinned controls: the property test goes on its last compound,
// before any pseudo-state or sub-control.
QString ScopeSelector(QString sel) {
    sel = sel.trimmed();
    if (sel.isEmpty()) return sel;
    int start = 0;
    for (int i = sel.size() - 1; i >= 0; --i) {
        if (sel[i] == ' ' || sel[i] == '>') {
            start = i + 1;
            break;
        }
    }
    // In QFrame QPushButton:hover the last compound starts at 7 and the colon is at 18, so the
    // test goes between QPushButton and :hover.
    int colon = sel.indexOf(':', start);
    const QString test = QStringLiteral("[skin=\"on\"]");
    if (colon < 0) return sel + test;
    return sel.left(colon) + test + sel.mid(colon);
}
}  // namespace

QString TSkinManager::ScopeStyleSheet(const QString& in) {
    QString sheet = in;
    // Comments out.
    for (int b = sheet.indexOf("/*"); b >= 0; b = sheet.indexOf("/*", b)) {
        // A comment that is never closed removes the rest of the sheet.
        int e = sheet.indexOf("*/", b + 2);
        sheet.remove(b, e < 0 ? sheet.size() - b : e + 2 - b);
    }
    QString out;
    int pos = 0;
    while (pos < sheet.size()) {
        int open = sheet.indexOf('{', pos);
        if (open < 0) break;
        int close = sheet.indexOf('}', open);
        if (close < 0) break;
        // Each selector of a comma list needs its own test; one at the end would restrict only the
        // last.
        QStringList sels = sheet.mid(pos, open - pos).split(',');
        QStringList scoped;
        for (const QString& s : sels)
            if (!s.trimmed().isEmpty()) scoped << ScopeSelector(s);
        if (!scoped.isEmpty()) out += scoped.join(", ") + " " + sheet.mid(open, close - open + 1) + "\n";
        pos = close + 1;
    }
    return out;
}

void TSkinManager::MarkPaintBox(QWidget* w) { w->setProperty(kPaintBoxProperty, true); }

TSkinControlKind TSkinManager::KindOf(QWidget* w) const {
    if (qobject_cast<QTreeView*>(w)) return TSkinControlKind::TreeView;
    if (w->property(kPaintBoxProperty).toBool()) return TSkinControlKind::PaintBox;
    if (w->objectName() == QLatin1String("DlgStart")) return TSkinControlKind::StartWindow;
    return TSkinControlKind::Other;
}

void TSkinManager::SetActive(bool active) {
    fActive = active;
    // Cleared first, so a file that can't be opened leaves the forms without a skin, not with the
    // previous one.
    fSheet.clear();
    if (active) {
        QFile f(QString::fromStdString(fFile));
        if (f.open(QIODevice::ReadOnly)) fSheet = ScopeStyleSheet(QString::fromUtf8(f.readAll()));
    }
    Refresh();
}

void TSkinManager::AddForm(QWidget* form) {
    if (!form) return;
    fForms.emplace_back(form);
    Apply(form);
}

void TSkinManager::UnskinControl(QWidget* control) {
    if (!control) return;
    // The set keeps later Apply calls from marking the control on again.
    fUnskinned.insert(control);
    control->setProperty(kSkinProperty, "off");
    // Qt does not restyle a widget when a property changes, so the style is taken off and put on
    // again.
    control->style()->unpolish(control);
    control->style()->polish(control);
}

void TSkinManager::Refresh() {
    for (auto& f : fForms)
        if (f) Apply(f);
}

void TSkinManager::Apply(QWidget* form) {
    QList<QWidget*> all = form->findChildren<QWidget*>();
    all.prepend(form);
    for (QWidget* w : all) {
        // Without a handler, every control not unskinned by hand is allowed.
        bool allowed = !fUnskinned.contains(w) && (!fHandler || fHandler(KindOf(w)));
        w->setProperty(kSkinProperty, allowed ? "on" : "off");
    }
    // Set after the marks, because the rules match on them.
    form->setStyleSheet(fActive ? fSheet : QString());
}
