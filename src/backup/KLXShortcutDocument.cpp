/*
 * Supplies what shortcut files need around their content: header values that tell where and when a
 * file was made, a check of domain names, and a bounded read of the file itself. readDocument()
 * takes the file's status, reads it through readRegularFile() and compares the status that comes
 * back with the bytes, which are returned only if both agree. Its failures leave through small
 * helpers that fill the Error and give an empty optional.
 */
#include "backup/KLXShortcutDocument.h"

#include "platform/files/RegularFile.h"
#include "platform/keyboard/KeyboardLayout.h"
#include "platform/prefs/PreferencesService.h"

#include <QFile>
#include <QLocale>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KLXShortcutDocument {

namespace {

Error posixError(int code, const QString &path)
{
    return Error::make(PosixErrorDomain, code,
        QStringLiteral("The file “%1” couldn’t be opened: %2").arg(path, QString::fromLocal8Bit(std::strerror(code))));
}

Error documentError(int code, const QString &description)
{
    return Error::make(ErrorDomain, code, description);
}

// Device and inode are compared too, so a different file put under the same name counts as changed
// even if size and time match.
bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
        && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

// Converted to UTC first, since the "Z" is only a quoted literal in the format: 14:05:09.700 in a
// zone two hours ahead of UTC ends as "T12:05:09Z".
QString internetDateTime(const QDateTime &moment)
{
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

PropertyList::Dictionary headerValues(const QDateTime &now)
{
    PropertyList::Dictionary header;
    if (now.isValid())
        header.insert(QStringLiteral("dateCreated"), PropertyList(internetDateTime(now)));
    header.insert(QStringLiteral("creator"), PropertyList(Creator));
    // Layout "de" with variant "nodeadkeys" gives the source
    // "org.freedesktop.xkb.layout.de.nodeadkeys" and the name "de (nodeadkeys)". With no keymap or
    // an empty layout, both values are left out.
    if (const auto keymap = KeyboardLayout::shared().keymap(); keymap && !keymap->layout().isEmpty()) {
        QString source = QStringLiteral("org.freedesktop.xkb.layout.") + keymap->layout();
        QString name = keymap->layout();
        if (!keymap->variant().isEmpty()) {
            source += QLatin1Char('.') + keymap->variant();
            name += QStringLiteral(" (") + keymap->variant() + QLatin1Char(')');
        }
        header.insert(QStringLiteral("inputSource"), PropertyList(source));
        header.insert(QStringLiteral("inputSourceName"), PropertyList(name));
    }
    if (const QString locale = QLocale().name(); !locale.isEmpty())
        header.insert(QStringLiteral("locale"), PropertyList(locale));
    return header;
}

bool isValidDomain(const QString &domain)
{
    return domain == GlobalDomain || PreferencesService::isValidDomainName(domain);
}

std::optional<QByteArray> readDocument(const QString &path, qint64 maximumSize, Error *error)
{
    const auto fail = [&](const Error &reason) {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    const auto notADocument = [&] {
        return fail(documentError(NotARegularFile, QStringLiteral("“%1” is not a document file.").arg(path)));
    };
    const auto tooLarge = [&] {
        return fail(documentError(TooLarge, QStringLiteral("“%1” is too large to be a Keylooms document.").arg(path)));
    };
    const auto changed = [&] {
        return fail(documentError(ChangedWhileReading, QStringLiteral("“%1” changed while it was read.").arg(path)));
    };
    // A link is followed, as for any file the user opens; what it leads to must be a
    // regular file like any document.
    struct stat before {};
    if (::stat(QFile::encodeName(path).constData(), &before) != 0)
        return fail(posixError(errno, path));
    // Settled before the read, so a folder or FIFO never reaches readRegularFile().
    if (!S_ISREG(before.st_mode))
        return notADocument();
    if (before.st_size > maximumSize)
        return tooLarge();
    Error failure;
    struct stat after {};
    std::optional<QByteArray> bytes = readRegularFile(path, maximumSize, &failure, 0, &after);
    if (!bytes) {
        // The file can still change between the status call and the read, so type and size are
        // judged again from the error code of the read.
        switch (failure.code) {
        case EFBIG:
            return tooLarge();
        case ELOOP:
        case EISDIR:
        case EINVAL:
            return notADocument();
        default:
            return fail(posixError(int(failure.code), path));
        }
    }
    // The second test catches a read whose byte count differs from the size reported along with
    // it.
    if (!sameFile(before, after) || after.st_size != bytes->size())
        return changed();
    return bytes;
}

} // namespace KLXShortcutDocument
