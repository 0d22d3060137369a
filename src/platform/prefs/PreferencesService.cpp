/*
 * Reads, changes and stores property lists, one file per domain, below the user's Library folder.
 * A call maps its domain to a path with fileForDomain(), holds m_mutex, and gets the current state
 * from load(), which lays the changes in m_pending over what loadFile() finds. loadFile() answers
 * from m_cache while the file's identity or bytes still match, and write() replaces both the file
 * and its cache entry. Deferred values reach the file through writePendingValues() or a later
 * setValue() on the same path. The mutex is not recursive, so load(), loadForChange(), loadFile()
 * and write() expect it held and never lock it themselves.
 */
#include "platform/prefs/PreferencesService.h"

#include "platform/files/AtomicWrite.h"
#include "platform/files/RegularFile.h"
#include "platform/runtime/SharedService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <sys/stat.h>

namespace {
// Few domains are in use at once; a bound keeps a long session from hoarding memory.
constexpr qsizetype MaximumCachedDomains = 64;

QString homePath()
{
    return QDir::homePath();
}

QString preferencesFolder()
{
    return homePath() + QStringLiteral("/Library/Preferences");
}

bool isValidUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() only returns a lazy object; turning it into a QString runs the decoder, so
    // hasError() means nothing before this line. Being stateless, the decoder also counts a
    // sequence cut off at the end as an error instead of waiting for more bytes.
    const QString decoded = decoder.decode(bytes);
    Q_UNUSED(decoded);
    return !decoder.hasError();
}

void setError(Error *error, PreferencesService::ErrorCode code, const QString &description)
{
    if (error)
        *error = Error::make(PreferencesService::ErrorDomain, code, description);
}

// A container copy: <home>/Library/Containers/<c>/Data/Library/Preferences/<id>.
bool isContainerDomain(const QString &domain)
{
    // A path that cleaning leaves alone has no "..", "." or doubled or trailing slash, so the
    // prefix test below cannot be passed by a path that then climbs out again.
    if (QDir::cleanPath(domain) != domain)
        return false;
    const QString prefix = homePath() + QStringLiteral("/Library/Containers/");
    if (!domain.startsWith(prefix))
        return false;
    // After the prefix, "com.a.b/Data/Library/Preferences/com.a.c" splits into exactly five parts.
    // The first and last need only be valid names; they may differ.
    const QStringList parts = domain.mid(prefix.size()).split(QLatin1Char('/'));
    return parts.size() == 5 && PreferencesService::isValidDomainName(parts[0]) && parts[1] == QLatin1String("Data")
        && parts[2] == QLatin1String("Library") && parts[3] == QLatin1String("Preferences")
        && PreferencesService::isValidDomainName(parts[4]);
}
} // namespace

PreferencesService::PreferencesService() = default;

