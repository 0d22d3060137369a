/*
 * Builds, writes and reads the list of what signed code consists of. A scan walks the bundle
 * folder through open descriptors and records a SHA-512 hash and executable flag for a regular
 * file, or the target for a symbolic link; other special files stop it. Folders get no entry of
 * their own, so an empty one leaves no trace. The list travels as a binary property list, and
 * parsing applies the path and link rules to it again. A manifest for a single file carries one
 * hash and a length instead of a list.
 */
#include "platform/codesign/CodeManifest.h"

#include "platform/runtime/UniqueFd.h"

#include "platform/crypto/Sha512.h"
#include "platform/plist/PropertyList.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace codesign {

namespace {

const QString VersionKey = QStringLiteral("Version");
const QString FormatKey = QStringLiteral("Format");
const QString IdentifierKey = QStringLiteral("Identifier");
const QString RequirementKey = QStringLiteral("Requirement");
const QString MainExecutableKey = QStringLiteral("MainExecutable");
const QString FilesKey = QStringLiteral("Files");
const QString PathKey = QStringLiteral("Path");
const QString TypeKey = QStringLiteral("Type");
const QString HashKey = QStringLiteral("Hash");
const QString ExecutableKey = QStringLiteral("Executable");
const QString TargetKey = QStringLiteral("Target");
const QString LengthKey = QStringLiteral("Length");
// "bundle" and "file" are also the values of the Format key, so "file" names both a manifest
// format and an entry type.
const QString BundleEntryType = QStringLiteral("bundle");
const QString FileEntryType = QStringLiteral("file");
const QString SymlinkEntryType = QStringLiteral("symlink");

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// closedir also closes the descriptor under the stream, so nothing else may close it.
struct DirCloser
{
    void operator()(DIR *dir) const { ::closedir(dir); }
};

// Hashes from the descriptor's current position to the end in pieces of 64 KiB, so memory use does
// not grow with the file. *hash is set only on success.
bool hashDescriptor(int fd, QByteArray *hash)
{
    Sha512 sha;
    std::unique_ptr<char[]> buffer(new char[1 << 16]);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), 1 << 16);
        if (n < 0) {
            // A read interrupted by a signal has delivered no data, so repeating it loses and
            // doubles nothing.
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        sha.update(buffer.get(), std::size_t(n));
    }
    const Sha512::Digest digest = sha.finish();
    *hash = QByteArray(reinterpret_cast<const char *>(digest.data()), int(digest.size()));
    return true;
}

// Holds what stays the same through the recursion: the list being filled, which must not be null,
// and the optional text for a refusal.
struct Scanner
{
    QList<CodeManifest::Entry> *entries;
    QString *detail;

    OSStatus refuse(OSStatus status, const QString &what)
    {
        if (detail)
            *detail = what;
        return status;
    }

