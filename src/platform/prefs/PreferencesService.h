#pragma once

#include "platform/plist/PropertyList.h"
#include "platform/runtime/Error.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

#include <sys/types.h>

struct stat;

// Per-user preferences, one property-list file per domain under ~/Library/Preferences
// (read from the current HOME at every call):
//   "<domain>"        -> ~/Library/Preferences/<domain>.plist
//   "NSGlobalDomain"  -> ~/Library/Preferences/.GlobalPreferences.plist
//   "<container>/<id>" (an absolute path, as built from copyApplicationMap())
//                     -> <container>/<id>.plist, only inside
//                        ~/Library/Containers/<c>/Data/Library/Preferences/
// Files are read in XML or binary form and written in binary form, atomically, keeping
// every other key. A file that exists but does not hold a readable dictionary is never
// overwritten: writes to it fail. Thread-safe.
class PreferencesService
{
public:
    static inline const QString GlobalDomain = QStringLiteral("NSGlobalDomain");
    static inline const QString ErrorDomain = QStringLiteral("PreferencesService");
    enum ErrorCode { InvalidDomain = 1, UnreadableDomain = 2, WriteFailed = 3, InvalidValue = 4 };
    // Long enough for any bundle identifier, short enough that "<name>.plist" is a legal
    // file name.
    static constexpr qsizetype MaximumDomainLength = 249;

    PreferencesService();
    // The process-wide service; tests replace it with ScopedOverride<PreferencesService>.
    static PreferencesService &shared();
    static std::shared_ptr<PreferencesService> makeDefaultService();

    // The value of key in domain, or null when absent or unreadable.
    PropertyList copyValue(const QString &key, const QString &domain, Error *error = nullptr);
    // Sets key to value in domain; a null value removes the key. True when the file holds
    // the new state afterwards.
    bool setValue(const QString &key, const PropertyList &value, const QString &domain, Error *error = nullptr);
    // Sets key in the domain as setValue does, but only in memory: every reader of this
    // service sees the new state at once, while the file is written by the next
    // writePendingValues(), so changes made close together cost one write. False when
    // the domain is refused or its file unreadable. *changed (when given) tells whether
    // the domain's value for key differs from what it was.
    bool setValueDeferred(const QString &key, const PropertyList &value, const QString &domain, Error *error = nullptr,
        bool *changed = nullptr);
    // Writes the deferred changes of the domain, or of every domain when it is empty.
    // With Synced the files and their folders are synced; without, they are replaced
    // atomically but left to the system's own timing. False when a file could not be
    // written; its changes then stay pending.
    enum class Durability { Synced, Unsynced };
    bool writePendingValues(const QString &domain, Durability durability, Error *error = nullptr);
    bool hasPendingValues(const QString &domain = QString());

    // Every entry of the domain (empty when it has no file); nothing when unreadable.
    std::optional<PropertyList::Dictionary> copyDomain(const QString &domain, Error *error = nullptr);

    // Bundle-identifier-like names only: letters, digits, ".", "-", "_", not starting
    // with ".", at most MaximumDomainLength characters.
    static bool isValidDomainName(const QString &name);
    // The file that holds domain, or an empty string when the domain is refused.
    static QString fileForDomain(const QString &domain);

    // Application identifier -> the preference folders of its sandbox containers, for
    // each container whose "Data/Library/Preferences" folder exists, whether or not it
    // holds "<id>.plist" yet. Read afresh at every call, so a folder made since is seen.
    // Append "/<id>" to a folder's path to get the domain of that copy.
    QMap<QString, QList<QUrl>> copyApplicationMap() const;

    void clearCache();

    // While deferred (counted; nests), writes leave the syncing of their folders to the
    // end of the outermost deferral, which syncs each folder written into once. For
    // callers that save many domains in one go.
    void beginDeferringFolderSyncs();
    void endDeferringFolderSyncs();

private:
    struct Loaded
    {
        enum State { Missing, Readable, Unreadable } state = Missing;
        PropertyList::Dictionary dictionary;
        QString reason;
    };
    // Which file a path named when it was last read or written: device, inode, size and
    // the modification and change times. Every change to a file (a write, a truncation,
    // a new mode, a rename) moves its change time, and a file put in its place is another
    // inode. The kernel (6.13 on, for ext4, XFS, Btrfs and tmpfs) stamps a change that
    // follows a look at these times with a finer time than the look saw, so a rewrite in
    // place right after a read or write is seen too.
    struct FileIdentity
    {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        qint64 modified = 0; // nanoseconds
        qint64 changed = 0;
        bool operator==(const FileIdentity &) const = default;
    };
    // Known by the file's identity, so that a file unchanged since is not read at all;
    // failing that, by its bytes: comparing them is much cheaper than parsing.
    struct CacheEntry
    {
        QByteArray bytes;
        Loaded loaded;
        std::optional<FileIdentity> identity;
    };
    // None for what is no regular file, or a status that could not be had.
    static std::optional<FileIdentity> identityOf(const struct stat &status);

    // The file's state with the deferred changes on top.
    Loaded load(const QString &path);
    // The dictionary of a domain about to change, or none with the error when the domain is
    // invalid or its file does not read. Called with m_mutex held.
    std::optional<PropertyList::Dictionary> loadForChange(const QString &path, const QString &domain, Error *error);
    Loaded loadFile(const QString &path);
    bool write(const QString &path, const PropertyList::Dictionary &dictionary, bool createParent, Error *error,
        Durability durability = Durability::Synced);
    // The dictionary with key set to value (removed for null); false when that changes nothing.
    static bool apply(PropertyList::Dictionary &dictionary, const QString &key, const PropertyList &value);

    QMutex m_mutex;
    QHash<QString, CacheEntry> m_cache;
    int m_deferredSyncs = 0;
    QSet<QString> m_unsyncedFolders;
    // Deferred changes by file: the keys set (null: removed), laid over whatever the file
    // holds when it is read or written, and whether its folder is ours to create.
    struct Pending
    {
        QMap<QString, PropertyList> changes;
        bool createParent = true;
    };
    QHash<QString, Pending> m_pending;
};
