#include "platform/bundle/Bundle.h"

#include "platform/bundle/StringsFile.h"
#include "platform/log/SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <mutex>

struct Bundle::Data
{
    QString path;
    QString contents; // empty for a flat bundle
    QString resources;
    PropertyList info;

    std::mutex tablesLock;
    QHash<QString, QHash<QString, QString>> tables;

    // A copy (shared, cheap): another thread may add tables meanwhile.
    QHash<QString, QString> table(const QString &name)
    {
        std::lock_guard lock(tablesLock);
        auto it = tables.find(name);
        if (it != tables.end())
            return it.value();
        const QString file = resources + QStringLiteral("/en.lproj/") + name + QStringLiteral(".strings");
        QHash<QString, QString> entries;
        if (QFileInfo::exists(file)) {
            QString error;
            entries = StringsFile::readFile(file, &error);
            if (!error.isEmpty())
                SystemLog::write(QStringLiteral("Bundle: string table %1: %2").arg(file, error));
        }
        return tables.insert(name, entries).value();
    }
};

namespace {

std::mutex mainBundleLock;
QString mainBundleOverride;
std::shared_ptr<Bundle> mainBundleCache;

QString executableFilePath()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString bundlePathOfExecutable(const QString &executable)
{
    // By name only: the path need not exist (or be readable) to be recognised.
    const QFileInfo file(QDir::cleanPath(QFileInfo(executable).absoluteFilePath()));
    const QFileInfo macos(file.path());
    const QFileInfo contents(macos.path());
    if (macos.fileName() == QLatin1String("MacOS") && contents.fileName() == QLatin1String("Contents")
        && contents.path() != contents.filePath())
        return contents.path();
    return macos.filePath();
}

bool isPlainName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
        && name != QLatin1String("..");
}

} // namespace

Bundle::Bundle(const QString &path)
    : d(std::make_shared<Data>())
{
    d->path = QDir::cleanPath(QDir(path).absolutePath());
    const QString contents = d->path + QStringLiteral("/Contents");
    if (QFileInfo(contents).isDir()) {
        d->contents = contents;
        d->resources = contents + QStringLiteral("/Resources");
    } else {
        d->resources = d->path;
    }

    d->info = PropertyList::dictionary();
    const QString plist = infoPlistPath();
    if (!plist.isEmpty() && QFileInfo::exists(plist)) {
        QString error;
        const PropertyList info = PropertyList::readFile(plist, &error);
        if (info.isDictionary())
            d->info = info;
        else if (info.isNull())
            SystemLog::write(QStringLiteral("Bundle: cannot read %1: %2").arg(plist, error));
        else
            SystemLog::write(QStringLiteral("Bundle: %1 does not hold a dictionary").arg(plist));
    }
}

Bundle Bundle::mainBundle()
{
    std::lock_guard lock(mainBundleLock);
    if (!mainBundleCache) {
        const QString path
            = mainBundleOverride.isEmpty() ? bundlePathOfExecutable(executableFilePath()) : mainBundleOverride;
        mainBundleCache = std::make_shared<Bundle>(path);
    }
    return *mainBundleCache;
}

QString Bundle::bundlePathForExecutable(const QString &executablePath)
{
    return bundlePathOfExecutable(executablePath);
}

void Bundle::setMainBundlePath(const QString &path)
{
    std::lock_guard lock(mainBundleLock);
    mainBundleOverride = path;
    mainBundleCache.reset();
}

QString Bundle::bundlePath() const
{
    return d->path;
}

QString Bundle::infoPlistPath() const
{
    return d->contents.isEmpty() ? QString() : d->contents + QStringLiteral("/Info.plist");
}

QString Bundle::resourcePath() const
{
    return d->resources;
}

QString Bundle::executablePath() const
{
    const std::optional<QString> name = d->info.value(QStringLiteral("CFBundleExecutable")).asString();
    if (d->contents.isEmpty() || !name || !isPlainName(*name))
        return {};
    return d->contents + QStringLiteral("/MacOS/") + *name;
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
    if (!value.isString())
        return value;
    const QHash<QString, QString> localized = d->table(QStringLiteral("InfoPlist"));
    auto it = localized.constFind(key);
    return it == localized.constEnd() ? value : PropertyList(it.value());
}

QString Bundle::pathForResource(const QString &name, const QString &ext) const
{
    QString file = name;
    QString extension = ext.startsWith(QLatin1Char('.')) ? ext.mid(1) : ext;
    if (!extension.isEmpty())
        file += QLatin1Char('.') + extension;
    if (!isPlainName(file) || (!extension.isEmpty() && !isPlainName(extension)))
        return {};

    QStringList folders { d->resources, d->resources + QStringLiteral("/en.lproj"),
        d->resources + QStringLiteral("/Base.lproj") };
    const QStringList languages
        = QDir(d->resources).entryList({ QStringLiteral("*.lproj") }, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &language : languages) {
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
    if (isPlainName(name)) {
        const QHash<QString, QString> entries = d->table(name);
        auto it = entries.constFind(key);
        if (it != entries.constEnd())
            return it.value();
    }
    return defaultValue.isEmpty() ? key : defaultValue;
}
