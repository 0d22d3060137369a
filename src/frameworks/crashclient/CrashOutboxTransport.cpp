/*
 * Stores each envelope as a file of its own in the outbox folder, making the folder first when
 * needed and reporting failure through error.
 */
#include "frameworks/crashclient/CrashOutboxTransport.h"

#include "platform/files/AtomicWrite.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

CrashOutboxTransport::CrashOutboxTransport(const QString &folder)
    : m_folder(folder)
{ }

bool CrashOutboxTransport::send(const CrashEnvelope &envelope, Error *error)
{
    // mkpath also succeeds for a folder already there. The chmod follows on each send, so an
    // existing folder with wider permissions is narrowed as well.
    if (!QDir().mkpath(m_folder)) {
        if (error)
            *error = Error::make(PosixErrorDomain, EACCES, QStringLiteral("The outbox folder cannot be made."));
        return false;
    }
    ::chmod(QFile::encodeName(m_folder).constData(), 0700);
    const QString name
        = QStringLiteral("%1-%2.json").arg(envelope.type, envelope.identifier.toString(QUuid::WithoutBraces));
    AtomicWriteOptions options;
    options.newFileMode = 0600;
    options.keepExistingMode = false;
    return writeFileAtomically(m_folder + QLatin1Char('/') + name, envelope.body, error, options);
}
