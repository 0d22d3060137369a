#include "store/KLXPreferencesStore.h"

#include "store/KLXAplication.h"
#include "store/KLXKeyloom.h"
#include "store/KLXTitleCollator.h"

#include "platform/log/SystemLog.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/prefs/PreferencesService.h"
#include "platform/prefs/UserDefaults.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

namespace {

// Set by the first count that reaches the settings, so the sessions counter rises once however
// many saves follow.
std::atomic<bool> usageSessionCounted { false };
// Batches are opened and closed on the main thread only.
int batchDepth = 0;
qint64 batchedChanges = 0;

QString domainOf(const KLXAplication *application)
{
    if (!application || application->bundleIdentifier().isNull())
        return PreferencesService::GlobalDomain;
    return application->bundleIdentifier();
}

// An entry that is no string yields an empty optional, which equals no name, so such values in the
// list are passed over rather than matched.
bool listHolds(const QList<PropertyList> &list, const QString &name)
{
    return std::any_of(list.cbegin(), list.cend(), [&name](const PropertyList &v) { return v.asString() == name; });
}

// The titles being saved were mostly read from the stored dictionary and share its
// keys' text: those compare equal without looking at the characters.
int compareKeys(const QString &a, const QString &b)
{
    if (a.constData() == b.constData() && a.size() == b.size())
        return 0;
    // Must give the same order as the dictionary's own keys, since saveKeylooms walks two
    // dictionaries in step by it.
    return QString::compare(a, b);
}

bool sameString(const PropertyList &a, const PropertyList &b)
{
    // In place: two thousand copies of a shared text are two thousand atomic counts.
    const QString *sa = a.stringValue();
    const QString *sb = b.stringValue();
    return sa && sb && *sa == *sb;
}

} // namespace

KLXPreferencesStore::KLXPreferencesStore(
    PreferencesService &preferences, DistributedNotificationCenter &notificationCenter, UserDefaults &userDefaults)
    : m_preferences(preferences)
    , m_notificationCenter(notificationCenter)
    , m_userDefaults(userDefaults)
{ }

KLXPreferencesStore KLXPreferencesStore::sharedStore()
{
    return KLXPreferencesStore(PreferencesService::shared(), DistributedNotificationCenter::defaultCenter(),
        UserDefaults::standardUserDefaults());
}

PropertyList KLXPreferencesStore::userKeyEquivalentsForApplication(const KLXAplication *application) const
{
    return m_preferences.copyValue(KLXKeyloom::UserKeyEquivalentsKey, domainOf(application));
}

QList<std::shared_ptr<KLXKeyloom>> KLXPreferencesStore::keyloomsWithApplication(
    const KLXAplication *application, PropertyList *userKeyEquivalents) const
{
    const PropertyList stored = userKeyEquivalentsForApplication(application);
    // Handed over before the type check, so the caller gets the value even when it is no
    // dictionary and no rows come back.
    if (userKeyEquivalents)
        *userKeyEquivalents = stored;
    const PropertyList::Dictionary *dictionary = stored.asDictionary();
    if (!dictionary)
        return {};

    const QString bundleIdentifier = application ? application->bundleIdentifier() : QString();
    // Finder order: case-blind, numbers by value. The keys share one buffer; titles that
    // collate equal fall back to plain comparison, so the order never depends on the
    // order they were read in.
    struct Entry
    {
        // An offset, not a pointer: the shared buffer may move while later sort keys are appended.
        // Its address is taken only after the last one.
        size_t keyOffset;
        size_t keyLength;
        std::shared_ptr<KLXKeyloom> row;
    };
    std::vector<Entry> entries;
    entries.reserve(dictionary->size());
    std::vector<char> keys;
    keys.reserve(size_t(dictionary->size()) * 48);
    for (auto it = dictionary->cbegin(); it != dictionary->cend(); ++it) {
        const size_t offset = keys.size();
        const auto length = size_t(KLXTitleCollator::appendSortKey(it.key(), keys));
        entries.push_back(Entry { offset, length,
            std::make_shared<KLXKeyloom>(bundleIdentifier, it.key(), it.value().asString().value_or(QString())) });
    }
    const char *keyBytes = keys.data();
    std::sort(entries.begin(), entries.end(), [keyBytes](const Entry &a, const Entry &b) {
        const int order
            = std::memcmp(keyBytes + a.keyOffset, keyBytes + b.keyOffset, std::min(a.keyLength, b.keyLength));
        if (order != 0)
            return order < 0;
        // With a shared prefix the shorter key sorts first: a 3-byte key comes before a 5-byte key
        // that starts with the same 3 bytes.
        if (a.keyLength != b.keyLength)
            return a.keyLength < b.keyLength;
        return a.row->title() < b.row->title();
    });
    QList<std::shared_ptr<KLXKeyloom>> rows;
    rows.reserve(qsizetype(entries.size()));
    for (Entry &entry : entries)
        rows.append(std::move(entry.row));
    return rows;
}

