#pragma once

#include "platform/plist/PropertyList.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

// How an application takes part in the desktop: regular applications have windows and a
// menu bar, accessory ones (LSUIElement) only windows, prohibited ones (LSBackgroundOnly)
// neither.
enum class ApplicationActivationPolicy { Regular = 0, Accessory = 1, Prohibited = 2 };

// The one bundle type: a folder laid out as X.app/Contents/{Info.plist,MacOS,Resources},
// used for the program's own bundle, the applications of the workspace, launching and
// code signing. A folder without Contents is a flat bundle: its resources lie at its root
// and its Info.plist is empty. Reading never fails: what is missing or unreadable is
// answered as absent (an unreadable Info.plist or string table is logged). Bundles are
// cheap to copy and safe to use from any thread; Info.plist is read once, string tables
// on first use.
class Bundle
{
public:
    explicit Bundle(const QString &path);

    // The program's own bundle. Tests, and programs started from a build tree, make
    // another bundle the main one with ScopedOverride<Bundle>.
    static Bundle mainBundle();
    // The bundle that holds the executable, else the executable's folder.
    static std::shared_ptr<Bundle> makeDefaultService();
    // The one answer to "which bundle holds this executable": the folder X when the
    // executable is X/Contents/MacOS/<name> (a " (deleted)" suffix, as /proc shows a
    // replaced file, is ignored), else empty. By name only: the path need not exist.
    static QString bundlePathForExecutable(const QString &executablePath);
    // The .lproj folder names to try, most preferred first: the user's languages, the
    // development region, Base, en, English.
    static QStringList preferredLocalizations(const QString &developmentRegion);

    // Whether the bundle folder existed when the bundle was read.
    bool isValid() const;
    // Whether its Info.plist is still the file it was read from, and old enough for the
    // file's stamp to vouch for that: one look at the file. A bundle made on another
    // thread may stand for one made now while this holds.
    bool isUnchanged() const;
    QString bundlePath() const;
    QString infoPlistPath() const;
    QString resourcePath() const;
    // CFBundleExecutable when it is a plain file name (no "/", not "." or "..", no NUL),
    // else empty; the one rule for it.
    QString executableName() const;
    // Contents/MacOS/<executableName()>, or empty. Whether the file exists is the caller's
    // question.
    QString executablePath() const;

    // Info.plist as a dictionary; empty when the file is missing, unreadable or no
    // dictionary (the last two are logged).
    PropertyList infoDictionary() const;
    QString bundleIdentifier() const;
    // An Info.plist value; strings are localized through the table "InfoPlist".
    PropertyList objectForInfoDictionaryKey(const QString &key) const;
    // The Info.plist keys the table "InfoPlist" translates; an empty dictionary when none.
    PropertyList localizedInfoDictionary() const;

    // CFBundleDisplayName, then CFBundleName (localized values first), then the folder
    // name without its extension: how the editor names another application's bundle.
    QString displayName() const;
    // The first non-empty string the Info.plist gives under keys, in order; a key's
    // localized value (table "InfoPlist"), when there is one, decides for that key even
    // when it is empty. Empty when no key gives a name.
    QString nameFromInfoDictionary(
        const QStringList &keys = { QStringLiteral("CFBundleDisplayName"), QStringLiteral("CFBundleName") }) const;
    // This program's display name, the one answer for every place that shows or sends
    // it: the main bundle's nameFromInfoDictionary(), else the running program's name
    // (the application's name, else its executable's file name).
    static QString mainApplicationName();
    // The icon file named by CFBundleIconFile in the resources (".icns" added when the
    // name has no extension), or empty.
    QString iconFilePath() const;
    ApplicationActivationPolicy activationPolicy() const;

    // An existing file or folder named name.ext: Resources first, then en.lproj,
    // Base.lproj and the other language folders in name order. Empty when none.
    QString pathForResource(const QString &name, const QString &ext) const;

    // The text for key in <table>.strings ("Localizable" when table is empty) of the most
    // preferred language folder that has the table; when missing, defaultValue if it is
    // not empty, else the key.
    QString localizedString(const QString &key, const QString &defaultValue, const QString &table) const;

private:
    struct Data;
    std::shared_ptr<Data> d;
};
