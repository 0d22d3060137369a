/*
 * Hands the arguments, without the program name, to DiskImageCommand::run and returns its result
 * as the exit status. Standard input is read to its end only if run calls readInput.
 */
#include "DiskImageCommand.h"

#include "platform/runtime/ProcessSignals.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    ignoreFileSizeLimitSignal();
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const auto readInput = [] {
        QFile input;
        if (!input.open(stdin, QIODevice::ReadOnly))
            return QByteArray();
        return input.readAll();
    };
    return DiskImageCommand::run(arguments, readInput, stdout, stderr);
}
