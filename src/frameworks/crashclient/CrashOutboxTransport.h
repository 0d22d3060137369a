#pragma once

#include "frameworks/crashclient/CrashTransport.h"

// The default transport: each envelope becomes a file "<type>-<identifier>.json" in an
// outbox folder (created on first use, private to the user), written atomically, for a
// sender outside the program to pick up.
class CrashOutboxTransport : public CrashTransport
{
public:
    explicit CrashOutboxTransport(const QString &folder);
    bool send(const CrashEnvelope &envelope, Error *error) override;
    const QString &folder() const { return m_folder; }

private:
    QString m_folder;
};