bool KLXPreferencesStore::saveKeylooms(
    const QList<std::shared_ptr<const KLXKeyloom>> &keylooms, const KLXAplication *application)
{
    return saveRows(keylooms, application);
}

bool KLXPreferencesStore::saveKeyloomList(
    const QList<std::shared_ptr<KLXKeyloom>> &keylooms, const KLXAplication *application)
{
    return saveRows(keylooms, application);
}

template<typename Row>
bool KLXPreferencesStore::saveRows(const QList<std::shared_ptr<Row>> &keylooms, const KLXAplication *application)
{
    const QString identifier = application ? application->bundleIdentifier() : QString();
    const QString domain = domainOf(application);

    const QString &key = KLXKeyloom::UserKeyEquivalentsKey;
    const PropertyList storedValue = m_preferences.copyValue(key, domain);
    const PropertyList::Dictionary old
        = storedValue.asDictionary() ? *storedValue.asDictionary() : PropertyList::Dictionary();

    // Built as a standard map, whose hinted insert checks the neighbourhood itself and
    // leaves a title already there alone: one pair of comparisons per row. Rows come in
    // Finder order, which mostly agrees with the dictionary's, so the place after the
    // previous row is mostly right.
    std::map<QString, PropertyList> built;
    bool ok = true;
    auto previous = built.end();
    for (const std::shared_ptr<Row> &row : keylooms) {
        if (!row)
            continue;
        if (!identifier.isNull() && (row->bundleIdentifier().isNull() || row->bundleIdentifier() != identifier))
            continue;
        const QString &title = row->title();
        if (title.isEmpty()) {
            ok = false;
            continue;
        }
        // The first row of a title wins.
        const size_t count = built.size();
        const auto slot = built.try_emplace(previous == built.end() ? built.end() : std::next(previous), title,
            PropertyList(row->keyEquivalent().isNull() ? QString() : row->keyEquivalent()));
        if (built.size() == count) {
            ok = false;
            continue;
        }
        previous = slot;
    }
    const PropertyList::Dictionary updated(std::move(built));

    // Both dictionaries are ordered by key: one pass finds the entries that differ.
    // A change counts when the new dictionary holds a value the old one lacks.
    bool changed = false;
    qint64 changes = 0;
    auto o = old.cbegin();
    auto n = updated.cbegin();
    while (o != old.cend() || n != updated.cend()) {
        const int order = o == old.cend() ? 1 : n == updated.cend() ? -1 : compareKeys(o.key(), n.key());
        if (order < 0) {
            changed = true; // removed
            ++o;
        } else if (order > 0) {
            ++changes; // added
            ++n;
        } else {
            if (!sameString(o.value(), n.value()))
                ++changes;
            ++o;
            ++n;
        }
    }
    if (!changed && changes == 0)
        return ok;

    const PropertyList value(updated);
    bool written = true;
    const auto write = [this, &key, &value, &written](const QString &target) {
        Error error;
        if (m_preferences.setValue(key, value, target, &error))
            return true;
        SystemLog::write(
            QStringLiteral("Could not write the key equivalents of %1: %2").arg(target, error.description));
        written = false;
        return false;
    };

    if (!identifier.isNull()) {
        const QMap<QString, QList<QUrl>> map = m_preferences.copyApplicationMap();
        for (const QUrl &url : map.value(identifier)) {
            if (url.isLocalFile())
                write(url.toLocalFile() + QLatin1Char('/') + identifier);
        }
    }
    // The list follows the domain: it is only touched once the domain holds the rows.
    if (write(domain)) {
        const QString name = identifier.isNull() ? PreferencesService::GlobalDomain : identifier;
        QList<PropertyList> list = storedCustomMenuList();
        if (!updated.isEmpty() && !listHolds(list, name)) {
            list.append(PropertyList(name));
            written = writeCustomMenuList(list) && written;
        } else if (updated.isEmpty() && listHolds(list, name)) {
            list.removeIf([&name](const PropertyList &v) { return v.asString() == name; });
            written = writeCustomMenuList(list) && written;
        }
    }
    // Telling other applications about a state that is not on disk would mislead them,
    // and the caller must keep its edits pending.
    if (!written)
        return false;

    m_notificationCenter.postNotificationName(KLXKeyloom::DidChangeNotificationName,
        PropertyList::Dictionary { { identifier.isNull() ? PreferencesService::GlobalDomain : identifier, value } });

    if (ok && changes > 0)
        countChanges(changes);
    return ok;
}

