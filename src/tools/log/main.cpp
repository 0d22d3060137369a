// kl-log show --predicate 'sender == "<process>"' --info --debug --last 24h
//
// Prints the process's own log entries of the last 24 hours (see LogShowCommand.h).

#include "LogShowCommand.h"

#include "platform/runtime/Clock.h"
#include "platform/runtime/ProcessSignals.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    ignoreFileSizeLimitSignal();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromUtf8(argv[i]));
    const LogShowCommand::Outcome outcome = LogShowCommand::run(arguments, Clock::system().now());
    std::fwrite(outcome.standardOutput.constData(), 1, size_t(outcome.standardOutput.size()), stdout);
    std::fwrite(outcome.standardError.constData(), 1, size_t(outcome.standardError.size()), stderr);
    return outcome.exitCode;
}
