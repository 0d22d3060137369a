#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// One crash of an earlier run, read from the report its crash handler wrote (the format
// is in docs/crash-reports.md). It carries no user or host names: frames name modules by
// file name only, and an uncaught exception by its type alone.
struct CrashEvent
{
    QUuid eventId;
    QDateTime timestamp; // UTC
    int signal = 0;
    QString signalName;
    int code = 0;
    quint64 address = 0;
    QString exceptionType; // empty unless an uncaught C++ exception ended the run
    QStringList frames;
    bool incomplete = false; // the report ends before its last line
    QString environment;

    // Largest report read; a larger file is no report of ours.
    static constexpr qint64 MaximumReportSize = 256 * 1024;

    // The event in a report, or none with *problem (when given) saying why not. The report
    // must name itself by eventId (the file's name) and program.
    static std::optional<CrashEvent> fromReport(
        const QByteArray &report, const QUuid &eventId, const QString &program, QString *problem = nullptr);

    // The document sent for the event.
    QByteArray toJson() const;
};
