/*
 * Builds the compact JSON document for one feedback record, identified by the caller's feedbackId
 * and tied to its crash by the event's identifier.
 */
#include "frameworks/crashclient/CrashFeedback.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QByteArray CrashFeedback::toJson(const QUuid &feedbackId) const
{
    QJsonObject document {
        { QStringLiteral("format"), 1 },
        { QStringLiteral("type"), QStringLiteral("feedback") },
        { QStringLiteral("feedback_id"), feedbackId.toString(QUuid::WithoutBraces) },
        { QStringLiteral("event_id"), associatedEventId.toString(QUuid::WithoutBraces) },
        { QStringLiteral("message"), message },
        { QStringLiteral("source"), source == Source::Custom ? QStringLiteral("custom") : QStringLiteral("widget") },
        { QStringLiteral("attachments"), QJsonArray() },
    };
    // Name and email are left out altogether when not given, so a reader can tell an absent value
    // from one given as empty text.
    if (name)
        document.insert(QStringLiteral("name"), *name);
    if (email)
        document.insert(QStringLiteral("email"), *email);
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}
