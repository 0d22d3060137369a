#pragma once

#include "platform/plist/PropertyList.h"
#include "platform/workspace/RunningApplication.h"

#include <QString>
#include <QStringList>

// An application bundle on disk: X.app/Contents/Info.plist, Contents/MacOS/<executable>,
// Contents/Resources/ with <language>.lproj/InfoPlist.strings. Reading never fails: what
// is missing or unreadable is answered as absent.
class ApplicationBundle
{
public:
    ApplicationBundle() = default;
    explicit ApplicationBundle(const QString &path);

    bool isValid() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    QString bundleIdentifier() const;
    const PropertyList &infoDictionary() const { return m_info; }
    // Info.plist keys translated for the user's languages (InfoPlist.strings); an empty
    // dictionary when there are none.
    PropertyList localizedInfoDictionary() const;
    // The validated CFBundleExecutable inside Contents/MacOS, or empty.
    QString executablePath() const;
    // The icon file named by CFBundleIconFile inside Contents/Resources, or empty.
    QString iconFilePath() const;
    ApplicationActivationPolicy activationPolicy() const;

    // CFBundleDisplayName, then CFBundleName (localized values first), then the file
    // name without its extension.
    QString displayName() const;

    // The bundle whose Contents/MacOS/ holds the executable, or empty.
    static QString bundlePathForExecutable(const QString &executablePath);
    // Parses an InfoPlist.strings file ("key" = "value"; with comments), or a property
    // list in XML or binary form.
    static PropertyList parseStrings(const QByteArray &bytes);
    // The .lproj folder names to try, most preferred first.
    static QStringList preferredLocalizations(const QString &developmentRegion);

private:
    QString m_path;
    PropertyList m_info;
};
