/*
 * Answers which content type a file has and whether one type conforms to another. The answers come
 * from two tables, identifier to parents and extension to identifier, built from a few fixed types
 * and the declarations in the main bundle's Info.plist. The tables are cached behind a mutex, and
 * each query works on its own copy of them, so no lock is held while a query runs.
 */
#include "platform/bundle/UniformType.h"

#include "platform/bundle/Bundle.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>

namespace {

struct Declarations
{
    QHash<QString, QStringList> conformsTo; // identifier -> direct parents
    QHash<QString, QString> byExtension;    // lower-case extension -> identifier
};

Declarations readDeclarations(const Bundle &bundle)
{
    Declarations d;
    // The fixed types go in first, so a bundle that declares one of these identifiers replaces its
    // parents. They also keep conformsTo from ever being empty after a read, which declarations()
    // uses to tell whether it has read yet.
    d.conformsTo.insert(QStringLiteral("public.item"), {});
    d.conformsTo.insert(QStringLiteral("public.data"), { QStringLiteral("public.item") });
    d.conformsTo.insert(QStringLiteral("public.content"), {});
    d.conformsTo.insert(QStringLiteral("public.directory"), { QStringLiteral("public.item") });
    d.conformsTo.insert(QStringLiteral("public.folder"), { QStringLiteral("public.directory") });
    // Exported declarations are read second and therefore win when both lists name the same
    // identifier or extension.
    for (const QString &key : { QStringLiteral("UTImportedTypeDeclarations"), QStringLiteral("UTExportedTypeDeclarations") }) {
        const PropertyList declarations = bundle.infoDictionary().value(key);
        for (qsizetype i = 0; i < declarations.count() && declarations.isArray(); ++i) {
            const PropertyList declaration = declarations.at(i);
            const auto identifier = declaration.value(QStringLiteral("UTTypeIdentifier")).asString();
            if (!identifier || identifier->isEmpty())
                continue;
            QStringList parents;
            const PropertyList conforms = declaration.value(QStringLiteral("UTTypeConformsTo"));
            // Parents may be given as one string or as an array of strings; the extensions below
            // follow the same rule.
            if (const auto single = conforms.asString())
                parents << *single;
            for (qsizetype j = 0; conforms.isArray() && j < conforms.count(); ++j) {
                if (const auto parent = conforms.at(j).asString())
                    parents << *parent;
            }
            d.conformsTo.insert(*identifier, parents);
            const PropertyList extensions
                = declaration.value(QStringLiteral("UTTypeTagSpecification")).value(QStringLiteral("public.filename-extension"));
            if (const auto single = extensions.asString())
                d.byExtension.insert(single->toLower(), *identifier);
            for (qsizetype j = 0; extensions.isArray() && j < extensions.count(); ++j) {
                if (const auto extension = extensions.at(j).asString())
                    d.byExtension.insert(extension->toLower(), *identifier);
            }
        }
    }
    return d;
}

// Read once per main bundle path.
Declarations declarations()
{
    static QMutex mutex;
    static QString loadedFor;
    static Declarations cached;
    const Bundle bundle = Bundle::mainBundle();
    // Taken after the main bundle has been fetched, so that call does not run under the mutex. The
    // copy returned is made while the lock is held.
    QMutexLocker lock(&mutex);
    if (loadedFor != bundle.bundlePath() || cached.conformsTo.isEmpty()) {
        cached = readDeclarations(bundle);
        loadedFor = bundle.bundlePath();
    }
    return cached;
}

} // namespace

std::optional<UniformType> UniformType::typeWithIdentifier(const QString &identifier)
{
    // Only declared identifiers count: one that is merely named as a parent of another type is not
    // known here.
    if (!declarations().conformsTo.contains(identifier))
        return std::nullopt;
    return UniformType(identifier);
}

std::optional<UniformType> UniformType::typeOfFileAtPath(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    if (info.isDir())
        return UniformType(QStringLiteral("public.folder"));
    if (!info.isFile())
        return std::nullopt;
    // suffix() is the part after the last dot, so "a.tar.gz" is looked up as "gz".
    const QString type = declarations().byExtension.value(info.suffix().toLower());
    return UniformType(type.isEmpty() ? QStringLiteral("public.data") : type);
}

bool UniformType::conformsToType(const UniformType &other) const
{
    // One copy serves the whole walk, so a change of main bundle meanwhile cannot mix two sets of
    // declarations.
    const Declarations d = declarations();
    // Walks the parents breadth first: public.folder leads to public.directory and then
    // public.item. The list of seen types ends the walk when declarations form a circle. A parent
    // without a declaration can still match, but leads no further.
    QStringList queue { m_identifier };
    QStringList seen;
    while (!queue.isEmpty()) {
        const QString next = queue.takeFirst();
        if (next == other.m_identifier)
            return true;
        if (seen.contains(next))
            continue;
        seen << next;
        queue << d.conformsTo.value(next);
    }
    return false;
}
