#include "editor/core/KLXApplicationList.h"

#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localized.h"
#include "platform/prefs/PreferencesService.h"
#include "platform/workspace/Workspace.h"
#include "store/KLXKeyloom.h"
#include "store/KLXTitleCollator.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {
QIcon bundledGenericIcon()
{
    const Bundle main = Bundle::mainBundle();
    // The order is the preference: the first format found in the bundle wins. A null icon tells
    // the callers to turn to the theme.
    for (const QString &extension : { QStringLiteral("png"), QStringLiteral("svg"), QStringLiteral("icns") }) {
        const QString path = main.pathForResource(QStringLiteral("GenericAppIcon"), extension);
        if (!path.isEmpty())
            return QIcon(path);
    }
    return QIcon();
}
} // namespace

KLXApplicationList::Pointer KLXApplicationList::makeAllApplicationsApplication()
{
    // The null identifier keeps this row out of the merge in rebuiltApplications, which adds it
    // back separately.
    auto application = std::make_shared<KLXAplication>(QString(), KLLocalized(QStringLiteral("All Applications")));
    const QIcon icon = bundledGenericIcon();
    application->setIcon(icon.isNull() ? QIcon::fromTheme(QStringLiteral("applications-other")) : icon);
    return application;
}

QIcon KLXApplicationList::genericApplicationIcon()
{
    const QIcon icon = bundledGenericIcon();
    return icon.isNull() ? QIcon::fromTheme(QStringLiteral("application-x-executable")) : icon;
}

KLXApplicationList::Pointer KLXApplicationList::makeSeparatorApplication()
{
    // Both strings are null and not just empty, because the list model tests them with isNull() to
    // recognise the separator.
    return std::make_shared<KLXAplication>(QString(), QString());
}

void KLXApplicationList::sortByLocalizedName(Applications &applications)
{
    // Each sort key is computed once, not at every comparison. Positions are sorted instead of
    // records so that keys keeps matching the original order: names C, A, B give the order 1, 2,
    // 0. The list must hold no null records, since each one is dereferenced.
    std::vector<QByteArray> keys;
    keys.reserve(size_t(applications.size()));
    for (const Pointer &application : applications)
        keys.push_back(KLXTitleCollator::sortKey(application->localizedName()));
    std::vector<qsizetype> order(size_t(applications.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&keys](qsizetype a, qsizetype b) {
        return keys[size_t(a)] < keys[size_t(b)];
    });
    Applications sorted;
    sorted.reserve(applications.size());
    for (qsizetype position : order)
        sorted.append(applications.at(position));
    applications = std::move(sorted);
}

