#pragma once

#include "platform/ipc/IpcMessage.h"

#include <QCborArray>
#include <QString>

#include <limits>

// What the installer service offers its host: one call that starts the installation.
// On the wire each call is a message named after the method.
class VLInstallerRequestProtocol
{
public:
    static inline const QString StartInstallationFromHostProcessMethod
        = QStringLiteral("startInstallationFromHostProcess");

    virtual ~VLInstallerRequestProtocol() = default;

    // processID: what the host says its process identifier is; the service trusts only
    // the kernel's record of the connection.
    virtual void startInstallationFromHostProcess(qint32 processID) = 0;

    static IpcMessage startInstallationFromHostProcessMessage(qint32 processID)
    {
        return IpcMessage { StartInstallationFromHostProcessMethod, QCborArray { processID } };
    }

    // Turns a received message into the call; false (and no call) for anything that is
    // not a well-formed call of this protocol.
    static bool dispatch(VLInstallerRequestProtocol &target, const IpcMessage &message)
    {
        if (message.method != StartInstallationFromHostProcessMethod || message.arguments.size() != 1
            || !message.arguments.at(0).isInteger())
            return false;
        const qint64 processID = message.arguments.at(0).toInteger();
        if (processID < std::numeric_limits<qint32>::min() || processID > std::numeric_limits<qint32>::max())
            return false;
        target.startInstallationFromHostProcess(qint32(processID));
        return true;
    }
};
