#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// Runs a helper program (unzip, the disk-image command, the Gatekeeper scanner) to its
// end. Standard output and standard error share one pipe that is drained while the child
// runs, so a chatty child can never block on a full pipe; SIGPIPE is ignored in this
// process, so writing to a child that already exited cannot end the installer.
class VLChildProcess
{
public:
    struct Result
    {
        bool started = false;
        QString startError; // why the program could not be started
        bool normalExit = false; // false when the child died of a signal or was stopped
        int exitStatus = -1; // exit code after a normal exit, -1 otherwise
        QByteArray output; // merged output, at most the limit asked for (the beginning)
        bool outputTruncated = false; // the child wrote more than the limit
    };

    // Called between short waits while the child runs; answering false kills the child.
    using Watch = std::function<bool()>;

    static constexpr qsizetype OutputLimit = 1024 * 1024;

    static Result run(const QString &program, const QStringList &arguments, const QByteArray &standardInput = {},
        const Watch &watch = {}, int watchIntervalMs = 100, qsizetype maximumOutput = OutputLimit);

    // Ignores SIGPIPE for the whole process (idempotent). Children get the default back.
    static void ignoreBrokenPipeSignal();
};
