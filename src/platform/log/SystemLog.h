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