KLXApplicationList::Applications KLXApplicationList::rebuiltApplications(const Applications &current,
    const Pointer &allApplications, const Pointer &separator, const Pointer &editedApplication)
{
    Applications list;
    // Keyed by the exact identifier: identifiers that differ in letter case are different
    // applications (only choosing a bundle by path ignores case).
    QHash<QString, Pointer> byIdentifier;

    // Everything listed before stays; the two fixed rows come back at the end.
    for (const Pointer &application : current) {
        if (!application || application->bundleIdentifier().isEmpty() || application->localizedName().isEmpty())
            continue;
        const QString key = application->bundleIdentifier();
        if (byIdentifier.contains(key))
            continue;
        list.append(application);
        byIdentifier.insert(key, application);
    }

    Workspace *workspace = Workspace::sharedWorkspace();
    for (const RunningApplication &running : workspace->runningApplications()) {
        if (running.activationPolicy != ApplicationActivationPolicy::Regular || running.bundleIdentifier.isEmpty()
            || running.localizedName.isEmpty())
            continue;
        const QString key = running.bundleIdentifier;
        Pointer record = byIdentifier.value(key);
        if (record) {
            record->setLocalizedName(running.localizedName);
        } else {
            record = std::make_shared<KLXAplication>(running.bundleIdentifier, running.localizedName);
            list.append(record);
            byIdentifier.insert(key, record);
        }
        if (!running.bundlePath.isEmpty()) {
            const QIcon icon = workspace->iconForFile(running.bundlePath);
            if (icon.cacheKey() != record->icon().cacheKey())
                record->setIcon(icon);
        }
    }

    const PropertyList customMenuList = PreferencesService::shared().copyValue(
        KLXKeyloom::CustomMenuApplicationsKey, KLXKeyloom::CustomMenuDomain);
    const PropertyList::Array *customMenuEntries = customMenuList.asArray();
    QSet<QString> registered;
    if (customMenuEntries) {
        // The bundles of all listed applications, found in one look at the folders.
        QStringList unlisted;
        for (const PropertyList &entry : *customMenuEntries) {
            const std::optional<QString> name = entry.asString();
            if (name && !name->isEmpty() && !byIdentifier.contains(*name))
                unlisted.append(*name);
        }
        const QHash<QString, Bundle> bundles = workspace->bundlesForApplicationsWithBundleIdentifiers(unlisted);
        for (const PropertyList &entry : *customMenuEntries) {
            const std::optional<QString> name = entry.asString();
            if (!name || name->isEmpty())
                continue;
            registered.insert(*name);
            const QString key = *name;
            if (byIdentifier.contains(key))
                continue;
            // The bundle as that look made it: making it again would cost a look at its
            // Info.plist for each of hundreds of applications.
            const auto found = bundles.constFind(*name);
            if (found == bundles.cend())
                continue;
            const Bundle &bundle = *found;
            const QString localizedName = localizedNameForApplicationBundle(bundle);
            if (localizedName.isEmpty())
                continue;
            auto record = std::make_shared<KLXAplication>(*name, localizedName);
            if (bundle.isValid())
                record->setIcon(workspace->iconForBundle(bundle));
            list.append(record);
            byIdentifier.insert(key, record);
        }
    }

    // Listed applications with saved shortcuts join the custom-menu list.
    QStringList unregistered;
    for (const Pointer &application : std::as_const(list)) {
        const QString &identifier = application->bundleIdentifier();
        if (identifier.isEmpty() || registered.contains(identifier))
            continue;
        const PropertyList saved = KLXKeyloom::userKeyEquivalentsForApplication(application.get());
        if (saved.isDictionary() && saved.count() > 0)
            unregistered.append(identifier);
    }
    if (!unregistered.isEmpty())
        KLXKeyloom::registerCustomMenuApplicationDomains(unregistered);

    if (editedApplication && editedApplication != allApplications) {
        const bool listed = std::any_of(list.cbegin(), list.cend(),
            [&](const Pointer &application) { return application->isEqual(*editedApplication); });
        if (!listed)
            list.append(editedApplication);
    }

    sortByLocalizedName(list);
    if (separator)
        list.prepend(separator);
    if (allApplications)
        list.prepend(allApplications);
    return list;
}

QString KLXApplicationList::localizedNameForApplicationBundle(const Bundle &bundle)
{
    return bundle.displayName();
}

QIcon KLXApplicationList::iconForApplicationBundle(const Bundle &bundle)
{
    // Without a valid bundle there is no path to ask the workspace about, and the caller gets a
    // null icon.
    if (!bundle.isValid())
        return QIcon();
    return Workspace::sharedWorkspace()->iconForFile(bundle.bundlePath());
}

KLXApplicationList::Pointer KLXApplicationList::applicationForChosenBundle(const Bundle &bundle)
{
    const QString identifier = bundle.bundleIdentifier();
    if (identifier.isEmpty())
        return nullptr;
    // Only the display name, and the file name as it is: unlike the listed bundles' names.
    QString name = bundle.nameFromInfoDictionary({ QStringLiteral("CFBundleDisplayName") });
    if (name.isEmpty())
        name = QFileInfo(bundle.bundlePath()).fileName();
    auto record = std::make_shared<KLXAplication>(identifier, name);
    record->setIcon(iconForApplicationBundle(bundle));
    return record;
}

KLXApplicationList::Pointer KLXApplicationList::findApplicationWithBundleIdentifier(
    const Applications &applications, const QString &bundleIdentifier)
{
    // An empty identifier must match nothing; the fixed rows have empty ones too.
    if (bundleIdentifier.isEmpty())
        return nullptr;
    for (const Pointer &application : applications) {
        if (application && !application->bundleIdentifier().isEmpty()
            && application->bundleIdentifier().compare(bundleIdentifier, Qt::CaseInsensitive) == 0)
            return application;
    }
    return nullptr;
}
