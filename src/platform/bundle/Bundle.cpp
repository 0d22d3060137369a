/*
 * Reads application folders and answers questions about their Info.plist, resources and string
 * tables. The constructor settles the paths and takes the Info.plist from a process-wide cache or
 * from disk; after that these parts of Data no longer change and are read without a lock. String
 * tables are loaded later, by Data::table(), under a lock of their own, and all copies of a Bundle
 * share them through one Data. File stamps tie the parts together: the cache uses them to
 * recognise a file it has read, and isUnchanged() to tell whether a Bundle still matches the disk.
 */
#include "platform/bundle/Bundle.h"

#include "platform/bundle/StringsFile.h"
#include "platform/log/SystemLog.h"
#include "platform/runtime/SharedService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>

#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <time.h>

namespace {

// A plain file name: no folder parts, nothing that climbs out of the bundle.
bool isPlainName(const QString &name)
{
    // The NUL check matters because system calls take a path only up to its first NUL, so the file
    // opened would differ from the name tested.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
        && name != QLatin1String("..") && !name.contains(QChar(0));
}

// A path that QDir::cleanPath() would keep as it is, from the root.
bool isAbsoluteAndClean(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')) || path.size() < 2 || path.endsWith(QLatin1Char('/')))
        return false;
    const QStringView view(path);
    // Each pass looks at what follows one slash. For "/a/../b" the first sees "a/../b" and goes
    // on, the second sees "../b" and answers false.
    for (qsizetype slash = 0; slash >= 0; slash = view.indexOf(QLatin1Char('/'), slash + 1)) {
        const QStringView next = view.sliced(slash + 1);
        if (next.startsWith(QLatin1Char('/')) || next == QLatin1String(".") || next == QLatin1String("..")
            || next.startsWith(QLatin1String("./")) || next.startsWith(QLatin1String("../")))
            return false;
    }
    return true;
}

// Property lists write flags in several types, so a boolean, a non-zero number and the strings
// "YES", "true" and "1" all count as set. A missing key or a value of another type is false.
bool flagValue(const PropertyList &value)
{
    if (auto boolean = value.asBoolean())
        return *boolean;
    if (auto number = value.asNumber())
        return *number != 0;
    if (auto string = value.asString())
        return string->compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0
            || string->compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || *string == QLatin1String("1");
    return false;
}

// What identifies one version of an Info.plist file.
struct FileStamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {};
    // Covers what the modification time can't: a tool may set that back after writing, but doing
    // so updates the change time. Device and inode in turn catch another file moved into place.
    timespec changed {};

    bool operator==(const FileStamp &other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
            && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// stat() follows symbolic links, so a linked file is stamped by its target. Missing files and
// anything but a regular file give no stamp.
std::optional<FileStamp> regularFileStamp(const QString &path)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return FileStamp { status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim };
}

// Info.plist files as read, by path, for the whole process: the workspace, the sidebar
// and the icons all make bundles of the same applications, and each file is read once
// while it stays the same file. A file changed in the last two seconds is read again
// every time, since a change within one tick of the file system's clock keeps its stamp.
class InfoPlistCache
{
public:
    static InfoPlistCache &shared()
    {
        // Never deleted, so it stays usable while other static objects are destroyed at exit.
        static InfoPlistCache *cache = new InfoPlistCache;
        return *cache;
    }
    std::optional<PropertyList> find(const QString &path, const FileStamp &stamp)
    {
        std::lock_guard lock(m_lock);
        const auto it = m_entries.constFind(path);
        // An outdated entry stays in place until insert() replaces it or the cache is cleared.
        if (it == m_entries.cend() || !(it->stamp == stamp))
            return std::nullopt;
        return it->info;
    }
    // Answers whether the file was old enough to be kept.
    bool insert(const QString &path, const FileStamp &stamp, const PropertyList &info)
    {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // Whole seconds are compared: a file changed at second 100 is refused at 101 and kept from
        // 102 on. A time in the future gives a negative difference and is refused too.
        if (now.tv_sec - stamp.changed.tv_sec < SettledSeconds || now.tv_sec - stamp.modified.tv_sec < SettledSeconds)
            return false;
        std::lock_guard lock(m_lock);
        // A full cache is emptied at once rather than entry by entry. This costs only new reads,
        // as each Bundle holds its own copy of the dictionary.
        if (m_entries.size() >= MaximumEntries)
            m_entries.clear();
        m_entries.insert(path, Entry { stamp, info });
        return true;
    }

private:
    static constexpr qint64 SettledSeconds = 2;
    static constexpr qsizetype MaximumEntries = 4096;
    struct Entry
    {
        FileStamp stamp;
        PropertyList info;
    };
    std::mutex m_lock;
    QHash<QString, Entry> m_entries;
};

} // namespace