void KLXPreferencesStore::countChanges(qint64 changes)
{
    // Saves of 2 and 5 changes inside one batch leave 7 here, and the counters are then rewritten
    // once.
    if (batchDepth > 0) {
        batchedChanges += changes;
        return;
    }
    m_userDefaults.setInteger(
        m_userDefaults.integerForKey(KLXKeyloom::UsageOperationsKey) + changes, KLXKeyloom::UsageOperationsKey);
    if (!usageSessionCounted.exchange(true))
        m_userDefaults.setInteger(
            m_userDefaults.integerForKey(KLXKeyloom::UsageSessionsKey) + 1, KLXKeyloom::UsageSessionsKey);
}

QList<PropertyList> KLXPreferencesStore::storedCustomMenuList() const
{
    const PropertyList stored
        = m_preferences.copyValue(KLXKeyloom::CustomMenuApplicationsKey, KLXKeyloom::CustomMenuDomain);
    if (const PropertyList::Array *array = stored.asArray())
        return *array;
    return {};
}

bool KLXPreferencesStore::writeCustomMenuList(const QList<PropertyList> &list)
{
    Error error;
    if (m_preferences.setValue(
            KLXKeyloom::CustomMenuApplicationsKey, PropertyList(list), KLXKeyloom::CustomMenuDomain, &error))
        return true;
    SystemLog::write(QStringLiteral("Could not update the custom menu application list: %1").arg(error.description));
    return false;
}

void KLXPreferencesStore::registerCustomMenuApplicationDomains(const QStringList &domains)
{
    QList<PropertyList> list = storedCustomMenuList();
    bool added = false;
    for (const QString &name : domains) {
        // Tests the growing list, so a name repeated in domains is appended once.
        if (!listHolds(list, name)) {
            list.append(PropertyList(name));
            added = true;
        }
    }
    if (added)
        writeCustomMenuList(list);
}

KLXPreferencesStore::Batch::Batch()
{
    ++batchDepth;
    PreferencesService::shared().beginDeferringFolderSyncs();
}

KLXPreferencesStore::Batch::~Batch()
{
    PreferencesService::shared().endDeferringFolderSyncs();
    // Lowered before counting: with the depth still above 0, countChanges would put the total back
    // into batchedChanges instead of writing it. Inner batches return here and leave the sum to
    // the outermost one.
    if (--batchDepth > 0)
        return;
    const qint64 changes = std::exchange(batchedChanges, 0);
    if (changes > 0)
        sharedStore().countChanges(changes);
}

void KLXPreferencesStore::resetUsageSessionForTesting()
{
    usageSessionCounted = false;
}
