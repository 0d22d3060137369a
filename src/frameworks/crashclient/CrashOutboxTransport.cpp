#include "frameworks/crashclient/CrashOutboxTransport.h"

#include "frameworks/crashclient/CrashFolder.h"
#include "platform/files/AtomicWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

CrashOutboxTransport::CrashOutboxTransport(const QString &folder)
    : m_folder(folder)
{ }

bool CrashOutboxTransport::send(const CrashEnvelope &envelope, Error *error)
{
    // The folder is opened anew for each envelope, never through a link, so that one put
    // in its place meanwhile gets nothing written through it.
    const QFileInfo folder(m_folder);
    const QString parentPath = folder.path();
    if (!QDir().mkpath(parentPath)) {
        if (error)
            *error = Error::make(PosixErrorDomain, EACCES, QStringLiteral("The outbox folder cannot be made."));
        return false;
    }
    const UniqueFd parent(::open(QFile::encodeName(parentPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QString problem;
    const UniqueFd outbox
        = parent.valid() ? openCrashFolder(parent.get(), QFile::encodeName(folder.fileName()), &problem) : UniqueFd();
    if (!outbox.valid()) {
        if (error)
            *error = Error::make(PosixErrorDomain, EACCES,
                QStringLiteral("The outbox folder cannot be used (%1).")
                    .arg(problem.isEmpty() ? QStringLiteral("no parent folder") : problem));
        return false;
    }
    const QString name
        = QStringLiteral("%1-%2.json").arg(envelope.type, envelope.identifier.toString(QUuid::WithoutBraces));
    // The writer replaces what a link names; a link in the outbox is taken away instead.
    struct stat status {};
    if (::fstatat(outbox.get(), QFile::encodeName(name).constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISLNK(status.st_mode))
        ::unlinkat(outbox.get(), QFile::encodeName(name).constData(), 0);
    AtomicWriteOptions options;
    options.newFileMode = 0600;
    options.keepExistingMode = false;
    return writeFileAtomically(outbox.get(), name, envelope.body, error, options);
}
