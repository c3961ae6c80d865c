/*
 * Translates a form from the language file section named after it, and keeps the list of forms to
 * destroy at the end. LocalizeForm compares the form's stored generation with the interface's and,
 * when they differ, walks the child tree. Each named child looks up its text and hint by object
 * name, and its widget type decides where the text goes. Texts arrive with CR line breaks and may
 * begin with a placement prefix, which is removed before display.
 */
#include "ui/LocalizedForm.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <vector>

#include "core/TInterface.h"
#include "platform/rtl/SysUtils.h"

namespace {

// The entries are QPointers, so a form deleted elsewhere leaves a null entry, not a dangling one.
std::vector<QPointer<QObject>>& Forms() {
    static std::vector<QPointer<QObject>> forms;
    return forms;
}

// Splits a text into list items: "A\rB\r" gives the two items A and B. CR LF is folded first so
// that it counts as one break.
QStringList LangLines(const std::string& text) {
    QStringList lines = QString::fromStdString(rtl::ReplaceAll(text, "\r\n", "\r")).split(QChar('\r'));
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();  // the final line break
    return lines;
}

// Columns of an item-based list view, read and written alike.
struct TColumns {
    // Exactly one of the two pointers must be set; with tree null, the methods use table
    // unchecked.
    QTreeWidget* tree = nullptr;
    QTableWidget* table = nullptr;
    int Count() const { return tree ? tree->columnCount() : table->columnCount(); }
    QString Caption(int i) const {
        if (tree) return tree->headerItem()->text(i);
        auto* it = table->horizontalHeaderItem(i);
        return it ? it->text() : QString();
    }
    void Set(int i, const QString& caption, const QString& hint) {
        if (tree) {
            tree->headerItem()->setText(i, caption);
            if (!hint.isEmpty()) tree->headerItem()->setToolTip(i, hint);
            return;
        }
        auto* it = table->horizontalHeaderItem(i);
        // A table column has no header item until one is set, so it is created here.
        if (!it) table->setHorizontalHeaderItem(i, it = new QTableWidgetItem());
        it->setText(caption);
        if (!hint.isEmpty()) it->setToolTip(hint);
    }
    void SetWidth(int i, int w) {
        if (tree) tree->setColumnWidth(i, w);
        else table->setColumnWidth(i, w);
    }
    QWidget* Widget() const { return tree ? static_cast<QWidget*>(tree) : table; }
};

// Translates the headers under the keys name0, name1 and so on, then shares the list's width among
// the columns in proportion to their caption widths. The second number of a caption's prefix adds
// to that column's share; the first is not used. With captions 50 and 100 pixels wide, no prefixes
// and a list 324 wide, the sum is 52 + 102 = 154 and the columns become 51 * 308 / 154 = 102 and
// 101 * 308 / 154 = 202.
void TranslateColumns(TColumns cols, const std::string& section, const std::string& name) {
    int count = cols.Count();
    std::vector<int> tags(static_cast<size_t>(count), 0), widths(static_cast<size_t>(count), 0);
    QFontMetrics fm(cols.Widget()->font());
    for (int i = 0; i < count; ++i) {
        std::string key = name + std::to_string(i);
        std::string text = gInterface->ReadLangText(section, key);
        // A column missing from the language file keeps its present caption but still takes part
        // in the width sharing.
        if (text.empty()) text = cols.Caption(i).toStdString();
        int dx = 0, dw = 0;
        TakeBracePrefix(text, dx, dw);
        tags[static_cast<size_t>(i)] = dw;
        std::string hint = gInterface->ReadLangText(section, key + ".Hint");
        cols.Set(i, LangToQt(text), LangToQt(hint));
        widths[static_cast<size_t>(i)] = fm.horizontalAdvance(cols.Caption(i));
    }
    long long sum = 0;
    for (int i = 0; i < count; ++i) sum += widths[static_cast<size_t>(i)] + tags[static_cast<size_t>(i)] + 2;
    // No columns, or large negative prefix numbers, would make the division below meaningless, so
    // the widths stay as they are.
    if (sum <= 0) return;
    int listWidth = cols.Widget()->width();
    for (int i = 0; i < count; ++i) {
        long long w = (widths[static_cast<size_t>(i)] + tags[static_cast<size_t>(i)] + 1) * static_cast<long long>(listWidth - 16) / sum;
        cols.SetWidth(i, static_cast<int>(w));
    }
}

// Applies text, columns and hint to one component. These are looked up separately, so a component
// without a text can still get its hint; one without an object name has no key and is skipped.
void TranslateComponent(QObject* c, const std::string& section) {
    std::string name = c->objectName().toStdString();
    if (name.empty()) return;
    std::string text = gInterface->ReadLangText(section, name);
    auto* w = qobject_cast<QWidget*>(c);
    if (!text.empty()) {
        // an escaped backslash before a line break stands for a literal "\n"
        text = rtl::ReplaceAll(text, "\\\r", "\\n");
        int dx = 0, dw = 0;
        if (TakeBracePrefix(text, dx, dw) && w) w->setGeometry(w->x() + dx, w->y(), w->width() + dw, w->height());
        QString q = LangToQt(text);
        QWidget* parent = w ? w->parentWidget() : nullptr;
        auto* stack = qobject_cast<QStackedWidget*>(parent);
        // QTabWidget keeps its pages in an inner QStackedWidget, so the tab widget is the page's
        // grandparent. This test comes before the type tests because a page's text belongs on its
        // tab, whatever the page's own class.
        auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
        if (tabs && tabs->indexOf(w) >= 0) {
            tabs->setTabText(tabs->indexOf(w), q + "   ");
        } else if (auto* l = qobject_cast<QLabel*>(c)) {
            l->setText(q);
        } else if (auto* b = qobject_cast<QAbstractButton*>(c)) {
            b->setText(q);
        } else if (auto* g = qobject_cast<QGroupBox*>(c)) {
            g->setTitle(q);
        } else if (auto* a = qobject_cast<QAction*>(c)) {
            a->setText(q);
        } else if (auto* cb = qobject_cast<QComboBox*>(c)) {
            // Refilling loses the selection, so the old index is restored if the new list still
            // reaches that far; otherwise nothing is selected.
            int idx = cb->currentIndex();
            cb->clear();
            cb->addItems(LangLines(text));
            cb->setCurrentIndex(idx < cb->count() ? idx : -1);
        } else if (auto* lw = qobject_cast<QListWidget*>(c)) {
            // The items are rebuilt, so earlier check marks are lost and each line starts
            // unchecked.
            lw->clear();
            for (const auto& line : LangLines(text)) {
                auto* it = new QListWidgetItem(line, lw);
                it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
                it->setCheckState(Qt::Unchecked);
            }
        }
    }
    if (auto* tree = qobject_cast<QTreeWidget*>(c)) TranslateColumns({tree, nullptr}, section, name);
    else if (auto* table = qobject_cast<QTableWidget*>(c)) TranslateColumns({nullptr, table}, section, name);
    std::string hint = gInterface->ReadLangText(section, name + ".hint");
    if (!hint.empty()) {
        if (w) w->setToolTip(LangToQt(hint));
        else if (auto* a = qobject_cast<QAction*>(c)) a->setToolTip(LangToQt(hint));
    }
}

}  // namespace

