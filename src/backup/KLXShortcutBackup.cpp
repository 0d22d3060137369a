/*
 * Builds, writes, reads and merges backups of stored key equivalents, kept as one dictionary per
 * domain. For an export, rootDictionary() starts the document, entriesForApplications() supplies
 * its content from the store and write() saves it. For an import, read() parses a file, check()
 * judges its kind and version, selectionItems() turns its domains into rows to tick, and
 * importShortcuts() merges the ticked ones. The merge works on rows in memory and saves only after
 * the questions are answered, so a cancel leaves the store as it was. Questions and the domain
 * lookup come in as callbacks.
 */
#include "backup/KLXShortcutBackup.h"

#include "backup/KLXShortcutDocument.h"
#include "platform/bundle/Localized.h"
#include "platform/files/AtomicWrite.h"
#include "store/KLXAplication.h"
#include "store/KLXKeyloom.h"
#include "store/KLXPreferencesStore.h"
#include "store/KLXTitleCollator.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace KLXShortcutBackup {

namespace {

// Computes each collation key once and sorts the pairs, so the comparison only has to compare
// bytes. The sort is stable: items with equal keys keep the order in which they were appended.
void sortByName(QList<std::shared_ptr<KLXShortcutImportItem>> &items)
{
    QList<std::pair<QByteArray, std::shared_ptr<KLXShortcutImportItem>>> keyed;
    keyed.reserve(items.size());
    for (auto &item : items)
        keyed.append({ KLXTitleCollator::sortKey(item->localizedName), item });
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    items.clear();
    for (auto &pair : keyed)
        items.append(pair.second);
}

std::shared_ptr<KLXShortcutImportItem> separatorItem()
{
    auto item = std::make_shared<KLXShortcutImportItem>();
    item->separator = true;
    return item;
}

// An imported entry the merge takes: a title and a key-equivalent string of reasonable
// length. A key this keyboard layout lacks is still a valid stored value, and an empty
// title makes a row that the store refuses, which names the application as failed.
bool acceptableEntry(const QString &title, const QString &keyEquivalent)
{
    return title.size() <= MaximumTitleLength && keyEquivalent.size() <= MaximumKeyEquivalentLength;
}

// The key under which importShortcuts() gathers items: "com.Foo.App" and "com.foo.app" both give
// "com.foo.app". A record without an identifier gives the empty string, which keeps the global
// domain in a group of its own.
QString groupKey(const KLXAplication &application)
{
    return application.bundleIdentifier().isNull() ? QString() : application.bundleIdentifier().toCaseFolded();
}

} // namespace

// Holds no entries yet: the caller adds the "shortcuts" and "applicationNames" values before
// write(). Without "shortcuts", check() would not accept the file again.
PropertyList::Dictionary rootDictionary(const QDateTime &now)
{
    PropertyList::Dictionary root = KLXShortcutDocument::headerValues(now);
    root.insert(KindKey, PropertyList(Kind));
    root.insert(VersionKey, PropertyList::integer(1));
    return root;
}

Check check(const PropertyList &document)
{
    if (document.value(KindKey).asString() != Kind || !document.value(ShortcutsKey).isDictionary())
        return Check::NotCompatible;
    const PropertyList version = document.value(VersionKey);
    if (const auto integer = version.asInteger()) {
        if (*integer == 1)
            return Check::Backup;
        return *integer >= 2 ? Check::NewerVersion : Check::NotCompatible;
    }
    // A version stored as a real is judged like an integer one, with NaN ruled out first. 1.0 is a
    // backup; 2.7 truncates to 2 and counts as newer; 1.5 truncates to 1 but is not exactly 1, so
    // it is not compatible.
    if (const auto real = version.asReal(); real && !std::isnan(*real)) {
        if (*real == 1.0)
            return Check::Backup;
        return std::trunc(*real) >= 2.0 ? Check::NewerVersion : Check::NotCompatible;
    }
    return Check::NotCompatible;
}

// Looser than check(): the value of the number is not looked at, so a document of version 5 passes
// here and comes out of check() as NewerVersion.
bool looksLikeBackup(const PropertyList &document)
{
    return document.value(KindKey).asString() == Kind && document.value(VersionKey).isNumber()
        && document.value(ShortcutsKey).isDictionary();
}

bool write(const PropertyList::Dictionary &root, const QString &path, Error *error)
{
    const QByteArray data = PropertyList(root).serialize(PropertyList::Format::Xml);
    // Empty data is taken as a failed serialization; returning here means nothing is written to
    // path.
    if (data.isEmpty()) {
        if (error)
            *error = Error::make(KLXShortcutDocument::ErrorDomain, 0,
                QStringLiteral("The backup could not be written as a property list."));
        return false;
    }
    return writeFileAtomically(path, data, error);
}

