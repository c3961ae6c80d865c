/*
 * Checks how a form gets its texts, hints and geometry from a language file, and how a Qt message
 * box returns its result. The fixture writes two small language files, installs the first, and
 * each form test lets CreateLocalizedForm build a form whose object names match the keys. The form
 * tests compare the widgets with the file's entries and with the built-in texts. The message box
 * test queues its action before the modal call, since that call blocks.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include "common/CoreObjectGuards.h"
#include "common/TestHelpers.h"
#include "core/TInterface.h"
#include "ui/LocalizedForm.h"
#include "ui/MessageBoxes.h"

namespace {

// The object names set here are the keys of the language file, so a renamed widget would keep its
// built-in text. The fixed geometry and the current index are the starting values the tests
// calculate from.
class TTestForm : public QWidget {
public:
    QLabel* lblName;
    QPushButton* btnGo;
    QComboBox* cbMode;
    QTabWidget* pages;
    QWidget* tsFirst;
    QTreeWidget* lvList;
    TTestForm() {
        setObjectName("TestForm");
        resize(400, 300);
        lblName = new QLabel("built-in", this);
        lblName->setObjectName("lblName");
        lblName->setGeometry(20, 10, 100, 20);
        pages = new QTabWidget(this);
        pages->setObjectName("pages");
        tsFirst = new QWidget();
        tsFirst->setObjectName("tsFirst");
        pages->addTab(tsFirst, "tab");
        btnGo = new QPushButton("go", tsFirst);  // nested below a tab page
        btnGo->setObjectName("btnGo");
        cbMode = new QComboBox(this);
        cbMode->setObjectName("cbMode");
        cbMode->addItems({"a", "b", "c"});
        cbMode->setCurrentIndex(1);
        lvList = new QTreeWidget(this);
        lvList->setObjectName("lvList");
        // The width of 216 less 16 leaves 200 to share, the factor in the column width checks.
        lvList->setGeometry(0, 100, 216, 100);
        lvList->setHeaderLabels({"Col A", "Col B"});
    }
};

// The doubled backslashes are C++ escapes: the file holds \n as two characters for a line break,
// and \\n where the mark is to stay literal.
const char* kEng =
    "[Description]\r\nLanguage=English\r\nLCID=1033\r\n"
    "[TestForm]\r\nself=Test caption\r\nlblName={10,-20}Name\r\nlblName.hint=Line1\\nLine2\r\n"
    "btnGo=Go \\\\n now\r\ncbMode=One\\nTwo\\nThree\r\ntsFirst=First\r\nlvList0={0,30}Alpha\r\nlvList0.Hint=The alpha\r\n";

class LocalizedFormTest : public ::testing::Test {
protected:
    TTempProgramFolder folder;
    TInterfaceGuard langGuard;
    void SetUp() override {
        folder.WriteFile("Skins/Interface.ENG", kEng);
        folder.WriteFile("Skins/Interface.RUS", "[Description]\r\nLCID=1033\r\n[TestForm]\r\nlblName=Имя\r\n");
        langGuard.Install("ENG");
    }
    void TearDown() override {
        // Destroying the forms after each test also keeps the form count of the next one exact;
        // the language is freed only when no form is left.
        DestroyApplicationForms();
        langGuard.Free();
    }
};

TEST_F(LocalizedFormTest, TranslatesComponentsByName) {
    QPointer<TTestForm> form;
    EXPECT_TRUE(CreateLocalizedForm(form));
    ASSERT_TRUE(form);
    EXPECT_EQ(form->windowTitle(), "Test caption");
    EXPECT_EQ(form->lblName->text(), "Name");
    EXPECT_EQ(form->lblName->geometry(), QRect(30, 10, 80, 20));  // 10 right, 20 narrower
    EXPECT_EQ(form->lblName->toolTip(), "Line1\nLine2");
    EXPECT_EQ(form->btnGo->text(), "Go \\n now");  // an escaped mark stays literal
    ASSERT_EQ(form->cbMode->count(), 3);
    EXPECT_EQ(form->cbMode->itemText(2), "Three");
    EXPECT_EQ(form->cbMode->currentIndex(), 1);
    EXPECT_EQ(form->pages->tabText(0), "First   ");
    EXPECT_EQ(form->lvList->headerItem()->text(0), "Alpha");
    EXPECT_EQ(form->lvList->headerItem()->toolTip(0), "The alpha");
    EXPECT_EQ(form->lvList->headerItem()->text(1), "Col B");  // missing text keeps the built-in one
    // widths share the list's width minus 16 by caption width, the first column with 30 more
    QFontMetrics fm(form->lvList->font());
    int a = fm.horizontalAdvance("Alpha"), b = fm.horizontalAdvance("Col B");
    // Integer division drops the rest. With advances of 40 and 36 the columns get 71 * 200 / 110 =
    // 129 and 37 * 200 / 110 = 67.
    EXPECT_EQ(form->lvList->columnWidth(0), (a + 30 + 1) * 200 / (a + 30 + 2 + b + 2));
    EXPECT_EQ(form->lvList->columnWidth(1), (b + 1) * 200 / (a + 30 + 2 + b + 2));
}

TEST_F(LocalizedFormTest, TranslatedOncePerLanguage) {
    QPointer<TTestForm> form;
    CreateLocalizedForm(form);
    TTestForm* first = form.data();
    // The changed text is a probe: it survives a second call in the same language and is
    // overwritten once the language has changed.
    form->lblName->setText("changed");
    EXPECT_TRUE(CreateLocalizedForm(form));
    EXPECT_EQ(form.data(), first);  // kept, not created again
    EXPECT_EQ(form->lblName->text(), "changed");
    gInterface->SetLanguage("RUS");  // same LCID, other texts
    CreateLocalizedForm(form);
    EXPECT_EQ(form->lblName->text(), "Имя");
    EXPECT_EQ(ApplicationFormCount(), 1);
}

TEST_F(LocalizedFormTest, QtMessageBoxShowsTextsAndEndsWithResult) {
    TMessageBoxSpec spec;
    spec.text = "L1  \rL2";
    spec.caption = "Title";
    spec.type = TMsgDlgType::mtConfirmation;
    spec.buttons = mbYesNo;
    spec.buttonCaptions = {{mrYes, "Да"}, {mrNo, ""}};
    auto box = CreateQtMessageBox(spec);
    EXPECT_EQ(box->Caption(), "Title");
    // a click on the first button gives its result
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* mb = qobject_cast<QMessageBox*>(w)) {
                EXPECT_EQ(mb->text(), "L1  \nL2");
                for (auto* b : mb->buttons())
                    if (b->text() == "Да") b->click();
            }
    });
    EXPECT_EQ(box->ShowModal(), mrYes);
    // the countdown's close gives the auto result
    auto box2 = CreateQtMessageBox(spec);
    // The pointer stays valid because box2 lives beyond ShowModal. The result mrOk belongs to
    // neither button, so it can only come from CloseWithResult.
    TMessageBoxView* v = box2.get();
    QTimer::singleShot(0, [v] { v->CloseWithResult(mrOk); });
    EXPECT_EQ(box2->ShowModal(), mrOk);
}

}  // namespace
