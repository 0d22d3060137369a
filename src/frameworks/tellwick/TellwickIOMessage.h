#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

// A support message as it was sent: what the user wrote, who they are, the metadata the
// support object carried and the attachments' contents at the moment of sending.
struct TellwickIOMessage
{
    struct Attachment
    {
        QString fileName;
        QByteArray contents;
    };

    QString identifier; // a new UUID per message
    QString formIdentifier;
    QString productName;
    QString subject;
    QString body;
    QString sender; // the name given, or empty
    QString email;
    QString language;
    QDateTime date;
    QMap<QString, QString> metaData;
    QList<Attachment> attachments;

    // The outbox and wire form (docs/tellwick-outbox.md).
    QByteArray toJson() const;
};
