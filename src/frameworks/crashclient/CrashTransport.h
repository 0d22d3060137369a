#pragma once

#include "platform/runtime/Error.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

// One thing to send: a crash event or a user feedback record, as a JSON document.
struct CrashEnvelope
{
    QString type; // "event" or "feedback"
    QUuid identifier;
    QByteArray body;
};

// Sends envelopes to the crash-report service. Called from the client's own thread and
// from the thread that captures feedback, so implementations are thread-safe.
class CrashTransport
{
public:
    virtual ~CrashTransport() = default;
    virtual bool send(const CrashEnvelope &envelope, Error *error) = 0;
};
