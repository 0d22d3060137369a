#pragma once

#include "platform/codesign/StaticCode.h"

#include <sys/types.h>

namespace codesign {

// Running code: a process tied to the signed bundle or file it executes. The executable
// is taken from /proc/<pid>/exe; it belongs to a bundle when it is that bundle's main
// executable, otherwise it is code of its own. A process whose executable was deleted or
// replaced since it started is refused (errSecCSGuestInvalid).
class Code
{
public:
    // The calling process.
    static OSStatus copySelf(SecCSFlags flags, Code *code);
    // Another process, named by its id (errSecCSInvalidAttributeValues for ids below 1,
    // errSecCSNoSuchCode when there is no such process or its image cannot be read).
    static OSStatus copyGuestWithProcessIdentifier(pid_t pid, SecCSFlags flags, Code *code);

    // Checks that the process still runs the same executable, then validates its code on
    // disk against the requirement (when given).
    OSStatus checkValidity(SecCSFlags flags, const Requirement *requirement, Error *errors = nullptr) const;
    OSStatus copySigningInformation(SecCSFlags flags, SigningInformation *information) const;

    const StaticCode &staticCode() const { return m_staticCode; }
    pid_t processIdentifier() const { return m_pid; }
    const QString &executablePath() const { return m_executable; }

    // The code an executable belongs to: its bundle folder when it is the bundle's main
    // executable, else the executable itself.
    static QString codePathForExecutable(const QString &executablePath);

private:
    static OSStatus create(pid_t pid, const QByteArray &procExe, SecCSFlags flags, Code *code);
    OSStatus stillRunsSameImage(QString *detail) const;

    StaticCode m_staticCode;
    pid_t m_pid = 0;
    QByteArray m_procExe;
    QString m_executable;
    quint64 m_device = 0;
    quint64 m_inode = 0;
};

} // namespace codesign
