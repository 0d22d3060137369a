#pragma once

#include <QString>

#include <QStringList>

#include <memory>

// The system log. Lines go to syslog; tests see the exact lines through SystemLogCapture,
// and KEYLOOMS_LOG_STDERR=1 in the environment also copies them to standard error.
class SystemLog
{
public:
    // Thread-safe.
    static void write(const QString &line);

    // The program's own log file: when set, every line is also appended there as
    // "<UTC time, ISO 8601 with milliseconds> <process>[<pid>]: <line>", continuation lines
    // of a multi-line entry starting with a tab. The file is started afresh (the old one
    // kept as "<name>.1.log") once it passes MaximumLogFileBytes. Empty: no file (the
    // default; the application sets it at start).
    static void setLogFilePath(const QString &path);
    static QString logFilePath();
    // ~/Library/Logs/<processName>.log, or empty for a name that is no plain file name.
    static QString logFilePathForProcess(const QString &processName);
    static constexpr qint64 MaximumLogFileBytes = 8 * 1024 * 1024;
};

// Records every line written to the system log, from any thread, while it lives.
// Captures nest: each one that lives sees every line, and ending an inner one leaves
// the outer ones recording.
class SystemLogCapture
{
public:
    SystemLogCapture();
    ~SystemLogCapture();
    SystemLogCapture(const SystemLogCapture &) = delete;
    SystemLogCapture &operator=(const SystemLogCapture &) = delete;

    QStringList lines() const;
    bool contains(const QString &line) const;
    void clear();

    struct State;

private:
    std::shared_ptr<State> m_state;
};
