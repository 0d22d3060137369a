#pragma once

#include "platform/runtime/Error.h"

#include <QByteArray>
#include <QString>

#include <optional>

// One attachment of a support message. Its contents are read when the message is sent,
// so that it carries what holds at that moment.
class TellwickIOAttachment
{
public:
    enum class Kind { Preferences, ApplicationLog, File };

    // The preferences of a domain (~/Library/Preferences/<domain>.plist), sent as XML.
    static TellwickIOAttachment attachmentWithPreferencesForIdentifier(const QString &domain);
    // The program's own log (the system log's file of this program).
    static TellwickIOAttachment attachmentWithApplicationLog();
    static TellwickIOAttachment attachmentWithFile(const QString &path);

    Kind kind() const { return m_kind; }
    // The name the message gives it.
    QString fileName() const { return m_fileName; }
    QString sourcePath() const { return m_sourcePath; }

    // The contents now, or nothing with an error when they can no longer be read.
    std::optional<QByteArray> readContents(Error *error = nullptr) const;

    // Attachments larger than this are cut to their last bytes (logs) or refused.
    static constexpr qint64 MaximumBytes = 4 * 1024 * 1024;

    bool operator==(const TellwickIOAttachment &other) const
    {
        return m_kind == other.m_kind && m_sourcePath == other.m_sourcePath;
    }

private:
    Kind m_kind = Kind::File;
    QString m_fileName;
    QString m_sourcePath;
};
