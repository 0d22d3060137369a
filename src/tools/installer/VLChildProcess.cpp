/*
 * Runs one helper to its end in a single blocking call: start it, hand over the whole standard
 * input, then alternate short waits with draining the merged output. The watch is asked after a
 * wait and can end the run early.
 */
#include "VLChildProcess.h"

#include "platform/runtime/ProcessSignals.h"

#include <QProcess>

#include <csignal>
#include <mutex>

void VLChildProcess::ignoreBrokenPipeSignal()
{
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

VLChildProcess::Result VLChildProcess::run(const QString &program, const QStringList &arguments,
    const QByteArray &standardInput, const Watch &watch, int watchIntervalMs, qsizetype maximumOutput)
{
    ignoreBrokenPipeSignal();

    Result result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Ignored signals survive exec; the child should see the usual defaults.
    process.setChildProcessModifier([] {
        std::signal(SIGPIPE, SIG_DFL);
        restoreFileSizeLimitSignal();
    });
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(-1)) {
        result.startError = process.errorString();
        return result;
    }
    result.started = true;

    if (!standardInput.isEmpty())
        process.write(standardInput);
    process.closeWriteChannel();

    auto drain = [&] {
        const QByteArray chunk = process.readAll();
        // Output past the limit is still read, so the child keeps moving, but is dropped: with 10
        // bytes of room a 25-byte chunk adds 10 and sets the flag.
        const qsizetype room = maximumOutput - result.output.size();
        if (chunk.size() > room)
            result.outputTruncated = true;
        if (room > 0)
            result.output.append(chunk.left(room));
    };

    bool killed = false;
    while (process.state() != QProcess::NotRunning) {
        process.waitForFinished(watchIntervalMs);
        drain();
        if (!killed && watch && process.state() != QProcess::NotRunning && !watch()) {
            process.kill();
            killed = true;
        }
    }
    // Needed when the child ended before the loop was entered, as no drain has run by then.
    drain();

    // A child killed for the watch counts as abnormal whatever status it left.
    result.normalExit = !killed && process.exitStatus() == QProcess::NormalExit;
    result.exitStatus = result.normalExit ? process.exitCode() : -1;
    return result;
}
