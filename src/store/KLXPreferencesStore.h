#pragma once

#include "platform/plist/PropertyList.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class DistributedNotificationCenter;
class KLXAplication;
class KLXKeyloom;
class PreferencesService;
class UserDefaults;

// The rows saved under "NSUserKeyEquivalents" in an application's domain
// ("NSGlobalDomain" for the All Applications row, which a null record also stands for).
// A save also writes the copies in the application's sandbox containers, keeps the
// custom-menu application list of "com.apple.universalaccess" up to date, posts
// "com.apple.userkeyequivalentsdidchange" and counts the changes in the program's
// usage counters. Main thread only.
//
// The store works through the services it is given, which must outlive it;
// KLXKeyloom's class methods use one over the program's shared services.
class KLXPreferencesStore
{
public:
    KLXPreferencesStore(
        PreferencesService &preferences, DistributedNotificationCenter &notificationCenter, UserDefaults &userDefaults);

    // A store over the shared preferences service, the default distributed centre and
    // the standard user defaults, as they are installed at the time of the call.
    static KLXPreferencesStore sharedStore();

    // The stored value, of whatever type it is; null when there is none.
    PropertyList userKeyEquivalentsForApplication(const KLXAplication *application) const;
    // One row per entry of the stored dictionary, sorted by title as the Finder sorts.
    // An entry whose value is no string gives a row without key equivalent. When
    // userKeyEquivalents is given it receives the stored value exactly as read.
    QList<std::shared_ptr<KLXKeyloom>> keyloomsWithApplication(
        const KLXAplication *application, PropertyList *userKeyEquivalents = nullptr) const;
    // Writes the rows of the application (rows of another application are passed over)
    // when they differ from what is stored. NO when a row was left out (empty, missing
    // or repeated title) or a write failed; after a failed write nothing is posted or
    // counted, so the caller keeps its edits pending.
    bool saveKeylooms(const QList<std::shared_ptr<const KLXKeyloom>> &keylooms, const KLXAplication *application);
    // The same for the editor's own list, saved as it is.
    bool saveKeyloomList(const QList<std::shared_ptr<KLXKeyloom>> &keylooms, const KLXAplication *application);
    // Adds the names the custom-menu list lacks; writes it only when one was added.
    void registerCustomMenuApplicationDomains(const QStringList &domains);

    // The "usageSessions" count grows once per process; tests start a new "process".
    static void resetUsageSessionForTesting();

    // While a batch is open (an import saving many applications), the changes of every
    // save are counted once, when the outermost batch ends, instead of rewriting the
    // program's settings after each application, and the preferences folders are synced
    // once at the end instead of after each file.
    class Batch
    {
    public:
        Batch();
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;
    };

private:
    // Both lists of rows without a copy: two thousand shared pointers are two thousand
    // atomic counts each way.
    template<typename Row>
    bool saveRows(const QList<std::shared_ptr<Row>> &keylooms, const KLXAplication *application);
    QList<PropertyList> storedCustomMenuList() const;
    bool writeCustomMenuList(const QList<PropertyList> &list);
    void countChanges(qint64 changes);

    PreferencesService &m_preferences;
    DistributedNotificationCenter &m_notificationCenter;
    UserDefaults &m_userDefaults;
};
