#include "TellwickIOAttachment.h"

#include "TellwickIO.h"

#include "platform/files/RegularFile.h"
#include "platform/log/SystemLog.h"
#include "platform/plist/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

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
    // Regular files only (a FIFO or device would block or never end), read within the cap.
    if (m_kind == Kind::ApplicationLog) {
        // A program that has logged nothing yet has no log file: that is an empty log.
        if (m_sourcePath.isEmpty() || !QFileInfo::exists(m_sourcePath))
            return QByteArray();
        struct stat status {};
        const UniqueFd fd = openRegularFile(m_sourcePath, nullptr, 0, &status);
        std::optional<QByteArray> tail;
        // The log may grow while it is read: a little more is taken, and its end kept.
        constexpr qint64 Growth = 256 * 1024;
        if (fd.valid()
            && (status.st_size <= MaximumBytes || ::lseek(fd.get(), status.st_size - MaximumBytes, SEEK_SET) >= 0))
            tail = readAllFromDescriptor(fd.get(), MaximumBytes + Growth, std::min<qint64>(status.st_size, MaximumBytes));
        if (!tail) {
            if (error)
                *error = unreadable(m_fileName);
            return std::nullopt;
        }
        return tail->right(MaximumBytes);
    }
    std::optional<QByteArray> contents
        = m_sourcePath.isEmpty() ? std::nullopt : readRegularFile(m_sourcePath, MaximumBytes);
    if (!contents) {
        if (error)
            *error = unreadable(m_fileName);
        return std::nullopt;
    }
    QByteArray data = *contents;
    if (m_kind == Kind::Preferences) {
        // Support reads XML more easily than the binary form the preferences are kept in.
        const PropertyList plist = PropertyList::parse(data);
        if (!plist.isNull()) {
            const QByteArray xml = plist.serialize(PropertyList::Format::Xml);
            if (!xml.isEmpty())
                data = xml;
        }
    }
    return data;
}
