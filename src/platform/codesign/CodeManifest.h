#pragma once

#include "platform/codesign/CodeSigningStatus.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace codesign {

// What a signature seals. For a bundle: every file and symbolic link below the bundle
// folder (relative path, SHA-512, executable bit or link target), the identifier, the main
// executable's relative path and an optional explicit designated requirement. For a flat
// file: the hash and length of the bytes before the signature trailer.
class CodeManifest
{
public:
    enum class Format { Bundle, File };

    struct Entry
    {
        enum class Kind { File, Symlink };
        QString path;
        Kind kind = Kind::File;
        QByteArray hash; // SHA-512 of the contents, files only
        bool executable = false;
        QString target; // symbolic links only
        bool operator==(const Entry &other) const = default;
    };

    static constexpr qsizetype MaximumEntries = 100000;
    static constexpr int MaximumDepth = 64;
    static constexpr qsizetype MaximumPathLength = 1024;
    // The signature's own file, which the seal leaves out.
    static inline const QString SignaturePath = QStringLiteral("Contents/_CodeSignature/CodeResources");
    static inline const QString InfoPlistPath = QStringLiteral("Contents/Info.plist");

    Format format = Format::Bundle;
    QString identifier;
    QString requirement; // explicit designated requirement text; empty: implicit
    // Bundles
    QString mainExecutable;
    QList<Entry> entries; // sorted by path, unique
    // Flat files
    QByteArray contentHash;
    qint64 contentLength = 0;

    QByteArray serialize() const;
    // Strict: unknown versions, wrong types, unsafe or duplicate paths, links leaving the
    // bundle and oversized input are all refused.
    static std::optional<CodeManifest> parse(const QByteArray &bytes, QString *error = nullptr);

    // Walks a bundle folder without following links and describes what it holds now.
    // Special files, names that are not UTF-8 and links leaving the bundle are refused
    // (errSecCSBadResource, errSecCSInvalidSymlink); `detail` says which.
    static OSStatus scanBundle(const QString &bundlePath, QList<Entry> *entries, QString *detail);

    // A relative path of plain components: no "", ".", ".." and no leading "/".
    static bool isSafeRelativePath(const QString &path);
    // Whether a link stored at `linkPath` (relative to the bundle) with this target
    // resolves inside the bundle. Only leading ".." components are allowed, never more
    // than the link's depth, so every step upwards passes real folders of the bundle.
    static bool symlinkStaysInside(const QString &linkPath, const QString &target);
};

} // namespace codesign
