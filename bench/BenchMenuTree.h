#pragma once

#include "store/KLXMenuItem.h"

#include <QRandomGenerator>
#include <QStringList>

// Menu trees for the benchmarks: menus of 40 items with 24 children each (1,000 items
// below each top-level menu), titled "Menu m" and a random word followed by what
// itemSuffix(m, i) and childSuffix(m, i, c) give for the item's place. Derived titles are
// prepared.
template<typename ItemSuffix, typename ChildSuffix>
KLXMenuItem::Items benchMenuTree(int menus, const ItemSuffix &itemSuffix, const ChildSuffix &childSuffix)
{
    constexpr int ItemsPerMenu = 40;
    constexpr int ChildrenPerItem = 24;
    static const QStringList Words { "Open", "Close", "Save", "Export", "Import", "Show", "Hide", "Zoom", "Window",
        "Format", "Insert", "Delete", "Copy", "Paste", "Find", "Replace", "Print", "Share", "Sort", "View" };
    const auto makeItem = [](const QString &title, const std::shared_ptr<KLXMenuItem> &parent) {
        auto item = std::make_shared<KLXMenuItem>();
        item->setTitle(title);
        if (parent)
            item->setParent(parent);
        return item;
    };
    QRandomGenerator random(7);
    KLXMenuItem::Items top;
    for (int m = 0; m < menus; ++m) {
        auto menu = makeItem(QStringLiteral("Menu %1").arg(m), nullptr);
        KLXMenuItem::Items items;
        for (int i = 0; i < ItemsPerMenu; ++i) {
            auto item = makeItem(Words.at(random.bounded(Words.size())) + itemSuffix(m, i), menu);
            KLXMenuItem::Items children;
            for (int c = 0; c < ChildrenPerItem; ++c)
                children.append(makeItem(Words.at(random.bounded(Words.size())) + childSuffix(m, i, c), item));
            item->setChildren(children);
            items.append(item);
        }
        menu->setChildren(items);
        top.append(menu);
    }
    for (const auto &menu : top)
        menu->prepareDerivedTitles();
    return top;
}

// The tree the editor benchmarks share: 20 menus, 20,000 items below the top level. Leaf
// titles repeat across submenus, so many bare titles are ambiguous and many candidates
// are full paths.
inline KLXMenuItem::Items benchTopLevelMenus()
{
    return benchMenuTree(
        20, [](int, int i) { return QStringLiteral(" %1").arg(i); },
        [](int, int, int c) { return QStringLiteral(" %1").arg(c); });
}
