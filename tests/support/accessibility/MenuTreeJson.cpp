/*
 * Assembles menu trees as nested JSON objects from the inside out: item and separator make
 * entries, menu wraps them under a title, and menuBar serialises the whole. Entries are never
 * direct children of their opener; submenu puts one AXMenu object in between.
 */
#include "MenuTreeJson.h"

#include <QJsonDocument>

namespace MenuTreeJson {
namespace {
QJsonObject submenu(const QJsonArray &items)
{
    return QJsonObject { { QStringLiteral("AXRole"), QStringLiteral("AXMenu") },
        { QStringLiteral("AXChildren"), items } };
}
} // namespace

QJsonObject item(const QString &title, const QJsonArray &children, const QJsonObject &extra)
{
    // Starting from extra lets the role and title below replace the same keys in it. An AXChildren
    // in extra survives only when children is empty.
    QJsonObject object = extra;
    object.insert(QStringLiteral("AXRole"), QStringLiteral("AXMenuItem"));
    object.insert(QStringLiteral("AXTitle"), title);
    if (!children.isEmpty())
        object.insert(QStringLiteral("AXChildren"), QJsonArray { submenu(children) });
    return object;
}

QJsonObject separator()
{
    return QJsonObject { { QStringLiteral("AXRole"), QStringLiteral("AXMenuItem") },
        { QStringLiteral("AXTitle"), QString() } };
}

QJsonObject menu(const QString &title, const QJsonArray &items)
{
    return QJsonObject { { QStringLiteral("AXRole"), QStringLiteral("AXMenuBarItem") },
        { QStringLiteral("AXTitle"), title }, { QStringLiteral("AXChildren"), QJsonArray { submenu(items) } } };
}

QByteArray menuBar(const QJsonArray &menus)
{
    const QJsonObject bar { { QStringLiteral("AXRole"), QStringLiteral("AXMenuBar") },
        { QStringLiteral("AXChildren"), menus } };
    return QJsonDocument(bar).toJson(QJsonDocument::Compact);
}
} // namespace MenuTreeJson
