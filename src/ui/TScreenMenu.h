/*
 * A popup menu behind the layout menu interface, so that its items can be filled and shown by
 * index without knowing Qt's actions.
 */
#pragma once

#include <QMenu>

#include <functional>
#include <string>

#include "engine/TScreenDevision.h"

// The screens menu.
class TScreenMenu : public QMenu, public ILayoutMenu {
    Q_OBJECT
public:
    explicit TScreenMenu(QWidget* parent);
    int ItemCount() const override { return static_cast<int>(actions().size()); }
    void AddHiddenItem() override;
    void SetItemVisible(int index, bool visible) override;
    void SetItem(int index, const std::string& caption, int image, int tag,
                 const std::function<void(int tag)>& onClick) override;
    // Counts the items not hidden, even while the menu itself is closed.
    int VisibleCount() const;
};
