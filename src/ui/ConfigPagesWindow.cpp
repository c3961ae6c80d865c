// The window of the device configuration pages: a tab per page with a row per field (name,
// value, whether the device took the last edit), laid inside the host's "Setup" page. The
// window finds its host itself: the shown IP-device editor's page "tsBHSetup".
#include "ui/ConfigPagesWindow.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTabWidget>

#include <vector>

#include "platform/configmodule/ConfigModule.h"

namespace {

// Takes the first visible top-level widget of that name that really holds the page. Null means
// there is no host, and the factory then makes no window.
QWidget* FindHost() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() != "DlgIpSetup" || !top->isVisible()) continue;
        if (auto* page = top->findChild<QWidget*>("tsBHSetup")) return page;
    }
    return nullptr;
}

// The host is not owned here. The tab widget is its child, so Qt deletes the tabs together with
// the host, and the guarded pointers then read null instead of dangling.
class TQtConfigPagesWindow : public configmodule::TConfigPagesWindow {
public:
    explicit TQtConfigPagesWindow(QWidget* host) : fHost(host) {}
    ~TQtConfigPagesWindow() override { delete fTabs.data(); }

    // Refreshes the existing widgets in place, so the selected tab and the cursor survive repeated
    // calls; it rebuilds only when the shape differs or the tabs are gone. Answers false once the
    // host has been destroyed.
    bool Show(const TConfigRect& rect, const std::vector<configmodule::TConfigPage>& pages) override {
        if (!fHost) return false;
        if (!fTabs || Shape(pages) != fShape) Build(pages);
        // the rectangle, kept inside the host page whichever window it was measured in
        const QRect wanted(rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top);
        // On a 600 x 400 host, a rectangle of left 500, top 300, right 700, bottom 500 is cut to
        // 100 x 100 at the same corner.
        const QRect placed = wanted.intersected(fHost->rect());
        if (fTabs->geometry() != placed) fTabs->setGeometry(placed);
        for (size_t p = 0; p < pages.size() && p < fRows.size(); ++p)
            for (size_t f = 0; f < pages[p].Fields.size() && f < fRows[p].size(); ++f) {
                const auto& field = pages[p].Fields[f];
                TRow& row = fRows[p][f];
                // A field with the focus is left alone, or a refresh would wipe out what the user
                // is typing.
                if (!row.Value->hasFocus() && row.Value->text() != QString::fromStdString(field.Value))
                    row.Value->setText(QString::fromStdString(field.Value));
                const QString state = QString::fromStdString(field.State);
                if (row.State->text() != state) row.State->setText(state);
            }
        if (!fTabs->isVisible()) fTabs->show();
        return true;
    }
    void Hide() override {
        if (fTabs) fTabs->hide();
    }
    TConfigRect Placed() const override {
        // isHidden() asks about the tabs themselves; isVisible() would also be false when just the
        // host is off screen.
        if (!fTabs || fTabs->isHidden()) return TConfigRect{0, 0, 0, 0};
        const QRect g = fTabs->geometry();
        // QRect::right() is left + width - 1, so adding 1 gives exclusive edges as Show takes
        // them: left 10 and width 100 answer 110.
        return TConfigRect{g.left(), g.top(), g.right() + 1, g.bottom() + 1};
    }

private:
    struct TRow {
        QLineEdit* Value;
        QLabel* State;
    };
    static std::vector<size_t> Shape(const std::vector<configmodule::TConfigPage>& pages) {
        std::vector<size_t> s;
        for (const auto& p : pages) s.push_back(p.Fields.size());
        return s;
    }
    // Deleting the tab widget deletes its line edits and labels too, so the pointers in fRows are
    // dead until the rows are filled anew.
    void Build(const std::vector<configmodule::TConfigPage>& pages) {
        delete fTabs.data();
        fTabs = new QTabWidget(fHost);
        fTabs->setObjectName("ConfigPages");
        fRows.clear();
        for (size_t p = 0; p < pages.size(); ++p) {
            auto* scroll = new QScrollArea();
            auto* body = new QWidget();
            auto* form = new QFormLayout(body);
            std::vector<TRow> rows;
            for (size_t f = 0; f < pages[p].Fields.size(); ++f) {
                const auto& field = pages[p].Fields[f];
                auto* line = new QWidget(body);
                auto* h = new QHBoxLayout(line);
                h->setContentsMargins(0, 0, 0, 0);
                auto* value = new QLineEdit(QString::fromStdString(field.Value), line);
                value->setObjectName(QString("cfg_%1_%2").arg(p).arg(f));
                auto* state = new QLabel(QString::fromStdString(field.State), line);
                state->setMinimumWidth(80);
                h->addWidget(value);
                h->addWidget(state);
                form->addRow(QString::fromStdString(field.Name), line);
                const int pi = static_cast<int>(p), fi = static_cast<int>(f);
                // The line edit is the context object, so the connection ends with it. The indexes
                // are checked on use, as the page list may have changed since the build.
                QObject::connect(value, &QLineEdit::editingFinished, value, [value, pi, fi] {
                    const auto& all = configmodule::Pages();
                    if (size_t(pi) >= all.size() || size_t(fi) >= all[size_t(pi)].Fields.size()) return;
                    // editingFinished also comes on loss of focus with nothing changed; only a
                    // differing text is passed on as an edit.
                    if (all[size_t(pi)].Fields[size_t(fi)].Value == value->text().toStdString()) return;
                    configmodule::EditField(pi, fi, value->text().toStdString());
                });
                rows.push_back({value, state});
            }
            scroll->setWidget(body);
            scroll->setWidgetResizable(true);
            fTabs->addTab(scroll, QString::fromStdString(pages[p].Caption));
            fRows.push_back(std::move(rows));
        }
        fShape = Shape(pages);
    }

    QPointer<QWidget> fHost;
    QPointer<QTabWidget> fTabs;
    std::vector<std::vector<TRow>> fRows;
    std::vector<size_t> fShape;
};

}  // namespace

void InstallConfigPagesWindow() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    // The host is looked up when a window is asked for, not at installation, so an editor opened
    // later is found too.
    configmodule::SetConfigWindowFactory([]() -> std::unique_ptr<configmodule::TConfigPagesWindow> {
        QWidget* host = FindHost();
        if (!host) return nullptr;
        return std::make_unique<TQtConfigPagesWindow>(host);
    });
}
