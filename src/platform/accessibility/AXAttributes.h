/*
 * Shared names for element reads: the first namespace holds attribute names, the second values of
 * the role attribute. Lookups compare the exact text, so changing a string here stops fixtures
 * that use the old one from matching.
 */
#pragma once

#include <QString>

// Attribute and role names of the element tree, as both backends report them.
namespace AXAttributes {
inline const QString Role = QStringLiteral("AXRole");
inline const QString Title = QStringLiteral("AXTitle");
inline const QString Children = QStringLiteral("AXChildren");
// Same text as AXRoles::MenuBar, but here it is the attribute through which an application element
// gives its menu bar.
inline const QString MenuBar = QStringLiteral("AXMenuBar");
inline const QString Enabled = QStringLiteral("AXEnabled");
inline const QString Identifier = QStringLiteral("AXIdentifier");
inline const QString MenuItemCmdChar = QStringLiteral("AXMenuItemCmdChar");
inline const QString MenuItemCmdModifiers = QStringLiteral("AXMenuItemCmdModifiers");
inline const QString MenuItemCmdGlyph = QStringLiteral("AXMenuItemCmdGlyph");
inline const QString MenuItemMarkChar = QStringLiteral("AXMenuItemMarkChar");
} // namespace AXAttributes

namespace AXRoles {
inline const QString Application = QStringLiteral("AXApplication");
inline const QString MenuBar = QStringLiteral("AXMenuBar");
inline const QString MenuBarItem = QStringLiteral("AXMenuBarItem");
inline const QString Menu = QStringLiteral("AXMenu");
inline const QString MenuItem = QStringLiteral("AXMenuItem");
} // namespace AXRoles
