/*
 * Describes a preferences file, the program's log or some other file as an attachment, and turns
 * it into bytes on demand. The factory methods just record a kind, a display name and a path; the
 * file is not opened until readContents(), which picks its rules by the kind. An oversized log is
 * cut, while the other two kinds are refused when too large.
 */
#include "TellwickIOAttachment.h"

#include "TellwickIO.h"

#include "platform/log/SystemLog.h"
#include "platform/plist/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
Error unreadable(const QString &name)
{
    Error error = Error::make(TellwickIO::ErrorDomain, TellwickIO::AttachmentUnreadable,
        QStringLiteral("The attachment \u201c%1\u201d can no longer be read.").arg(name));
    error.recoverySuggestion = QStringLiteral("Remove it from the message and send the message again.");
    return error;
}
} // namespace

TellwickIOAttachment TellwickIOAttachment::attachmentWithPreferencesForIdentifier(const QString &domain)
{
    TellwickIOAttachment attachment;
    attachment.m_kind = Kind::Preferences;
    // The domain becomes part of a path, so it may not be empty, contain a slash or start with a
    // dot. "../x" gives the name "invalid.plist" and an empty path, which readContents() then
    // reports as unreadable.
    const bool safe = !domain.isEmpty() && !domain.contains(QLatin1Char('/')) && !domain.startsWith(QLatin1Char('.'));
    const QString name = safe ? domain : QStringLiteral("invalid");
    attachment.m_fileName = name + QStringLiteral(".plist");
    attachment.m_sourcePath
        = safe ? QDir::homePath() + QStringLiteral("/Library/Preferences/") + attachment.m_fileName : QString();
    return attachment;
}

TellwickIOAttachment TellwickIOAttachment::attachmentWithApplicationLog()
{
    TellwickIOAttachment attachment;
    attachment.m_kind = Kind::ApplicationLog;
    const QString process = QCoreApplication::applicationName();
    attachment.m_fileName = (process.isEmpty() ? QStringLiteral("Application") : process) + QStringLiteral(".log");
    attachment.m_sourcePath = SystemLog::logFilePath();
    return attachment;
}

TellwickIOAttachment TellwickIOAttachment::attachmentWithFile(const QString &path)
{
    TellwickIOAttachment attachment;
    attachment.m_kind = Kind::File;
    attachment.m_fileName = QFileInfo(path).fileName();
    attachment.m_sourcePath = path;
    return attachment;
}

std::optional<QByteArray> TellwickIOAttachment::readContents(Error *error) const
{
    QFile file(m_sourcePath);
    if (m_kind == Kind::ApplicationLog) {
        // A program that has logged nothing yet has no log file: that is an empty log.
        if (m_sourcePath.isEmpty() || !file.exists())
            return QByteArray();
        if (!file.open(QIODevice::ReadOnly)) {
            if (error)
                *error = unreadable(m_fileName);
            return std::nullopt;
        }
        // The newest entries are at the end: of a 5 MiB log the first 1 MiB is passed over. The
        // bound on read() still holds if the log grows meanwhile.
        if (file.size() > MaximumBytes)
            file.seek(file.size() - MaximumBytes);
        return file.read(MaximumBytes);
    }
    // isFile() keeps directories out. A file of exactly MaximumBytes passes, and an empty file
    // gives empty contents, not an error.
    if (m_sourcePath.isEmpty() || !QFileInfo(m_sourcePath).isFile() || !file.open(QIODevice::ReadOnly)
        || file.size() > MaximumBytes) {
        if (error)
            *error = unreadable(m_fileName);
        return std::nullopt;
    }
    QByteArray data = file.readAll();
    if (m_kind == Kind::Preferences) {
        // Support reads XML more easily than the binary form the preferences are kept in.
        const PropertyList plist = PropertyList::parse(data);
        // Data that does not parse or convert is sent as it was read.
        if (!plist.isNull()) {
            const QByteArray xml = plist.serialize(PropertyList::Format::Xml);
            if (!xml.isEmpty())
                data = xml;
        }
    }
    return data;
}
