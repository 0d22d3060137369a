#pragma once

#include "store/KLXAplication.h"

#include <QIcon>
#include <QList>
#include <QString>

#include <memory>

class Bundle;

// Builds the sidebar's list of applications: the All Applications row, the separator,
// then by name every application listed before, the regular running applications, the
// installed applications of the system's custom-menu list and the edited application.
// The list only grows: records listed before stay, running ones get fresh names and
// icons. Bundle identifiers are compared without regard to case, as the system does.
class KLXApplicationList
{
public:
    using Pointer = std::shared_ptr<KLXAplication>;
    using Applications = QList<Pointer>;

    // The All Applications row (no identifier) and the separator row (no identifier,
    // no name).
    static Pointer makeAllApplicationsApplication();
    // The image "GenericAppIcon" of the program's bundle (the theme's application icon
    // when the bundle has none): the icon of an application that is not installed.
    static QIcon genericApplicationIcon();
    static Pointer makeSeparatorApplication();

    // A rebuilt list from the current one. Registers, in one call, the listed
    // applications that have saved key equivalents but are missing from the custom-menu
    // list.
    static Applications rebuiltApplications(const Applications &current, const Pointer &allApplications,
        const Pointer &separator, const Pointer &editedApplication);

    // Sorts by localized name as the Finder does; records of equal names keep their order.
    static void sortByLocalizedName(Applications &applications);

    // CFBundleDisplayName, then CFBundleName (localized dictionary first), else the file
    // name without its extension; null for no bundle.
    static QString localizedNameForApplicationBundle(const Bundle &bundle);
    static QIcon iconForApplicationBundle(const Bundle &bundle);
    // The record for a bundle chosen by path: named by CFBundleDisplayName (localized
    // first), else by the file name; an empty display name counts as none. Null when the
    // bundle has no identifier.
    static Pointer applicationForChosenBundle(const Bundle &bundle);

    // The first record whose identifier equals bundleIdentifier without regard to case.
    static Pointer findApplicationWithBundleIdentifier(
        const Applications &applications, const QString &bundleIdentifier);
};