PropertyList read(const QString &path, Error *error)
{
    const auto bytes = KLXShortcutDocument::readDocument(path, KLXShortcutDocument::MaximumBackupSize, error);
    if (!bytes)
        return {};
    QString reason;
    PropertyList document = PropertyList::parse(*bytes, &reason);
    if (document.isNull() && error) {
        *error = Error::make(CocoaErrorDomain, 3840,
            QStringLiteral("The data couldn’t be read because it isn’t in the correct format."));
        error->recoverySuggestion = reason;
    }
    return document;
}

QString domainForApplication(const KLXAplication *application)
{
    if (!application || application->bundleIdentifier().isEmpty())
        return KLXShortcutDocument::GlobalDomain;
    return application->bundleIdentifier();
}

// An empty dictionary is treated like a missing one, so callers can take a value as proof that
// there is something to export. The dictionary is returned as a copy because the pointer leads
// into the local value.
std::optional<PropertyList::Dictionary> storedKeyEquivalents(const KLXAplication *application)
{
    const PropertyList stored = KLXKeyloom::userKeyEquivalentsForApplication(application);
    const PropertyList::Dictionary *dictionary = stored.asDictionary();
    if (!dictionary || dictionary->isEmpty())
        return std::nullopt;
    return *dictionary;
}

PropertyList::Dictionary entriesForApplications(
    const QList<std::shared_ptr<KLXAplication>> &applications, PropertyList::Dictionary *names)
{
    PropertyList::Dictionary entries;
    PropertyList::Dictionary localizedNames;
    for (const auto &application : applications) {
        const auto stored = storedKeyEquivalents(application.get());
        // Applications without entries are left out of both dictionaries, so the names cover
        // exactly the domains that have entries.
        if (!stored)
            continue;
        const QString domain = domainForApplication(application.get());
        const QString name = application->localizedName();
        entries.insert(domain, PropertyList(*stored));
        localizedNames.insert(domain, PropertyList(name.isEmpty() ? domain : name));
    }
    if (names)
        *names = localizedNames;
    return entries;
}

// Works in one pass over the backup's domains: each valid one becomes a row in one of three
// groups, which are sorted and joined at the end. With the global domain, two installed
// applications and one that is not installed, the list has six rows, two of them separators.
SelectionList selectionItems(const PropertyList::Dictionary &shortcuts, const PropertyList &applicationNames,
    const Resolver &resolve, const std::function<bool(const QString &domain)> &isInstalled,
    const QString &allApplicationsName, const QIcon &genericIcon)
{
    std::shared_ptr<KLXShortcutImportItem> global;
    QList<std::shared_ptr<KLXShortcutImportItem>> installed;
    QList<std::shared_ptr<KLXShortcutImportItem>> unavailable;
    for (auto it = shortcuts.cbegin(); it != shortcuts.cend(); ++it) {
        const QString &domain = it.key();
        if (!KLXShortcutDocument::isValidDomain(domain))
            continue;
        const QString givenName = applicationNames.value(domain).asString().value_or(QString());
        const auto record = resolve(domain, givenName, true);
        auto item = std::make_shared<KLXShortcutImportItem>();
        item->domain = domain;
        if (domain == KLXShortcutDocument::GlobalDomain) {
            item->localizedName = allApplicationsName;
            item->enabled = true;
        } else {
            // The name comes from the record, then from the backup's own name list, then from the
            // domain itself, so the row is not left blank.
            QString name = record ? record->localizedName() : QString();
            if (name.isEmpty())
                name = givenName.isEmpty() ? domain : givenName;
            item->localizedName = name;
            item->enabled = isInstalled(domain);
        }
        const QIcon icon = record ? record->icon() : QIcon();
        item->icon = icon.isNull() ? genericIcon : icon;
        item->checked = item->enabled;
        if (domain == KLXShortcutDocument::GlobalDomain)
            global = item;
        else if (item->enabled)
            installed.append(item);
        else
            unavailable.append(item);
    }
    sortByName(installed);
    sortByName(unavailable);

    SelectionList list;
    if (global)
        list.items.append(global);
    if (!installed.isEmpty()) {
        if (!list.items.isEmpty())
            list.items.append(separatorItem());
        list.items.append(installed);
    }
    if (!unavailable.isEmpty()) {
        list.items.append(separatorItem());
        list.items.append(unavailable);
        list.hasUnavailable = true;
    }
    return list;
}