QString LangToQt(const std::string& text) {
    // CR LF must be replaced before the single CR, or each such pair would become two line breaks.
    return QString::fromStdString(rtl::ReplaceAll(rtl::ReplaceAll(text, "\r\n", "\n"), "\r", "\n"));
}

// "{4,-8}Name" gives dx 4, dw -8 and leaves "Name"; "{4}Name" gives dw 0. Without an opening brace
// at the start or a closing one later, the text stays whole, both numbers are 0 and the result is
// false.
bool TakeBracePrefix(std::string& text, int& dx, int& dw) {
    dx = dw = 0;
    if (text.empty() || text[0] != '{') return false;
    size_t e = text.find('}');
    if (e == std::string::npos) return false;
    std::string inner = text.substr(1, e - 1);
    size_t comma = inner.find(',');
    dx = static_cast<int>(rtl::StrToIntDef(rtl::Trim(inner.substr(0, comma)), 0));
    dw = comma == std::string::npos ? 0 : static_cast<int>(rtl::StrToIntDef(rtl::Trim(inner.substr(comma + 1)), 0));
    text = text.substr(e + 1);
    return true;
}

void RegisterApplicationForm(QObject* form) { Forms().emplace_back(form); }

int ApplicationFormCount() {
    int n = 0;
    for (const auto& f : Forms())
        if (f) ++n;
    return n;
}

void DestroyApplicationForms() {
    auto& forms = Forms();
    while (!forms.empty()) {
        QPointer<QObject> f = forms.back();
        // The entry leaves the list before its form is deleted, so a destructor that uses the list
        // finds it consistent. Deleting a null entry does nothing.
        forms.pop_back();
        delete f.data();
    }
}

void TranslateComponents(QObject* owner, const std::string& section) {
    for (QObject* c : owner->children()) {
        if (!qobject_cast<QWidget*>(c) && !qobject_cast<QAction*>(c)) continue;
        TranslateComponent(c, section);
        // The children of these widgets are Qt's own editors, viewports and headers, not
        // components of the form, so the walk stops here.
        if (qobject_cast<QAbstractSpinBox*>(c) || qobject_cast<QComboBox*>(c) || qobject_cast<QAbstractItemView*>(c))
            continue;
        TranslateComponents(c, section);
    }
}

bool LocalizeForm(QWidget* form) {
    if (!form || !gInterface) return false;
    uint32_t gen = gInterface->Generation();
    // An unset property reads as 0, so a new form is translated once the generation is not 0.
    if (form->property(kLangGenerationProperty).toUInt() != gen) {
        std::string section = form->objectName().toStdString();
        std::string caption = gInterface->ReadLangText(section, "self");
        if (!caption.empty()) form->setWindowTitle(LangToQt(caption));
        TranslateComponents(form, section);
        form->setProperty(kLangGenerationProperty, gen);
    }
    return form->property(kLangGenerationProperty).toUInt() == gen;
}

void FillLanguageList(QComboBox* combo, QLabel* flag, std::string& code, int index) {
    combo->clear();
    // Without an interface the combo box stays empty, and code and flag are left untouched.
    if (!gInterface) return;
    auto list = gInterface->LanguageList(index, code);
    for (const auto& e : list) combo->addItem(QString::fromStdString(e.name));
    if (index >= 0 && index < static_cast<int>(list.size())) {
        combo->setCurrentIndex(index);
        if (flag) flag->setPixmap(QIcon(QString::fromStdString(list[static_cast<size_t>(index)].flagFile)).pixmap(16, 16));
    }
}
