/*
 * Supplies the Qt version of the program's message boxes. InstallMessageBoxes registers the
 * factory, which builds a QMessageBox from a specification. Each button is mapped to its modal
 * result, and ShowModal translates the clicked button back through that map unless the box was
 * closed from code.
 */
#include "ui/MessageBoxes.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <map>

#include "ui/LocalizedForm.h"

namespace {

// Captions for buttons the specification leaves untitled; mrHelp and unlisted results both fall to
// the default.
const char* BuiltInButtonCaption(int mr) {
    switch (mr) {
        case mrOk: return "OK";
        case mrCancel: return "Cancel";
        case mrAbort: return "&Abort";
        case mrRetry: return "&Retry";
        case mrIgnore: return "&Ignore";
        case mrYes: return "&Yes";
        case mrNo: return "&No";
        case mrAll: return "&All";
        case mrNoToAll: return "N&o to All";
        case mrYesToAll: return "Yes to &All";
        default: return "&Help";
    }
}

// The role governs where Qt places the button on each platform; it does not affect the result
// ShowModal returns.
QMessageBox::ButtonRole Role(int mr) {
    switch (mr) {
        case mrOk: case mrYes: case mrAll: case mrYesToAll: return QMessageBox::AcceptRole;
        case mrNo: case mrNoToAll: return QMessageBox::NoRole;
        case mrCancel: case mrAbort: return QMessageBox::RejectRole;
        case mrHelp: return QMessageBox::HelpRole;
        default: return QMessageBox::ActionRole;
    }
}

class TQtMessageBox final : public TMessageBoxView {
public:
    explicit TQtMessageBox(const TMessageBoxSpec& spec) {
        static const struct {
            QMessageBox::Icon icon;
            const char* caption;
        } kinds[] = {{QMessageBox::Warning, "Warning"},
                     {QMessageBox::Critical, "Error"},
                     {QMessageBox::Information, "Information"},
                     {QMessageBox::Question, "Confirm"},
                     {QMessageBox::NoIcon, "Tervolanix"}};
        // The type's numeric value is the index, so the rows must keep the order of that
        // enumeration and a new type needs a row.
        const auto& k = kinds[static_cast<int>(spec.type)];
        fBox.setIcon(k.icon);
        fBox.setWindowTitle(spec.caption.empty() ? QString(k.caption) : LangToQt(spec.caption));
        fBox.setText(LangToQt(spec.text));
        for (const auto& [mr, caption] : spec.buttonCaptions) {
            QPushButton* b = fBox.addButton(caption.empty() ? QString(BuiltInButtonCaption(mr)) : LangToQt(caption), Role(mr));
            fButtons[b] = mr;
        }
        // A specification without buttons gets a single OK.
        if (spec.buttonCaptions.empty()) fButtons[fBox.addButton(BuiltInButtonCaption(mrOk), Role(mrOk))] = mrOk;
    }
    std::string Caption() const override { return fBox.windowTitle().toStdString(); }
    void SetCaption(const std::string& caption) override { fBox.setWindowTitle(LangToQt(caption)); }
    void Repaint() override { fBox.repaint(); }
    void CloseWithResult(int modalResult) override {
        // The result and flag are set before done() ends the exec() loop, so ShowModal returns
        // this result instead of looking for a clicked button.
        fResult = modalResult;
        fClosed = true;
        fBox.done(0);
    }
    int ShowModal() override {
        // Centring uses the box's size, so the size must be settled first.
        fBox.adjustSize();
        if (QScreen* s = QGuiApplication::primaryScreen()) fBox.move(s->availableGeometry().center() - fBox.rect().center());
        fBox.exec();
        if (fClosed) return fResult;
        auto it = fButtons.find(fBox.clickedButton());
        // If the box ends without one of the mapped buttons, the answer is mrCancel.
        return it != fButtons.end() ? it->second : mrCancel;
    }

private:
    QMessageBox fBox;
    std::map<QAbstractButton*, int> fButtons;
    int fResult = mrNone;
    bool fClosed = false;
};

}  // namespace

std::unique_ptr<TMessageBoxView> CreateQtMessageBox(const TMessageBoxSpec& spec) {
    return std::make_unique<TQtMessageBox>(spec);
}

void InstallMessageBoxes() { SetMessageBoxFactory(CreateQtMessageBox); }
