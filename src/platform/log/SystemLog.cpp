#include "SystemLog.h"

#include <QMutex>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <syslog.h>
#include <vector>

struct SystemLogCapture::State
{
    mutable QMutex mutex;
    QStringList lines;
};

namespace {
QMutex &capturesMutex()
{
    static QMutex mutex;
    return mutex;
}
// The captures that live, in the order they began. A line being delivered holds its
// capture's state, so a capture ending on another thread meanwhile frees nothing in use.
std::vector<std::shared_ptr<SystemLogCapture::State>> &captures()
{
    static std::vector<std::shared_ptr<SystemLogCapture::State>> list;
    return list;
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
    std::vector<std::shared_ptr<SystemLogCapture::State>> receivers;
    {
        QMutexLocker lock(&capturesMutex());
        receivers = captures();
    }
    for (const auto &state : receivers) {
        QMutexLocker lock(&state->mutex);
        state->lines.append(line);
    }
}

SystemLogCapture::SystemLogCapture()
    : m_state(std::make_shared<State>())
{
    QMutexLocker lock(&capturesMutex());
    captures().push_back(m_state);
}

SystemLogCapture::~SystemLogCapture()
{
    QMutexLocker lock(&capturesMutex());
    auto &list = captures();
    list.erase(std::remove(list.begin(), list.end(), m_state), list.end());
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
