#pragma once

#include "platform/plist/PropertyList.h"

#include <QHash>
#include <QString>

#include <memory>

// A bundle directory laid out as X.app/Contents/{Info.plist,MacOS,Resources}. A folder
// without Contents is a flat bundle: its resources lie at its root and its Info.plist is
// empty. Bundles are cheap to copy and safe to use from any thread; Info.plist is read
// once, string tables on first use.
class Bundle
{
public:
    explicit Bundle(const QString &path);

    // The program's own bundle: the folder above Contents/MacOS when the executable lies
    // there, else the executable's folder.
    static Bundle mainBundle();
    // Makes mainBundle() answer the bundle at this path (an empty path restores the
    // executable's own bundle). For tests and for programs started from a build tree.
    static void setMainBundlePath(const QString &path);
    // The bundle folder that holds an executable, by the rule of mainBundle().
    static QString bundlePathForExecutable(const QString &executablePath);

    QString bundlePath() const;
    QString infoPlistPath() const;
    QString resourcePath() const;
    QString executablePath() const; // Contents/MacOS/<CFBundleExecutable>, or empty

    // Info.plist as a dictionary; empty when the file is missing, unreadable or no
    // dictionary (the last two are logged).
    PropertyList infoDictionary() const;
    QString bundleIdentifier() const;
    // An Info.plist value; strings are localized through the table "InfoPlist".
    PropertyList objectForInfoDictionaryKey(const QString &key) const;

    // An existing file or folder named name.ext: Resources first, then en.lproj,
    // Base.lproj and the other language folders in name order. Empty when none.
    QString pathForResource(const QString &name, const QString &ext) const;

    // The text for key in Resources/en.lproj/<table>.strings ("Localizable" when table is
    // empty); when missing, defaultValue if it is not empty, else the key.
    QString localizedString(const QString &key, const QString &defaultValue, const QString &table) const;

private:
    struct Data;
    std::shared_ptr<Data> d;
};
