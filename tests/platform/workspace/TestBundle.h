#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class TemporaryHome;

// Writes an application bundle into the temporary HOME: Info.plist (XML) with the given
// entries (raw XML of keys and values), and, when given, the sleeper program copied in
// as its executable. Answers the bundle's path.
QString writeTestBundle(const TemporaryHome &home, const QString &relativePath, const QByteArray &infoEntries,
    const QString &executableName = QString());

// A bundle identifier no other run of the tests uses at the same time ("<base>.p<pid>.<n>"),
// so that tests running in parallel never see each other's processes.
QString uniqueBundleIdentifier(const QString &base);

// Kills a process and waits (bounded) until /proc no longer shows its executable.
bool killAndWait(qint64 processIdentifier);

// Processes a test started; each is killed when the guard ends, also when the test
// fails half-way, so no child outlives its test.
class LaunchedProcesses
{
public:
    LaunchedProcesses() = default;
    ~LaunchedProcesses();
    LaunchedProcesses(const LaunchedProcesses &) = delete;
    LaunchedProcesses &operator=(const LaunchedProcesses &) = delete;

    void add(qint64 processIdentifier);
    // Kills one now; answers whether it is gone.
    bool kill(qint64 processIdentifier);

private:
    QList<qint64> m_processes;
};