std::optional<PreferencesService::FileIdentity> PreferencesService::identityOf(const struct stat &status)
{
    // Without an identity a cache entry is never matched by status alone, only by comparing bytes.
    if (status.st_ino == 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    // Seconds and nanoseconds become one number to compare: 2 s and 5 ns give 2000000005.
    const auto nanoseconds = [](const struct timespec &t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return FileIdentity { status.st_dev, status.st_ino, status.st_size, nanoseconds(status.st_mtim),
        nanoseconds(status.st_ctim) };
}

PreferencesService &PreferencesService::shared()
{
    return SharedService<PreferencesService>::get();
}

std::shared_ptr<PreferencesService> PreferencesService::makeDefaultService()
{
    return std::make_shared<PreferencesService>();
}

// With no slash allowed and no leading dot, a name can neither leave the preferences folder nor
// name a hidden file such as the global one. At the limit, 249 characters and the 6 of ".plist"
// make 255.
bool PreferencesService::isValidDomainName(const QString &name)
{
    if (name.isEmpty() || name.size() > MaximumDomainLength || name.front() == QLatin1Char('.'))
        return false;
    return std::all_of(name.cbegin(), name.cend(), [](QChar c) {
        // Explicit ASCII ranges, since QChar's own letter and digit tests would also admit other
        // scripts.
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '-'
            || u == '_';
    });
}

QString PreferencesService::fileForDomain(const QString &domain)
{
    // Must come before the name check: the global domain's name is itself a valid name and would
    // otherwise map to an ordinary file.
    if (domain == GlobalDomain)
        return preferencesFolder() + QStringLiteral("/.GlobalPreferences.plist");
    if (domain.startsWith(QLatin1Char('/')))
        return isContainerDomain(domain) ? domain + QStringLiteral(".plist") : QString();
    if (!isValidDomainName(domain))
        return {};
    return preferencesFolder() + QLatin1Char('/') + domain + QStringLiteral(".plist");
}

PreferencesService::Loaded PreferencesService::load(const QString &path)
{
    Loaded result = loadFile(path);
    const auto pending = m_pending.constFind(path);
    // An unreadable file stays unreadable even with changes pending, so that they cannot hide its
    // state and lead to it being overwritten.
    if (pending == m_pending.cend() || result.state == Loaded::Unreadable)
        return result;
    // A missing file with pending changes counts as readable: the changes are laid over an empty
    // dictionary. A pending null removes its key.
    result.state = Loaded::Readable;
    for (auto it = pending->changes.cbegin(); it != pending->changes.cend(); ++it)
        apply(result.dictionary, it.key(), it.value());
    return result;
}

// Tries the cheapest answer first: a matching status, then matching bytes, then a full parse. A
// file that does not exist gives the default state, Missing, which callers treat as an empty
// domain and not as an error.
PreferencesService::Loaded PreferencesService::loadFile(const QString &path)
{
    Loaded result;
    // Changes the captured result as well as returning a copy; the calls after parsing ignore the
    // copy and rely on that change.
    const auto unreadable = [&result, &path](const QString &why) {
        result.state = Loaded::Unreadable;
        result.reason = path + QStringLiteral(": ") + why;
        return result;
    };
    const auto cached = m_cache.find(path);
    // The entry must have an identity, or two absent ones would compare equal and a stale entry
    // would pass as current.
    if (cached != m_cache.end() && cached->identity) {
        struct stat status;
        if (::stat(QFile::encodeName(path).constData(), &status) == 0 && identityOf(status) == cached->identity)
            return cached->loaded;
    }
    // A FIFO or device put in the file's place is refused, never waited on.
    Error readError;
    struct stat opened;
    struct stat read;
    const std::optional<QByteArray> readBytes
        = readRegularFile(path, PropertyList::MaximumInputSize, &readError, 0, &read, &opened);
    if (!readBytes) {
        // Only a file that is not there counts as missing; any other read error makes the domain
        // unreadable and so blocks writes to it. The old entry goes, as it describes a file that
        // has gone.
        if (readError.code == ENOENT) {
            m_cache.remove(path);
            return result;
        }
        return unreadable(readError.description);
    }
    const QByteArray &bytes = *readBytes;
    // A file that changed while it was read may not hold what its identity says.
    std::optional<FileIdentity> identity = identityOf(read);
    // The content is still used and cached, but without an identity the next call reads the file
    // again.
    if (identity != identityOf(opened))
        identity.reset();
    // A file touched or replaced with the same content only gets its new identity. A cached
    // unreadable result is reused too, so a broken file is not parsed again until its bytes
    // change.
    if (cached != m_cache.end() && cached->bytes == bytes) {
        cached->identity = identity;
        return cached->loaded;
    }

    QString parseError;
    PropertyList::Format format = PropertyList::Format::Binary;
    const PropertyList root = PropertyList::parse(bytes, &parseError, &format);
    // Only XML is checked, since a binary list is not UTF-8 text as a whole. A null root skips
    // this branch so that the parse error is reported below.
    if (!root.isNull() && format == PropertyList::Format::Xml && !isValidUtf8(bytes)) {
        // The reader would have replaced the bad bytes; writing that back would alter
        // keys and values nobody asked to change.
        unreadable(QStringLiteral("is not valid UTF-8"));
    } else if (const PropertyList::Dictionary *dictionary = root.asDictionary()) {
        result.state = Loaded::Readable;
        result.dictionary = *dictionary;
    } else {
        unreadable(root.isNull() ? QStringLiteral("does not parse: ") + parseError
                                 : QStringLiteral("does not hold a dictionary"));
    }
    // Emptying the cache loses no data, as deferred changes live in m_pending; it costs one read
    // and parse per domain used again. It also invalidates the iterator found above, which must
    // not be used from here on.
    if (m_cache.size() >= MaximumCachedDomains)
        m_cache.clear();
    m_cache.insert(path, CacheEntry { bytes, result, identity });
    return result;
}

bool PreferencesService::write(const QString &path, const PropertyList::Dictionary &dictionary, bool createParent,
    Error *error, Durability durability)
{
    const QByteArray bytes = PropertyList(dictionary).serialize(PropertyList::Format::Binary);
    // No bytes means the dictionary could not be serialized; the file and the cache are left as
    // they were.
    if (bytes.isEmpty()) {
        setError(error, InvalidValue, QStringLiteral("the values for %1 cannot be stored").arg(path));
        return false;
    }
    const QString folder = QFileInfo(path).absolutePath();
    // Preferences are the user's business only; a file that exists keeps its mode.
    Error written;
    AtomicWriteOptions options { 0600, true };
    const bool synced = durability == Durability::Synced;
    options.syncFile = synced;
    // During a deferral the file itself is still synced here; only its folder waits for
    // endDeferringFolderSyncs().
    options.syncFolder = synced && m_deferredSyncs == 0;
    // Written often: the caller need not wait while the replaced file is freed.
    options.freeReplacedInBackground = true;
    struct stat status;
    // The folder nearly always exists: it is made only when a write fails, and the write
    // tried again once it is there.
    bool wrote = writeFileAtomically(path, bytes, &written, options, &status);
    if (!wrote && createParent) {
        if (!QDir().mkpath(folder)) {
            setError(error, WriteFailed, QStringLiteral("cannot create %1").arg(folder));
            return false;
        }
        // Only a missing folder is worth a second try. After any other failure the first error
        // stands and is reported below.
        if (written.code == ENOENT)
            wrote = writeFileAtomically(path, bytes, &written, options, &status);
    }
    if (!wrote) {
        setError(error, WriteFailed, QStringLiteral("cannot write %1: %2").arg(path, written.description));
        return false;
    }
    // Recorded only once the write has succeeded. Unsynced writes never add their folder, so the
    // end of a deferral does not sync it on their account.
    if (synced && !options.syncFolder)
        m_unsyncedFolders.insert(folder);
    if (m_cache.size() >= MaximumCachedDomains)
        m_cache.clear();
    // What was written is what the file holds until its identity changes: the next
    // read is a look at its status.
    m_cache.insert(path, CacheEntry { bytes, Loaded { Loaded::Readable, dictionary, QString() }, identityOf(status) });
    return true;
}

std::optional<PropertyList::Dictionary> PreferencesService::copyDomain(const QString &domain, Error *error)
{
    const QString path = fileForDomain(domain);
    if (path.isEmpty()) {
        setError(error, InvalidDomain, QStringLiteral("invalid preferences domain \"%1\"").arg(domain));
        return std::nullopt;
    }
    QMutexLocker lock(&m_mutex);
    const Loaded loaded = load(path);
    if (loaded.state == Loaded::Unreadable) {
        setError(error, UnreadableDomain, loaded.reason);
        return std::nullopt;
    }
    return loaded.dictionary;
}

// Takes no lock, because copyDomain() does and a second one would deadlock. An absent key and a
// failure both give null; only the error tells them apart.
PropertyList PreferencesService::copyValue(const QString &key, const QString &domain, Error *error)
{
    const std::optional<PropertyList::Dictionary> dictionary = copyDomain(domain, error);
    if (!dictionary)
        return {};
    return dictionary->value(key);
}

std::optional<PropertyList::Dictionary> PreferencesService::loadForChange(
    const QString &path, const QString &domain, Error *error)
{
    if (path.isEmpty()) {
        setError(error, InvalidDomain, QStringLiteral("invalid preferences domain \"%1\"").arg(domain));
        return std::nullopt;
    }
    const Loaded loaded = load(path);
    if (loaded.state == Loaded::Unreadable) {
        setError(error, UnreadableDomain, loaded.reason + QStringLiteral("; left unchanged"));
        return std::nullopt;
    }
    return loaded.dictionary;
}

// The result tells whether anything changed: removing an absent key or setting an equal value
// gives false. The setters use it to skip needless work, while load() ignores it.
bool PreferencesService::apply(PropertyList::Dictionary &dictionary, const QString &key, const PropertyList &value)
{
    if (value.isNull())
        return dictionary.remove(key) > 0;
    const auto it = dictionary.constFind(key);
    if (it != dictionary.cend() && *it == value)
        return false;
    dictionary.insert(key, value);
    return true;
}

bool PreferencesService::setValue(const QString &key, const PropertyList &value, const QString &domain, Error *error)
{
    const QString path = fileForDomain(domain);
    // Held from the load to the write, so that two threads setting different keys cannot each
    // write back a dictionary lacking the other's change.
    QMutexLocker lock(&m_mutex);
    std::optional<PropertyList::Dictionary> loaded = loadForChange(path, domain, error);
    if (!loaded)
        return false;
    PropertyList::Dictionary &dictionary = *loaded;
    const bool pending = m_pending.contains(path);
    // The loaded state includes deferred changes the file lacks. After setValueDeferred() sets a
    // key to 1, setValue() with 1 changes nothing in memory but must still write.
    if (!apply(dictionary, key, value) && !pending)
        return true;
    // Container folders belong to their applications; only the user's own folder is made.
    if (!write(path, dictionary, !domain.startsWith(QLatin1Char('/')), error))
        return false;
    // Deferred changes went out with this write.
    m_pending.remove(path);
    return true;
}

bool PreferencesService::setValueDeferred(
    const QString &key, const PropertyList &value, const QString &domain, Error *error, bool *changed)
{
    if (changed)
        *changed = false;
    const QString path = fileForDomain(domain);
    QMutexLocker lock(&m_mutex);
    std::optional<PropertyList::Dictionary> loaded = loadForChange(path, domain, error);
    if (!loaded)
        return false;
    PropertyList::Dictionary &dictionary = *loaded;
    // Compared with the state including earlier deferred changes, so repeating a deferred value
    // reports no change.
    if (!apply(dictionary, key, value))
        return true;
    if (changed)
        *changed = true;
    Pending &pending = m_pending[path];
    // A later value for the same key replaces the earlier one: setting 1 and then 2 leaves just 2
    // to write. A null is kept as an entry, since it stands for a removal still to be done.
    pending.changes.insert(key, value);
    pending.createParent = !domain.startsWith(QLatin1Char('/'));
    return true;
}

bool PreferencesService::writePendingValues(const QString &domain, Durability durability, Error *error)
{
    QMutexLocker lock(&m_mutex);
    QStringList paths;
    if (domain.isEmpty()) {
        // A copy of the keys, as the loop removes entries from m_pending while going through them.
        paths = m_pending.keys();
    } else {
        const QString path = fileForDomain(domain);
        // With nothing pending for the domain the list stays empty and the call succeeds without
        // writing.
        if (m_pending.contains(path))
            paths.append(path);
    }
    bool written = true;
    for (const QString &path : std::as_const(paths)) {
        // The file is looked at again here, so keys that others changed in it since the deferral
        // are kept. A failure does not stop the loop; the remaining files are still written, and
        // error holds the last failure.
        const Loaded loaded = load(path);
        if (loaded.state == Loaded::Unreadable) {
            setError(error, UnreadableDomain, loaded.reason + QStringLiteral("; left unchanged"));
            written = false;
        } else if (write(path, loaded.dictionary, m_pending.value(path).createParent, error, durability)) {
            m_pending.remove(path);
        } else {
            written = false;
        }
    }
    return written;
}

bool PreferencesService::hasPendingValues(const QString &domain)
{
    QMutexLocker lock(&m_mutex);
    return domain.isEmpty() ? !m_pending.isEmpty() : m_pending.contains(fileForDomain(domain));
}

// Needs no lock, as it uses only the file system and no members. Each list holds one folder, since
// an identifier is a directory name and occurs once.
QMap<QString, QList<QUrl>> PreferencesService::copyApplicationMap() const
{
    QMap<QString, QList<QUrl>> map;
    const QDir containers(homePath() + QStringLiteral("/Library/Containers"));
    const QStringList names = containers.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QString &identifier : names) {
        if (!isValidDomainName(identifier))
            continue;
        // An application that has never saved its settings has the folder but no file
        // yet; its copy is created there. Without the folder there is nothing to write to.
        const QString folder = containers.filePath(identifier) + QStringLiteral("/Data/Library/Preferences");
        if (QFileInfo(folder).isDir())
            map[identifier].append(QUrl::fromLocalFile(folder));
    }
    return map;
}

void PreferencesService::clearCache()
{
    QMutexLocker lock(&m_mutex);
    // Deferred changes and folders waiting for a sync are kept; only the next reads cost more.
    m_cache.clear();
}

void PreferencesService::beginDeferringFolderSyncs()
{
    QMutexLocker lock(&m_mutex);
    ++m_deferredSyncs;
}

void PreferencesService::endDeferringFolderSyncs()
{
    QSet<QString> folders;
    {
        QMutexLocker lock(&m_mutex);
        // An end without a begin does nothing and keeps the count from going below zero. With two
        // begins, the first end lowers it from 2 to 1 and returns; the second reaches 0 and goes
        // on to sync.
        if (m_deferredSyncs == 0 || --m_deferredSyncs > 0)
            return;
        // Taking the set leaves the member empty for the next deferral and lets the slow syncs run
        // without the lock, so other callers need not wait for the disk.
        folders.swap(m_unsyncedFolders);
    }
    for (const QString &folder : std::as_const(folders))
        syncFolder(folder);
}
