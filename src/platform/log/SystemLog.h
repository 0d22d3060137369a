#pragma once

#include <QString>

#include <functional>

// The system log. Lines go to syslog; tests install a capture hook to see the exact
// lines, and KEYLOOMS_LOG_STDERR=1 in the environment also copies them to standard error.
class SystemLog
{
public:
    using Hook = std::function<void(const QString &line)>;

    static void write(const QString &line);
    // Replaces the capture hook (an empty function removes it). Thread-safe.
    static void setCaptureHook(Hook hook);
};

// Records every line written to the system log while it lives.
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

private:
    struct State;
    State *m_state;
};