// Runs in three stages: merge the backup into rows in memory, ask which rows missing from the
// backup should go, then save. Both returns for a cancel come before the first save. The added,
// updated and removed totals are summed only in the last stage, so a cancelled result has zero for
// them, though skipped and unavailable may already be counted.
ImportResult importShortcuts(const PropertyList::Dictionary &shortcuts,
    const QList<std::shared_ptr<KLXShortcutImportItem>> &items, const Resolver &resolve,
    const ImportQuestions &questions)
{
    struct Candidate
    {
        std::shared_ptr<KLXShortcutImportItem> item;
        std::shared_ptr<KLXKeyloom> row;
        int entry;
    };
    // The merge state of one application, shared by the items whose domains fold to the same key.
    // byTitle finds stored and newly created rows alike, while stored and created keep the order
    // for saving.
    struct Entry
    {
        std::shared_ptr<KLXAplication> application;
        QString key;
        QList<std::shared_ptr<KLXKeyloom>> stored; // as read, in order
        QHash<QString, std::shared_ptr<KLXKeyloom>> byTitle;
        QList<std::shared_ptr<KLXKeyloom>> created; // in the order they were made
        QSet<QString> backupTitles;
        std::shared_ptr<KLXShortcutImportItem> firstItem;
        quint64 added = 0;
        quint64 updated = 0;
        quint64 removed = 0;
    };

    ImportResult result;
    // Declared outside the loops, so an "all" answer holds for the remaining titles of every
    // application.
    bool overwriteAll = false;
    bool skipAll = false;
    QList<Entry> entries;

    for (const auto &item : items) {
        if (!item || item->separator)
            continue;
        if (!item->enabled) {
            ++result.unavailable;
            continue;
        }
        if (!item->checked)
            continue;
        // Keeps the value alive: backup points into it and is used throughout the loop over the
        // titles.
        const PropertyList backupValue = shortcuts.value(item->domain);
        const PropertyList::Dictionary *backup = backupValue.asDictionary();
        if (!backup || !KLXShortcutDocument::isValidDomain(item->domain))
            continue;
        // False asks for no placeholder record, so a domain that resolves to nothing is dropped
        // without being counted.
        const auto application = resolve(item->domain, item->localizedName, false);
        if (!application)
            continue;

        // Domains that differ only in case name one application: one set of rows.
        const QString key = groupKey(*application);
        auto existing = std::find_if(entries.begin(), entries.end(), [&](const Entry &e) { return e.key == key; });
        if (existing == entries.end()) {
            Entry entry;
            entry.application = application;
            entry.key = key;
            entry.firstItem = item;
            entry.stored = KLXKeyloom::keyloomsWithApplication(application.get());
            for (const auto &row : entry.stored) {
                if (!row->title().isEmpty())
                    entry.byTitle.insert(row->title(), row);
            }
            entries.append(std::move(entry));
            // Appending may move the list's storage, which makes the iterator from find_if
            // unusable, so it is set anew before the reference is taken.
            existing = entries.end() - 1;
        }
        Entry &entry = *existing;

        for (auto it = backup->cbegin(); it != backup->cend(); ++it) {
            const QString &title = it.key();
            // Every title of the backup keeps its stored row out of the removal list, also
            // when its entry is not taken.
            entry.backupTitles.insert(title);
            // A value that is not a string is passed over and not counted as skipped.
            const auto keyEquivalent = it.value().asString();
            if (!keyEquivalent)
                continue;
            if (!acceptableEntry(title, *keyEquivalent)) {
                ++result.skipped;
                continue;
            }
            const auto row = entry.byTitle.value(title);
            if (!row) {
                auto created = std::make_shared<KLXKeyloom>(application->bundleIdentifier(), title, *keyEquivalent);
                // Indexed at once, so a second domain that folds to the same application meets
                // this row. If "com.Foo" and "com.foo" both hold a new title "Copy" with different
                // keys, the second goes through the conflict handling; when it overwrites, the
                // title counts once as added and once as updated.
                entry.byTitle.insert(title, created);
                entry.created.append(created);
                ++entry.added;
                continue;
            }
            if (row->keyEquivalent() == *keyEquivalent) {
                row->setKeyEquivalent(*keyEquivalent);
                continue;
            }
            if (skipAll) {
                ++result.skipped;
                continue;
            }
            if (!overwriteAll) {
                // Without a conflict callback the answer is 1000, which overwrites the stored key.
                const int response = questions.conflict
                    ? questions.conflict(*application, title, row->keyEquivalent(), *keyEquivalent)
                    : 1000;
                // Here continue goes on to the next title and leaves the row as it is, while break
                // leaves only the switch and reaches the update below.
                switch (response) {
                case 1001:
                    overwriteAll = true;
                    break;
                case 1002:
                    ++result.skipped;
                    continue;
                case 1003:
                    skipAll = true;
                    ++result.skipped;
                    continue;
                case 1004:
                    result.cancelled = true;
                    return result;
                default:
                    break;
                }
            }
            ++entry.updated;
            row->setKeyEquivalent(*keyEquivalent);
        }
    }

    if (entries.isEmpty()) {
        result.applications = 0;
        return result;
    }

    // Stored rows the backup does not hold, per application, in the order they were read.
    QList<Candidate> candidates;
    QList<std::shared_ptr<KLXShortcutImportItem>> candidateItems;
    for (int index = 0; index < entries.size(); ++index) {
        const Entry &entry = entries.at(index);
        const QString prefix
            = entry.firstItem->localizedName.isEmpty() ? entry.firstItem->domain : entry.firstItem->localizedName;
        // A title counts as missing only if none of the merged domains of this application listed
        // it. Its item starts unticked, so the stored row is kept unless it gets picked.
        for (const auto &row : entry.stored) {
            if (row->title().isEmpty() || entry.backupTitles.contains(row->title()))
                continue;
            auto item = std::make_shared<KLXShortcutImportItem>();
            item->localizedName = KLFormat(QStringLiteral("%@ — %@"), prefix, row->beautifiedTitle());
            item->icon = entry.firstItem->icon;
            item->enabled = true;
            item->checked = false;
            candidates.append({ item, row, index });
            candidateItems.append(item);
        }
    }

    // One set per entry, under the same index. The raw pointers stay valid because entry.stored
    // holds the rows until after the save.
    QList<QSet<const KLXKeyloom *>> removals(entries.size());
    if (!candidates.isEmpty()) {
        // An answer of 1001 exports and then asks again with the same items; 1000 goes on, and any
        // other value cancels. Without a callback the answer is 1000 and, as nothing is ticked,
        // nothing is removed.
        for (;;) {
            const int response = questions.removal ? questions.removal(candidateItems) : 1000;
            if (response == 1001) {
                if (questions.exportCurrent)
                    questions.exportCurrent();
                continue;
            }
            if (response != 1000) {
                result.cancelled = true;
                return result;
            }
            break;
        }
        // The candidates share their item objects with the list given to the question, so ticks
        // set there are visible here.
        for (const Candidate &candidate : candidates) {
            if (candidate.item->checked) {
                removals[candidate.entry].insert(candidate.row.get());
                ++entries[candidate.entry].removed;
            }
        }
    }

    // Lives until the function returns, so it spans the saves of all the applications.
    const KLXPreferencesStore::Batch batch;
    for (int index = 0; index < entries.size(); ++index) {
        Entry &entry = entries[index];
        QList<std::shared_ptr<KLXKeyloom>> rows;
        // Kept stored rows come first, in the order they were read, then the created ones. Stored
        // rows with an empty title are left out.
        for (const auto &row : entry.stored) {
            if (!row->title().isEmpty() && !removals.at(index).contains(row.get()))
                rows.append(row);
        }
        rows.append(entry.created);
        // An application whose save skipped a row is counted like the others and named
        // on the failure line: its other rows were written.
        ++result.applications;
        result.savedDomains.append(domainForApplication(entry.application.get()));
        result.added += entry.added;
        result.updated += entry.updated;
        result.removed += entry.removed;
        if (!KLXKeyloom::saveKeylooms(rows, entry.application.get())) {
            const QString name = entry.application->localizedName();
            result.failedApplications.append(
                name.isEmpty() ? domainForApplication(entry.application.get()) : name);
        }
    }
    return result;
}

