#pragma once

#include <QByteArray>
#include <QString>

class TemporaryHome;

// Writes an application bundle into the temporary HOME: Info.plist (XML) with the given
// entries (raw XML of keys and values), and, when given, the sleeper program copied in
// as its executable. Answers the bundle's path.
QString writeTestBundle(const TemporaryHome &home, const QString &relativePath, const QByteArray &infoEntries,
    const QString &executableName = QString());

// Kills a process and waits (bounded) until /proc no longer shows its executable.
bool killAndWait(qint64 processIdentifier);
