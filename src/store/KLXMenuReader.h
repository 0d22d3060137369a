#pragma once

#include "store/KLXAplication.h"
#include "store/KLXMenuItem.h"

#include <optional>

// Reads an application's menu bar into a tree of menu items and flattens trees. The
// editor's class methods of the same names forward here.
class KLXMenuReader
{
public:
    using Items = KLXMenuItem::Items;

    // The top-level menus of a running application sorted by title, or none when it is
    // not running or its menu bar cannot be read (within the read limits). For the All
    // Applications row (no bundle identifier) the program's own system menu alone. For
    // other applications the system menu loses its submenus (and the text after the
    // first comma of its items), the application menu its Services submenu.
    static std::optional<Items> menuItemsForApplication(const KLXAplication &application);
    static std::optional<Items> menuItemsForApplication(
        const KLXAplication &application, AccessibilitySource &source, const KLXMenuItem::ReadLimits &limits);

    // Every item below the top level, each once, sorted by title; none for none.
    static std::optional<Items> allMenuItemsForTopLevelMenuItems(const std::optional<Items> &topLevelMenuItems);
    // The items with children and those without, each in the order of all.
    static void splitNodesAndLeaves(const Items &all, Items *nodes, Items *leaves);
    // The four arrays of one tree: top, all, nodes, leaves (none when top is none).
    static std::optional<KLXAplication::MenuCache> menuCacheForTopLevelMenuItems(
        const std::optional<Items> &topLevelMenuItems);
};
