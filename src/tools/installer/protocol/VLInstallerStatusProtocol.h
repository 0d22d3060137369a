/*
 * Carries each report from the service to the host as a message named after its method. The static
 * builders pack a report's arguments into a CBOR array on the sending side, and dispatch checks
 * name, count and types on the receiving side before it calls the matching virtual of its target.
 * Both sides share the name constants, so a change to an argument list has to be made in a builder
 * and in dispatch together. No state is kept here, so the order of the reports is up to the
 * sender.
 */
#pragma once

#include "platform/ipc/IpcMessage.h"
#include "platform/runtime/Error.h"

#include <QCborArray>
#include <QString>

#include <optional>

// What the host offers the installer service: the reports of one installation, in slot
// order. installerDidFinishWithSuccess is the final word.
class VLInstallerStatusProtocol
{
public:
    static inline const QString InstallerDidExtractUpdateMethod = QStringLiteral("installerDidExtractUpdate");
    static inline const QString InstallerDidReportProgressMethod = QStringLiteral("installerDidReportProgress");
    static inline const QString InstallerDidPrepareUpdateMethod = QStringLiteral("installerDidPrepareUpdate");
    static inline const QString InstallerDidFinishWithSuccessMethod = QStringLiteral("installerDidFinishWithSuccess");

    virtual ~VLInstallerStatusProtocol() = default;

    virtual void installerDidExtractUpdate() = 0;
    // The progress value of the current phase, 0.0 to 1.0.
    virtual void installerDidReportProgress(double progress) = 0;
    virtual void installerDidPrepareUpdate() = 0;
    // No error on success.
    virtual void installerDidFinishWithSuccess(bool success, const std::optional<Error> &error) = 0;

    static IpcMessage installerDidExtractUpdateMessage() { return IpcMessage { InstallerDidExtractUpdateMethod, {} }; }
    static IpcMessage installerDidReportProgressMessage(double progress)
    {
        return IpcMessage { InstallerDidReportProgressMethod, QCborArray { progress } };
    }
    static IpcMessage installerDidPrepareUpdateMessage() { return IpcMessage { InstallerDidPrepareUpdateMethod, {} }; }
    static IpcMessage installerDidFinishWithSuccessMessage(bool success, const std::optional<Error> &error)
    {
        // The array holds two elements even on success, because the encoded error takes the second
        // place; dispatch refuses any other count.
        return IpcMessage { InstallerDidFinishWithSuccessMethod,
            QCborArray { success, IpcMessage::encodeError(error) } };
    }

    // Turns a received message into the call; false (and no call) for anything that is
    // not a well-formed call of this protocol.
    static bool dispatch(VLInstallerStatusProtocol &target, const IpcMessage &message)
    {
        const QCborArray &arguments = message.arguments;
        if (message.method == InstallerDidExtractUpdateMethod && arguments.isEmpty()) {
            target.installerDidExtractUpdate();
            return true;
        }
        // Only a CBOR double passes: an integer 1 would be refused, while the builder's double
        // parameter makes 1.0 a double element.
        if (message.method == InstallerDidReportProgressMethod && arguments.size() == 1 && arguments.at(0).isDouble()) {
            target.installerDidReportProgress(arguments.at(0).toDouble());
            return true;
        }
        if (message.method == InstallerDidPrepareUpdateMethod && arguments.isEmpty()) {
            target.installerDidPrepareUpdate();
            return true;
        }
        // The flag and the error are checked by type alone and handed on as they came; dispatch
        // does not compare the two.
        if (message.method == InstallerDidFinishWithSuccessMethod && arguments.size() == 2 && arguments.at(0).isBool()
            && (arguments.at(1).isNull() || arguments.at(1).isMap())) {
            target.installerDidFinishWithSuccess(arguments.at(0).toBool(), IpcMessage::decodeError(arguments.at(1)));
            return true;
        }
        return false;
    }
};
