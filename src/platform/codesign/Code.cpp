/*
 * Ties a running process to the signed code on disk that it executes. Both public factories end in
 * create, which reads the process's exe link under /proc, records the device and inode of the
 * running image, compares them with the file at that path and only then opens the matching static
 * code. The recorded pair is what checkValidity compares again later, before it hands over to the
 * static code for the signature work. A Code therefore has to come from one of the factories
 * before its checks mean anything.
 */
#include "platform/codesign/Code.h"

#include "platform/bundle/Bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace codesign {

namespace {

bool readLink(const QByteArray &path, QString *target)
{
    // readlink cuts a long target without an error and adds no terminator, so a completely filled
    // buffer may be a cut path and is refused. The longest accepted target is 4095 bytes.
    QByteArray buffer(4096, '\0');
    const ssize_t n = ::readlink(path.constData(), buffer.data(), std::size_t(buffer.size()));
    if (n <= 0 || n >= buffer.size())
        return false;
    buffer.truncate(int(n));
    *target = QFile::decodeName(buffer);
    return true;
}

} // namespace

QString Code::codePathForExecutable(const QString &executablePath)
{
    // A bundle's code is the bundle only for its main executable; a helper beside it is
    // code of its own.
    const QString bundlePath = Bundle::bundlePathForExecutable(executablePath);
    if (bundlePath.isEmpty())
        return executablePath;
    const Bundle bundle(bundlePath);
    // Both sides must be absolute and cleaned for the comparison to hold; "/x/./y" and "/x/y"
    // would otherwise differ.
    if (bundle.executablePath() != QDir::cleanPath(QFileInfo(executablePath).absoluteFilePath()))
        return executablePath;
    return bundle.bundlePath();
}

OSStatus Code::create(pid_t pid, const QByteArray &procExe, SecCSFlags flags, Code *code)
{
    QString executable;
    if (!readLink(procExe, &executable))
        return errSecCSNoSuchCode;
    // Linux appends this suffix to the link text once the executable's file is unlinked. The text
    // is then no longer a path that could be checked.
    if (executable.endsWith(QLatin1String(" (deleted)")))
        return errSecCSGuestInvalid;
    Code result;
    result.m_pid = pid;
    result.m_procExe = procExe;
    result.m_executable = executable;
    struct stat running
    {
    };
    // The exe link leads to the image really in use, even when another file now sits at the same
    // path, so these numbers identify what runs.
    if (::stat(procExe.constData(), &running) != 0)
        return errSecCSNoSuchCode;
    result.m_device = running.st_dev;
    result.m_inode = running.st_ino;
    if (result.stillRunsSameImage(nullptr) != errSecSuccess)
        return errSecCSGuestInvalid;
    const OSStatus status = StaticCode::createWithPath(codePathForExecutable(executable), flags, &result.m_staticCode);
    if (status != errSecSuccess)
        return status;
    // The output is written only after every step succeeded; on failure the caller's object stays
    // as it was.
    if (code)
        *code = result;
    return errSecSuccess;
}

OSStatus Code::copySelf(SecCSFlags flags, Code *code)
{
    return create(::getpid(), QByteArrayLiteral("/proc/self/exe"), flags, code);
}

OSStatus Code::copyGuestWithProcessIdentifier(pid_t pid, SecCSFlags flags, Code *code)
{
    if (pid <= 0)
        return errSecCSInvalidAttributeValues;
    return create(pid, QByteArrayLiteral("/proc/") + QByteArray::number(pid) + QByteArrayLiteral("/exe"), flags, code);
}

OSStatus Code::stillRunsSameImage(QString *detail) const
{
    // The process must still run the image seen at creation, and that image must still be
    // the file at the executable's path: otherwise what is checked on disk is not what runs.
    struct stat running
    {
    };
    struct stat onDisk
    {
    };
    const bool same = ::stat(m_procExe.constData(), &running) == 0 && running.st_dev == m_device
        && running.st_ino == m_inode && ::stat(QFile::encodeName(m_executable).constData(), &onDisk) == 0
        && onDisk.st_dev == m_device && onDisk.st_ino == m_inode;
    if (!same && detail)
        *detail = QStringLiteral("the process no longer runs %1").arg(m_executable);
    return same ? errSecSuccess : errSecCSGuestInvalid;
}

OSStatus Code::checkValidity(SecCSFlags flags, const Requirement *requirement, Error *errors) const
{
    QString detail;
    OSStatus status = stillRunsSameImage(&detail);
    if (status == errSecSuccess)
        return m_staticCode.checkValidity(flags, requirement, errors);
    if (errors)
        *errors = statusError(status, detail);
    return status;
}

OSStatus Code::copySigningInformation(SecCSFlags flags, SigningInformation *information) const
{
    return m_staticCode.copySigningInformation(flags, information);
}

} // namespace codesign
