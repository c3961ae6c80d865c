/*
 * Keeps a menu whose items are added hidden and later filled, shown or hidden by their position
 * among the menu's actions. An index outside the list is ignored.
 */
#include "ui/TScreenMenu.h"

#include <QAction>
#include <QIcon>

#include "ui/DM.h"

TScreenMenu::TScreenMenu(QWidget* parent) : QMenu(parent) { setObjectName("pmScreen"); }

void TScreenMenu::AddHiddenItem() {
    QAction* a = addAction(QString());
    a->setVisible(false);
}

void TScreenMenu::SetItemVisible(int index, bool visible) {
    auto list = actions();
    if (index >= 0 && index < list.size()) list[index]->setVisible(visible);
}

void TScreenMenu::SetItem(int index, const std::string& caption, int image, int tag,
                          const std::function<void(int tag)>& onClick) {
    auto list = actions();
    if (index < 0 || index >= list.size()) return;
    QAction* a = list[index];
    a->setText(QString::fromStdString(caption));
    TDM* dm = DataModule();
    // An invalid image index leaves the item's earlier icon in place.
    if (dm && dm->imgLstAct.Valid(image)) a->setIcon(QIcon(dm->imgLstAct.Image(image)));
    a->setData(tag);
    // Items can be filled again; without this, a click would also run the handlers set before.
    disconnect(a, &QAction::triggered, nullptr, nullptr);
    if (onClick) connect(a, &QAction::triggered, a, [onClick, tag] { onClick(tag); });
}

int TScreenMenu::VisibleCount() const {
    int n = 0;
    for (QAction* a : actions())
        if (a->isVisible()) ++n;
    return n;
}