// Joins one to three paragraphs. With no application imported, two unavailable and no failure, the
// text is "No shortcuts were imported." followed by the paragraph on the two. The skipped count
// appears only when at least one application was imported.
QString summaryText(quint64 applications, quint64 added, quint64 updated, quint64 skipped, quint64 removed,
    quint64 unavailable, const QStringList &failedApplications)
{
    QStringList lines;
    if (applications > 0) {
        lines.append(KLFormat(
            KLLocalized(QStringLiteral("Shortcuts for %lu applications imported: %lu added, %lu updated, %lu skipped, %lu removed.")),
            applications, added, updated, skipped, removed));
    } else {
        lines.append(KLLocalized(QStringLiteral("No shortcuts were imported.")));
    }
    if (unavailable > 0) {
        lines.append(KLFormat(KLLocalized(QStringLiteral(
                                  "Shortcuts for %lu applications were not imported because those applications are not installed on this Mac.")),
            unavailable));
    }
    if (!failedApplications.isEmpty()) {
        lines.append(KLFormat(KLLocalized(QStringLiteral("Some shortcuts could not be saved for: %@.")),
            failedApplications.join(QStringLiteral(", "))));
    }
    return lines.join(QStringLiteral("\n\n"));
}

} // namespace KLXShortcutBackup
