#pragma once

#include "backup/KLXShortcutImportItem.h"
#include "platform/plist/PropertyList.h"
#include "platform/runtime/Error.h"

#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class KLXAplication;
class KLXKeyloom;

// The backup file: one XML property list holding, per domain, the stored
// "NSUserKeyEquivalents" dictionary and the application's display name, under a few
// header values. This class reads, checks, builds and merges backups; the editor shows
// the panels and questions around it.
namespace KLXShortcutBackup {

inline const QString Kind = QStringLiteral("shortcutBackup");
inline const QString KindKey = QStringLiteral("kind");
inline const QString VersionKey = QStringLiteral("version");
inline const QString ShortcutsKey = QStringLiteral("shortcuts");
inline const QString ApplicationNamesKey = QStringLiteral("applicationNames");

// Longest title and key-equivalent string an import takes.
constexpr qsizetype MaximumTitleLength = 4096;
constexpr qsizetype MaximumKeyEquivalentLength = 64;

// The header of a new backup: the document header values, "kind" and "version" 1.
PropertyList::Dictionary rootDictionary(const QDateTime &now);

// How a parsed document reads as a backup.
enum class Check { Backup, NewerVersion, NotCompatible };
Check check(const PropertyList &document);
// What the shell accepts to park: a dictionary of kind "shortcutBackup" whose "version"
// is a number (not a boolean) and whose "shortcuts" is a dictionary.
bool looksLikeBackup(const PropertyList &document);

// The XML form of a backup, written atomically. False with *error set on failure; the
// file at path is then as it was.
bool write(const PropertyList::Dictionary &root, const QString &path, Error *error = nullptr);

// Reads and parses a backup file (size-capped, a regular file only). Null with *error
// set when the file cannot be read or holds no property list.
PropertyList read(const QString &path, Error *error = nullptr);

// The domain of a record: its bundle identifier, "NSGlobalDomain" for none.
QString domainForApplication(const KLXAplication *application);
// The stored dictionary of an application when it has at least one entry.
std::optional<PropertyList::Dictionary> storedKeyEquivalents(const KLXAplication *application);

// Per record in order: the stored dictionary under its domain (a later record of the
// same domain replaces an earlier one); the display names go into *names.
PropertyList::Dictionary entriesForApplications(
    const QList<std::shared_ptr<KLXAplication>> &applications, PropertyList::Dictionary *names);

// Turns a domain into an application record (the editor's rules), or none.
using Resolver = std::function<std::shared_ptr<KLXAplication>(
    const QString &domain, const QString &localizedName, bool includeUnavailable)>;

// The list of the selection sheet: the global domain first, then the installed
// applications, then (after a separator) those that are not installed, each group sorted
// by name. Keys that are not valid domains are left out.
struct SelectionList
{
    QList<std::shared_ptr<KLXShortcutImportItem>> items;
    bool hasUnavailable = false;
};
SelectionList selectionItems(const PropertyList::Dictionary &shortcuts, const PropertyList &applicationNames,
    const Resolver &resolve, const std::function<bool(const QString &domain)> &isInstalled,
    const QString &allApplicationsName, const QIcon &genericIcon);

// The questions a merge asks, and what it reports.
struct ImportQuestions
{
    // The conflict alert: 1000 Overwrite, 1001 Overwrite All, 1002 Skip Item, 1003 Skip
    // All, 1004 Stop.
    std::function<int(const KLXAplication &application, const QString &title, const QString &existing,
        const QString &imported)>
        conflict;
    // The removal dialog over the candidates: 1000 Continue, 1001 Export Backup First…
    // (asked again afterwards), anything else Cancel Import.
    std::function<int(const QList<std::shared_ptr<KLXShortcutImportItem>> &candidates)> removal;
    // "Export Backup First…": a backup of what is stored now.
    std::function<void()> exportCurrent;
};

struct ImportResult
{
    bool cancelled = false; // "Stop" or "Cancel Import": nothing was saved
    quint64 applications = 0;
    quint64 added = 0;
    quint64 updated = 0;
    quint64 skipped = 0;
    quint64 removed = 0;
    quint64 unavailable = 0;
    QStringList failedApplications;
    // The domain of every application whose rows were saved (failed ones included).
    QStringList savedDomains;
};

// Merges the checked, enabled items' entries into fresh rows of the store, asks about
// differences and removals, and saves each application. Entries of domains that resolve
// to one application merge into one set of rows.
ImportResult importShortcuts(const PropertyList::Dictionary &shortcuts,
    const QList<std::shared_ptr<KLXShortcutImportItem>> &items, const Resolver &resolve,
    const ImportQuestions &questions);

// The informative text of the "Import Complete" summary.
QString summaryText(quint64 applications, quint64 added, quint64 updated, quint64 skipped, quint64 removed,
    quint64 unavailable, const QStringList &failedApplications);

} // namespace KLXShortcutBackup
