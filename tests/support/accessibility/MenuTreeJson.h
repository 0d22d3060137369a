#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// Builders for fixture menu trees (the JSON the fixture element source reads).
namespace MenuTreeJson {
// An AXMenuItem; with children it opens a submenu (one AXMenu holding them).
QJsonObject item(const QString &title, const QJsonArray &children = {}, const QJsonObject &extra = {});
// A separator: an untitled AXMenuItem.
QJsonObject separator();
// An AXMenuBarItem holding one AXMenu with the given items.
QJsonObject menu(const QString &title, const QJsonArray &items);
// The AXMenuBar with the given menu bar items, as the bytes of a fixture file.
QByteArray menuBar(const QJsonArray &menus);
} // namespace MenuTreeJson