    // dirFd stays the caller's to close. prefix is the folder's path from the bundle root and is
    // empty for the root itself, so "a.txt" in "Contents" becomes "Contents/a.txt". The first
    // refusal ends the whole walk, with the entries found so far left in the list.
    OSStatus walk(int dirFd, const QString &prefix, int depth)
    {
        if (depth > CodeManifest::MaximumDepth)
            return refuse(errSecCSBadResource, QStringLiteral("folders nested too deeply: %1").arg(prefix));
        // The stream needs a descriptor of its own: closedir would otherwise close dirFd, which
        // the calls below still use.
        UniqueFd ownFd(::dup(dirFd));
        if (!ownFd.valid())
            return refuse(errSecCSBadResource, QStringLiteral("cannot read folder: %1").arg(prefix));
        // The folder stream owns the descriptor once it is made.
        std::unique_ptr<DIR, DirCloser> dir(::fdopendir(ownFd.get()));
        if (!dir)
            return refuse(errSecCSBadResource, QStringLiteral("cannot read folder: %1").arg(prefix));
        // Given up only once the stream exists: after a failed fdopendir ownFd still closes the
        // descriptor, and after success it is not closed twice.
        ownFd.release();
        QList<QByteArray> names;
        errno = 0;
        while (const dirent *item = ::readdir(dir.get())) {
            const QByteArray name(item->d_name);
            if (name != "." && name != "..")
                names.append(name);
        }
        // readdir returns names in an order that depends on the file system; sorting makes scans
        // of equal trees give equal lists. The order holds per folder, not over whole paths: the
        // contents of folder "a" come before "a.txt", although '.' sorts before '/'.
        std::sort(names.begin(), names.end());
        for (const QByteArray &rawName : names) {
            const QString name = QString::fromUtf8(rawName);
            const QString path = prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name;
            // fromUtf8 puts a replacement character where bytes are invalid, so different bad
            // names could become the same text. Converting back reveals the change; a name that
            // really contains that character is refused as well.
            if (name.toUtf8() != rawName || name.contains(QChar::ReplacementCharacter))
                return refuse(errSecCSBadResource, QStringLiteral("file name is not UTF-8 in %1").arg(prefix));
            if (path.size() > CodeManifest::MaximumPathLength)
                return refuse(errSecCSBadResource, QStringLiteral("path too long: %1").arg(path));
            // Compared as a whole path from the root, so an item of the same name in a deeper
            // folder is still listed. parseEntry refuses a manifest that lists this path.
            if (path == CodeManifest::SignaturePath)
                continue;
            struct stat st
            {
            };
            if (::fstatat(dirFd, rawName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return refuse(errSecCSBadResource, QStringLiteral("file missing: %1").arg(path));
            // Tested before the item is handled, so the list never exceeds the limit that parse
            // accepts. With a full list, even a further folder is refused.
            if (entries->size() >= CodeManifest::MaximumEntries)
                return refuse(errSecCSTooBig, QStringLiteral("too many files"));
            if (S_ISDIR(st.st_mode)) {
                // Opened relative to dirFd and without following links: if the folder was swapped
                // for a link after fstatat, the open fails instead of leading elsewhere.
                UniqueFd child(::openat(dirFd, rawName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (child.get() < 0)
                    return refuse(errSecCSBadResource, QStringLiteral("cannot read folder: %1").arg(path));
                const OSStatus status = walk(child.get(), path, depth + 1);
                if (status != errSecSuccess)
                    return status;
            } else if (S_ISLNK(st.st_mode)) {
                QByteArray target(4096, '\0');
                const ssize_t n = ::readlinkat(dirFd, rawName.constData(), target.data(), std::size_t(target.size()));
                // readlinkat cuts a long target without reporting it, so a completely filled
                // buffer may hold only part of one. The longest target taken is therefore 4095
                // bytes.
                if (n <= 0 || n >= target.size())
                    return refuse(errSecCSBadResource, QStringLiteral("unreadable link: %1").arg(path));
                target.truncate(int(n));
                const QString text = QString::fromUtf8(target);
                if (text.toUtf8() != target || !CodeManifest::symlinkStaysInside(path, text))
                    return refuse(
                        errSecCSInvalidSymlink, QStringLiteral("link points outside the bundle: %1").arg(path));
                CodeManifest::Entry entry;
                entry.path = path;
                entry.kind = CodeManifest::Entry::Kind::Symlink;
                entry.target = text;
                entries->append(entry);
            } else if (S_ISREG(st.st_mode)) {
                // O_NONBLOCK keeps the open from hanging if a pipe has taken the file's place. The
                // fstat below then examines what was really opened, so the type, the mode and the
                // hash all come from one descriptor.
                UniqueFd file(::openat(dirFd, rawName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
                struct stat opened
                {
                };
                if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
                    return refuse(errSecCSBadResource, QStringLiteral("unreadable file: %1").arg(path));
                CodeManifest::Entry entry;
                entry.path = path;
                // One execute bit for owner, group or others is enough: 0644 gives false, 0755 and
                // 0100 give true.
                entry.executable = (opened.st_mode & 0111) != 0;
                if (!hashDescriptor(file.get(), &entry.hash))
                    return refuse(errSecCSBadResource, QStringLiteral("unreadable file: %1").arg(path));
                entries->append(entry);
            } else {
                return refuse(errSecCSBadResource, QStringLiteral("special file: %1").arg(path));
            }
        }
        return errSecSuccess;
    }
};

// Checks the path before the type, since the link rule builds on it and later messages quote it.
// An entry with a missing or unknown type is refused, not skipped.
std::optional<CodeManifest::Entry> parseEntry(const PropertyList &plist, QString *error)
{
    CodeManifest::Entry entry;
    const auto path = plist.value(PathKey).asString();
    if (!path || !CodeManifest::isSafeRelativePath(*path) || path->size() > CodeManifest::MaximumPathLength) {
        fail(error, QStringLiteral("unsafe path in manifest"));
        return std::nullopt;
    }
    entry.path = *path;
    if (entry.path == CodeManifest::SignaturePath) {
        fail(error, QStringLiteral("manifest seals its own signature"));
        return std::nullopt;
    }
    const auto type = plist.value(TypeKey).asString();
    if (type == FileEntryType) {
        const auto hash = plist.value(HashKey).asData();
        const auto executable = plist.value(ExecutableKey).asBoolean();
        if (!hash || hash->size() != 64 || !executable) {
            fail(error, QStringLiteral("bad file entry: %1").arg(entry.path));
            return std::nullopt;
        }
        entry.hash = *hash;
        entry.executable = *executable;
    } else if (type == SymlinkEntryType) {
        const auto target = plist.value(TargetKey).asString();
        if (!target || !CodeManifest::symlinkStaysInside(entry.path, *target)) {
            fail(error, QStringLiteral("link points outside the bundle: %1").arg(entry.path));
            return std::nullopt;
        }
        entry.kind = CodeManifest::Entry::Kind::Symlink;
        entry.target = *target;
    } else {
        fail(error, QStringLiteral("unknown entry type: %1").arg(entry.path));
        return std::nullopt;
    }
    return entry;
}

} // namespace

// Works on the text alone. Splitting "a//b" or "a/" gives an empty component, so both are refused.
// With "." and ".." barred too, a path has one spelling, which the duplicate check in parse relies
// on.
bool CodeManifest::isSafeRelativePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return false;
    for (const QString &component : path.split(QLatin1Char('/'))) {
        if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
            return false;
    }
    return true;
}

// Decides from the text, without touching the disk. The slashes in linkPath count the folders
// above the link: "A/B/link" has two, so "../../x" reaches the root and passes, while "../../../x"
// climbs three and is refused.
bool CodeManifest::symlinkStaysInside(const QString &linkPath, const QString &target)
{
    if (!isSafeRelativePath(linkPath) || target.isEmpty() || target.startsWith(QLatin1Char('/'))
        || target.contains(QChar(0)) || target.size() > MaximumPathLength)
        return false;
    const qsizetype depth = linkPath.count(QLatin1Char('/'));
    const QStringList components = target.split(QLatin1Char('/'));
    qsizetype ups = 0;
    bool descending = false;
    for (const QString &component : components) {
        if (component.isEmpty() || component == QLatin1String("."))
            return false;
        if (component == QLatin1String("..")) {
            // ".." may only lead the target. After a name it could not be judged by counting,
            // because that name might itself be a link to another place.
            if (descending)
                return false;
            ++ups;
        } else {
            descending = true;
        }
    }
    // A target of only ".." components names a folder of the bundle, never the link itself.
    return ups <= depth;
}

// Writes only the keys that belong to the format and keeps the entries in list order. An empty
// requirement is left out because parse refuses one that is present but empty.
QByteArray CodeManifest::serialize() const
{
    PropertyList plist = PropertyList::dictionary();
    plist.insert(VersionKey, PropertyList::integer(1));
    plist.insert(FormatKey, PropertyList::string(format == Format::Bundle ? BundleEntryType : FileEntryType));
    plist.insert(IdentifierKey, PropertyList::string(identifier));
    if (!requirement.isEmpty())
        plist.insert(RequirementKey, PropertyList::string(requirement));
    if (format == Format::Bundle) {
        plist.insert(MainExecutableKey, PropertyList::string(mainExecutable));
        PropertyList files = PropertyList::array();
        for (const Entry &entry : entries) {
            PropertyList item = PropertyList::dictionary();
            item.insert(PathKey, PropertyList::string(entry.path));
            if (entry.kind == Entry::Kind::File) {
                item.insert(TypeKey, PropertyList::string(FileEntryType));
                item.insert(HashKey, PropertyList::data(entry.hash));
                item.insert(ExecutableKey, PropertyList::boolean(entry.executable));
            } else {
                item.insert(TypeKey, PropertyList::string(SymlinkEntryType));
                item.insert(TargetKey, PropertyList::string(entry.target));
            }
            files.append(item);
        }
        plist.insert(FilesKey, files);
    } else {
        plist.insert(HashKey, PropertyList::data(contentHash));
        plist.insert(LengthKey, PropertyList::integer(contentLength));
    }
    return plist.serialize(PropertyList::Format::Binary);
}

// Gives a complete manifest or nothing: one bad entry rejects the whole input.
std::optional<CodeManifest> CodeManifest::parse(const QByteArray &bytes, QString *error)
{
    if (bytes.isEmpty() || bytes.size() > PropertyList::MaximumInputSize) {
        fail(error, QStringLiteral("manifest of unusable size"));
        return std::nullopt;
    }
    const PropertyList plist = PropertyList::parse(bytes);
    if (!plist.isDictionary()) {
        fail(error, QStringLiteral("manifest does not parse"));
        return std::nullopt;
    }
    if (plist.value(VersionKey).asInteger() != 1) {
        fail(error, QStringLiteral("unsupported manifest version"));
        return std::nullopt;
    }
    CodeManifest manifest;
    const auto format = plist.value(FormatKey).asString();
    const auto identifier = plist.value(IdentifierKey).asString();
    if (!identifier || identifier->isEmpty() || identifier->size() > 512) {
        fail(error, QStringLiteral("manifest lacks an identifier"));
        return std::nullopt;
    }
    manifest.identifier = *identifier;
    const PropertyList requirement = plist.value(RequirementKey);
    if (!requirement.isNull()) {
        const auto text = requirement.asString();
        if (!text || text->isEmpty()) {
            fail(error, QStringLiteral("bad explicit requirement"));
            return std::nullopt;
        }
        manifest.requirement = *text;
    }
    // An absent format is an empty optional, which equals neither name and ends in the last
    // branch.
    if (format == BundleEntryType) {
        manifest.format = Format::Bundle;
        const auto mainExecutable = plist.value(MainExecutableKey).asString();
        if (!mainExecutable || !isSafeRelativePath(*mainExecutable)) {
            fail(error, QStringLiteral("bad main executable path"));
            return std::nullopt;
        }
        manifest.mainExecutable = *mainExecutable;
        const PropertyList files = plist.value(FilesKey);
        // An empty list is accepted but a missing one is not. Checking for an array here is also
        // what allows the dereference in the loop below.
        if (!files.isArray() || files.count() > MaximumEntries) {
            fail(error, QStringLiteral("bad file list"));
            return std::nullopt;
        }
        QSet<QString> seen;
        for (const PropertyList &item : *files.asArray()) {
            auto entry = parseEntry(item, error);
            if (!entry)
                return std::nullopt;
            // Two entries for one path could state different hashes, leaving open which one holds.
            // Paths are compared exactly, including case.
            if (seen.contains(entry->path)) {
                fail(error, QStringLiteral("path sealed twice: %1").arg(entry->path));
                return std::nullopt;
            }
            seen.insert(entry->path);
            manifest.entries.append(*entry);
        }
    } else if (format == FileEntryType) {
        manifest.format = Format::File;
        const auto hash = plist.value(HashKey).asData();
        const auto length = plist.value(LengthKey).asInteger();
        // Zero is a valid length, as for an empty file.
        if (!hash || hash->size() != 64 || !length || *length < 0) {
            fail(error, QStringLiteral("bad content seal"));
            return std::nullopt;
        }
        manifest.contentHash = *hash;
        manifest.contentLength = *length;
    } else {
        fail(error, QStringLiteral("unknown manifest format"));
        return std::nullopt;
    }
    return manifest;
}

// Clears the list first, so results of an earlier scan never mix in. Use the entries only on
// errSecSuccess, as a failed walk leaves a partial list.
OSStatus CodeManifest::scanBundle(const QString &bundlePath, QList<Entry> *entries, QString *detail)
{
    entries->clear();
    // The bundle path itself may be a link and is followed; below it, links are recorded and never
    // entered.
    UniqueFd root(::open(QFile::encodeName(bundlePath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) {
        if (detail)
            *detail = QStringLiteral("cannot open bundle folder");
        return errSecCSStaticCodeNotFound;
    }
    Scanner scanner { entries, detail };
    // The empty prefix makes the paths start without a slash, as isSafeRelativePath demands when
    // the manifest is read back.
    return scanner.walk(root.get(), QString(), 0);
}

} // namespace codesign
