#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// What a user wrote about a crash, tied to that crash's event.
struct CrashFeedback
{
    enum class Source { Custom, Widget };

    QString message;
    std::optional<QString> name;
    std::optional<QString> email;
    Source source = Source::Custom;
    QUuid associatedEventId;
    QList<QByteArray> attachments; // not sent by this client

    QByteArray toJson(const QUuid &feedbackId) const;
};
