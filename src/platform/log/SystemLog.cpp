/*
 * Sends each line to syslog, optionally to standard error, then to the log file and to the
 * captures alive at that moment. The log file, the list of captures and each capture's lines have
 * their own mutex, and write() holds no two of them at once. The file is opened lazily by the
 * first line after a path is set.
 */
#include "SystemLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    // Read once, at the first line written; later changes to the environment have no effect.
    static const bool enabled = qEnvironmentVariableIntValue("KEYLOOMS_LOG_STDERR") == 1;
    return enabled;
}
struct LogFile
{
    QMutex mutex;
    QString path;
    QFile file;
};
LogFile &logFile()
{
    static LogFile file;
    return file;
}

void appendToLogFile(const QString &line)
{
    LogFile &log = logFile();
    QMutexLocker lock(&log.mutex);
    if (log.path.isEmpty())
        return;
    // The size is checked before writing, so a file may pass the limit by its last entry.
    if (log.file.isOpen() && log.file.size() > SystemLog::MaximumLogFileBytes) {
        log.file.close();
        QString rotated = log.path;
        // Relies on setLogFilePath() having ensured the ".log" ending: "app.log" becomes
        // "app.1.log".
        rotated.replace(rotated.size() - 4, 4, QStringLiteral(".1.log"));
        // QFile::rename() doesn't overwrite, so the previous rotated file has to go first.
        QFile::remove(rotated);
        QFile::rename(log.path, rotated);
    }
    if (!log.file.isOpen()) {
        QDir().mkpath(QFileInfo(log.path).absolutePath());
        log.file.setFileName(log.path);
        // After a failed open the file stays closed, so the next line tries again.
        if (!log.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return;
    }
    QString entry = line;
    entry.replace(QLatin1Char('\n'), QStringLiteral("\n\t"));
    const QString text = QStringLiteral("%1 %2[%3]: %4\n")
                             .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs),
                                 QCoreApplication::applicationName(), QString::number(QCoreApplication::applicationPid()),
                                 entry);
    log.file.write(text.toUtf8());
}
} // namespace

void SystemLog::setLogFilePath(const QString &path)
{
    LogFile &log = logFile();
    QMutexLocker lock(&log.mutex);
    // Closing makes the next line open the new path, even if the old file was in use.
    log.file.close();
    log.path = path.endsWith(QLatin1String(".log")) || path.isEmpty() ? path : path + QStringLiteral(".log");
}

QString SystemLog::logFilePath()
{
    LogFile &log = logFile();
    QMutexLocker lock(&log.mutex);
    return log.path;
}

QString SystemLog::logFilePathForProcess(const QString &processName)
{
    if (processName.isEmpty() || processName.contains(QLatin1Char('/')) || processName.startsWith(QLatin1Char('.'))
        || processName.contains(QChar(0)))
        return {};
    return QDir::homePath() + QStringLiteral("/Library/Logs/") + processName + QStringLiteral(".log");
}

void SystemLog::write(const QString &line)
{
    const QByteArray utf8 = line.toUtf8();
    // The line is passed as an argument, never as the format, so a percent sign in it is printed
    // as it stands.
    syslog(LOG_NOTICE, "%s", utf8.constData());
    if (copyToStderr()) {
        std::fprintf(stderr, "%s\n", utf8.constData());
        std::fflush(stderr);
    }
    appendToLogFile(line);
    std::vector<std::shared_ptr<SystemLogCapture::State>> receivers;
    {
        QMutexLocker lock(&capturesMutex());
        // Copying the list lets captures begin and end while lines are delivered. One that ends
        // meanwhile may still receive this line in its state.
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
    // Matches a whole recorded line, not a part of one.
    return lines().contains(line);
}

void SystemLogCapture::clear()
{
    QMutexLocker lock(&m_state->mutex);
    m_state->lines.clear();
}