struct Bundle::Data
{
    QString path;
    QString contents; // empty for a flat bundle
    QString resources;
    bool valid = false;
    PropertyList info;
    // The stamp of the Info.plist read, when it was old enough to vouch for the file.
    std::optional<FileStamp> settledStamp;

    // Guards the three members below. The ones above are set by the constructor alone, before the
    // Data can be shared.
    std::mutex tablesLock;
    QStringList localizations; // filled with the first table: those the bundle has
    bool localizationsListed = false;
    QHash<QString, QHash<QString, QString>> tables;

    // A copy (shared, cheap): another thread may add tables meanwhile.
    QHash<QString, QString> table(const QString &name)
    {
        // Held while the file is read as well, so threads asking for the same table wait and the
        // file is read once.
        std::lock_guard lock(tablesLock);
        auto it = tables.find(name);
        if (it != tables.end())
            return it.value();
        if (!localizationsListed) {
            // One listing of the resources instead of a look for each language folder
            // the user might prefer.
            localizationsListed = true;
            const QSet<QString> present = [this] {
                QSet<QString> names;
                // Most applications of an account hold no resources at all.
                struct stat status
                {
                };
                // A missing folder ends the listing here with an empty set. localizations then
                // stays empty, and later tables are answered without a look at the disk.
                if (::stat(QFile::encodeName(resources).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
                    return names;
                // The 6 characters cut off are ".lproj", so "de.lproj" is noted as "de".
                for (const QString &folder : QDir(resources).entryList(
                         { QStringLiteral("*.lproj") }, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
                    names.insert(folder.chopped(6));
                return names;
            }();
            if (!present.isEmpty()) {
                // Walks the preferences, not the folders, so that localizations comes out in order
                // of preference.
                for (const QString &language : preferredLocalizations(
                         info.value(QStringLiteral("CFBundleDevelopmentRegion")).asString().value_or(QString()))) {
                    if (present.contains(language))
                        localizations.append(language);
                }
            }
        }
        QHash<QString, QString> entries;
        for (const QString &language : localizations) {
            const QString file = resources + QLatin1Char('/') + language + QStringLiteral(".lproj/") + name
                + QStringLiteral(".strings");
            // The first language folder that has the file decides, even if reading it fails.
            // Tables are not merged, so a key missing there is not looked up in the next language.
            if (!QFileInfo(file).isFile())
                continue;
            QString error;
            entries = StringsFile::readFile(file, &error);
            if (!error.isEmpty())
                SystemLog::write(QStringLiteral("Bundle: string table %1: %2").arg(file, error));
            break;
        }
        // An empty result is stored too, so a missing table is searched for once. A file added
        // later is not seen by this Data.
        return tables.insert(name, entries).value();
    }
};

namespace {

QString executableFilePath()
{
    // applicationFilePath() needs an application object; before there is one, the link in /proc
    // names the running program.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

} // namespace

Bundle::Bundle(const QString &path)
    : d(std::make_shared<Data>())
{
    d->path = QDir::cleanPath(QDir(path).absolutePath());
    const QString contents = d->path + QStringLiteral("/Contents");
    const QString plist = contents + QStringLiteral("/Info.plist");
    // Taken before the file is read: if the file changes in between, the stamp kept is the older
    // one, and later comparisons fail instead of vouching for content that was not read.
    const std::optional<FileStamp> stamp = regularFileStamp(plist);
    if (stamp) {
        // An Info.plist in place: the bundle and its Contents are folders.
        d->valid = true;
        d->contents = contents;
        d->resources = contents + QStringLiteral("/Resources");
        // A hit saves reading and parsing the file. Only the dictionary is shared this way; string
        // tables start empty for each newly made Bundle.
        if (std::optional<PropertyList> info = InfoPlistCache::shared().find(plist, *stamp)) {
            d->info = std::move(*info);
            d->settledStamp = stamp;
            return;
        }
    } else {
        // Without a regular Info.plist, any existing folder is still a valid bundle, and whether
        // it has a Contents folder decides between the two layouts.
        d->valid = QFileInfo(d->path).isDir();
        if (QFileInfo(contents).isDir()) {
            d->contents = contents;
            d->resources = contents + QStringLiteral("/Resources");
        } else {
            d->resources = d->path;
        }
    }

    d->info = PropertyList::dictionary();
    // The second test lets something that exists but is no regular file reach the reader, so that
    // the failure is logged.
    if (!d->contents.isEmpty() && (stamp || QFileInfo::exists(plist))) {
        QString error;
        const PropertyList info = PropertyList::readFile(plist, &error);
        if (info.isDictionary()) {
            d->info = info;
            // Only dictionaries are cached. A broken file is read and logged again for each Bundle
            // made, and settledStamp stays unset for it.
            if (stamp && InfoPlistCache::shared().insert(plist, *stamp, info))
                d->settledStamp = stamp;
        } else if (info.isNull()) {
            SystemLog::write(QStringLiteral("Bundle: cannot read %1: %2").arg(plist, error));
        } else {
            SystemLog::write(QStringLiteral("Bundle: %1 does not hold a dictionary").arg(plist));
        }
    }
}

Bundle Bundle::mainBundle()
{
    return *SharedService<Bundle>::instance();
}

std::shared_ptr<Bundle> Bundle::makeDefaultService()
{
    const QString executable = executableFilePath();
    QString path = bundlePathForExecutable(executable);
    if (path.isEmpty())
        path = QFileInfo(executable).absolutePath();
    return std::make_shared<Bundle>(path);
}

QString Bundle::bundlePathForExecutable(const QString &executablePath)
{
    static const QString deleted = QStringLiteral(" (deleted)");
    QString path = executablePath;
    // The suffix has to go before the path is split, or it would be taken as part of the
    // executable's name.
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    if (path.isEmpty())
        return {};
    // The links read from /proc are absolute and clean already: the first look at the
    // running processes asks this of hundreds of them.
    if (!isAbsoluteAndClean(path))
        path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // <bundle>/Contents/MacOS/<name>, the bundle not the root.
    const qsizetype name = path.lastIndexOf(QLatin1Char('/'));
    // In "/Apps/X.app/Contents/MacOS/X" the slashes found are at 26, 20 and 11, and the first 11
    // characters are the bundle. The checks for > 0 are needed because lastIndexOf() counts a
    // negative start from the end of the string.
    const qsizetype macos = name > 0 ? path.lastIndexOf(QLatin1Char('/'), name - 1) : -1;
    const qsizetype contents = macos > 0 ? path.lastIndexOf(QLatin1Char('/'), macos - 1) : -1;
    // A position of 0 means "/Contents/MacOS/<name>", where the bundle would be the root; that is
    // refused like a path with too few folders.
    if (contents <= 0 || QStringView(path).sliced(macos + 1, name - macos - 1) != QLatin1String("MacOS")
        || QStringView(path).sliced(contents + 1, macos - contents - 1) != QLatin1String("Contents"))
        return {};
    return path.left(contents);
}

QStringList Bundle::preferredLocalizations(const QString &developmentRegion)
{
    QStringList names;
    // Keeps the first, most preferred position of a repeated name. Since the names become parts of
    // a path, an empty region or one containing a slash is dropped.
    const auto add = [&names](const QString &name) {
        if (isPlainName(name) && !names.contains(name))
            names.append(name);
    };
    // Folder names occur with either separator or with the bare language, so "de-DE" adds "de-DE",
    // "de_DE" and "de".
    for (QString language : QLocale::system().uiLanguages()) {
        add(language);
        language.replace(QLatin1Char('-'), QLatin1Char('_'));
        add(language);
        add(language.section(QLatin1Char('_'), 0, 0));
    }
    add(developmentRegion);
    add(QStringLiteral("Base"));
    add(QStringLiteral("en"));
    add(QStringLiteral("English"));
    return names;
}

bool Bundle::isUnchanged() const
{
    // Unset for flat bundles, for an Info.plist that could not be used and for one changed too
    // recently. All of these answer false, so the caller makes a new Bundle.
    if (!d->settledStamp)
        return false;
    const std::optional<FileStamp> stamp = regularFileStamp(d->contents + QStringLiteral("/Info.plist"));
    return stamp && *stamp == *d->settledStamp;
}

bool Bundle::isValid() const
{
    return d->valid;
}

QString Bundle::bundlePath() const
{
    return d->path;
}

QString Bundle::infoPlistPath() const
{
    // Given whenever there is a Contents folder, even if no Info.plist lies in it.
    return d->contents.isEmpty() ? QString() : d->contents + QStringLiteral("/Info.plist");
}

QString Bundle::resourcePath() const
{
    return d->resources;
}

QString Bundle::executableName() const
{
    const QString name = d->info.value(QStringLiteral("CFBundleExecutable")).asString().value_or(QString());
    // The name comes from a file of the bundle, so this check keeps executablePath() from leading
    // out of Contents/MacOS.
    return isPlainName(name) ? name : QString();
}

QString Bundle::executablePath() const
{
    const QString name = executableName();
    if (d->contents.isEmpty() || name.isEmpty())
        return {};
    return d->contents + QStringLiteral("/MacOS/") + name;
}

PropertyList Bundle::infoDictionary() const
{
    return d->info;
}

QString Bundle::bundleIdentifier() const
{
    return d->info.value(QStringLiteral("CFBundleIdentifier")).asString().value_or(QString());
}

PropertyList Bundle::objectForInfoDictionaryKey(const QString &key) const
{
    const PropertyList value = d->info.value(key);
    // A key missing from Info.plist also returns here, so one that only the string table has is
    // not found. nameFromInfoDictionary() and displayName() do find such a key.
    if (!value.isString())
        return value;
    const QHash<QString, QString> localized = d->table(QStringLiteral("InfoPlist"));
    auto it = localized.constFind(key);
    return it == localized.constEnd() ? value : PropertyList(it.value());
}

PropertyList Bundle::localizedInfoDictionary() const
{
    PropertyList dictionary = PropertyList::dictionary();
    const QHash<QString, QString> localized = d->table(QStringLiteral("InfoPlist"));
    for (auto it = localized.constBegin(); it != localized.constEnd(); ++it)
        dictionary.insert(it.key(), PropertyList(it.value()));
    return dictionary;
}

QString Bundle::displayName() const
{
    if (!d->valid)
        return {};
    const QHash<QString, QString> localized = d->table(QStringLiteral("InfoPlist"));
    // Both keys are tried in translation before either plain value, so a translated CFBundleName
    // wins over an untranslated CFBundleDisplayName. An empty translation is passed over here,
    // unlike in nameFromInfoDictionary().
    for (const bool translated : { true, false }) {
        for (const QString &key : { QStringLiteral("CFBundleDisplayName"), QStringLiteral("CFBundleName") }) {
            const QString name = translated ? localized.value(key) : d->info.value(key).asString().value_or(QString());
            if (!name.isEmpty())
                return name;
        }
    }
    const QFileInfo info(d->path);
    const QString suffix = info.suffix();
    QString name = info.fileName();
    // Takes the dot along with the last extension only: "Foo.bar.app" becomes "Foo.bar".
    if (!suffix.isEmpty())
        name.chop(suffix.size() + 1);
    return name;
}

QString Bundle::nameFromInfoDictionary(const QStringList &keys) const
{
    const QHash<QString, QString> localized = d->table(QStringLiteral("InfoPlist"));
    for (const QString &key : keys) {
        const auto translated = localized.constFind(key);
        // Tests whether the key is present, not whether its text is empty: an empty translation
        // hides the Info.plist value, and the loop goes on to the next key.
        const QString name = translated != localized.constEnd() ? translated.value()
                                                                : d->info.value(key).asString().value_or(QString());
        if (!name.isEmpty())
            return name;
    }
    return {};
}

QString Bundle::mainApplicationName()
{
    const QString name = mainBundle().nameFromInfoDictionary();
    if (!name.isEmpty())
        return name;
    // The fallbacks below need an application object, so a call made before there is one can
    // return an empty name.
    if (!QCoreApplication::instance())
        return {};
    if (!QCoreApplication::applicationName().isEmpty())
        return QCoreApplication::applicationName();
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

QString Bundle::iconFilePath() const
{
    const QString name = d->info.value(QStringLiteral("CFBundleIconFile")).asString().value_or(QString());
    if (!isPlainName(name) || d->contents.isEmpty())
        return {};
    const QString file = d->resources + QLatin1Char('/') + name;
    if (QFileInfo(file).isFile())
        return file;
    // "App" is tried as it is and then as "App.icns". "App.v2" already counts as having an
    // extension and is not tried again.
    if (QFileInfo(name).suffix().isEmpty() && QFileInfo(file + QStringLiteral(".icns")).isFile())
        return file + QStringLiteral(".icns");
    return {};
}

ApplicationActivationPolicy Bundle::activationPolicy() const
{
    // Checked first, so a bundle that sets both flags is Prohibited.
    if (flagValue(d->info.value(QStringLiteral("LSBackgroundOnly"))))
        return ApplicationActivationPolicy::Prohibited;
    if (flagValue(d->info.value(QStringLiteral("LSUIElement"))))
        return ApplicationActivationPolicy::Accessory;
    return ApplicationActivationPolicy::Regular;
}

QString Bundle::pathForResource(const QString &name, const QString &ext) const
{
    QString file = name;
    // Accepts the extension with or without its dot: "icon" with "png" or ".png" gives "icon.png".
    QString extension = ext.startsWith(QLatin1Char('.')) ? ext.mid(1) : ext;
    if (!extension.isEmpty())
        file += QLatin1Char('.') + extension;
    if (!isPlainName(file) || (!extension.isEmpty() && !isPlainName(extension)))
        return {};

    // The order is fixed and ignores the user's languages, unlike the one for string tables. It
    // begins with the resource folder itself, which for a flat bundle is the bundle folder.
    QStringList folders { d->resources, d->resources + QStringLiteral("/en.lproj"),
        d->resources + QStringLiteral("/Base.lproj") };
    const QStringList languages
        = QDir(d->resources).entryList({ QStringLiteral("*.lproj") }, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &language : languages) {
        // These two are in the list already and would only be looked at twice.
        if (language != QLatin1String("en.lproj") && language != QLatin1String("Base.lproj"))
            folders.append(d->resources + QLatin1Char('/') + language);
    }
    for (const QString &folder : folders) {
        const QString candidate = folder + QLatin1Char('/') + file;
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return {};
}

QString Bundle::localizedString(const QString &key, const QString &defaultValue, const QString &table) const
{
    const QString name = table.isEmpty() ? QStringLiteral("Localizable") : table;
    // A table name that would lead to another folder is not looked up; the call then answers as if
    // the table were missing.
    if (isPlainName(name)) {
        const QHash<QString, QString> entries = d->table(name);
        auto it = entries.constFind(key);
        // An entry that is present counts even when its text is empty, so the default applies to
        // missing keys only.
        if (it != entries.constEnd())
            return it.value();
    }
    return defaultValue.isEmpty() ? key : defaultValue;
}
