#include "SystemLog.h"

#include <QMutex>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <syslog.h>

namespace {
QMutex &hookMutex()
{
    static QMutex mutex;
    return mutex;
}
SystemLog::Hook &hookSlot()
{
    static SystemLog::Hook hook;
    return hook;
}
bool copyToStderr()
{
    static const bool enabled = qEnvironmentVariableIntValue("KEYLOOMS_LOG_STDERR") == 1;
    return enabled;
}
} // namespace

void SystemLog::write(const QString &line)
{
    const QByteArray utf8 = line.toUtf8();
    syslog(LOG_NOTICE, "%s", utf8.constData());
    if (copyToStderr()) {
        std::fprintf(stderr, "%s\n", utf8.constData());
        std::fflush(stderr);
    }
    Hook hook;
    {
        QMutexLocker lock(&hookMutex());
        hook = hookSlot();
    }
    if (hook)
        hook(line);
}

void SystemLog::setCaptureHook(Hook hook)
{
    QMutexLocker lock(&hookMutex());
    hookSlot() = std::move(hook);
}

struct SystemLogCapture::State {
    mutable QMutex mutex;
    QStringList lines;
};

SystemLogCapture::SystemLogCapture()
    : m_state(new State)
{
    State *state = m_state;
    SystemLog::setCaptureHook([state](const QString &line) {
        QMutexLocker lock(&state->mutex);
        state->lines.append(line);
    });
}

SystemLogCapture::~SystemLogCapture()
{
    SystemLog::setCaptureHook({});
    delete m_state;
}

QStringList SystemLogCapture::lines() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->lines;
}

bool SystemLogCapture::contains(const QString &line) const
{
    return lines().contains(line);
}

void SystemLogCapture::clear()
{
    QMutexLocker lock(&m_state->mutex);
    m_state->lines.clear();
}
