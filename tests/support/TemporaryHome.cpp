/*
 * Builds a throwaway home and runtime folder, points the process environment at them, and reads
 * and writes files by paths relative to the home. Member order matters: both folders exist before
 * the variables that name them are set, and destruction in reverse restores the environment before
 * the folders are removed.
 */
#include "TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TemporaryHome::SavedVariable::SavedVariable(const char *variable, const QString &value)
    : name(variable)
    , old(qgetenv(variable))
    , wasSet(qEnvironmentVariableIsSet(variable))
{
    // The old value and wasSet are captured in the initialisers above, before this overwrites the
    // variable.
    qputenv(variable, QFile::encodeName(value));
}

TemporaryHome::SavedVariable::~SavedVariable()
{
    // A variable that was unset has to be removed again, not set to empty, so wasSet decides here
    // and not the contents of old.
    if (wasSet)
        qputenv(name, old);
    else
        qunsetenv(name);
}

TemporaryHome::TemporaryHome()
    : m_dir(QDir::tempPath() + QStringLiteral("/keylooms-home-XXXXXX"))
    , m_runtime(QDir::tempPath() + QStringLiteral("/keylooms-run-XXXXXX"))
    , m_home("HOME", m_dir.path())
    , m_runtimeVariable("XDG_RUNTIME_DIR", m_runtime.path())
{
    // A runtime folder is private to its user; services refuse any other.
    QFile::setPermissions(m_runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir home(m_dir.path());
    home.mkpath(QStringLiteral("Library/Preferences"));
    home.mkpath(QStringLiteral("Library/Containers"));
    home.mkpath(QStringLiteral("Library/Application Support"));
    home.mkpath(QStringLiteral("Applications"));
}

TemporaryHome::~TemporaryHome() = default;

bool TemporaryHome::writeFile(const QString &relative, const QByteArray &data) const
{
    const QString target = filePath(relative);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as failure, and so does the -1 that write returns on error.
    return file.write(data) == data.size();
}

QByteArray TemporaryHome::readFile(const QString &relative) const
{
    QFile file(filePath(relative));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool TemporaryHome::copyFixture(const QString &fixture, const QString &relative) const
{
    QFile source(QStringLiteral(KL_FIXTURES_DIR "/") + fixture);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    return writeFile(relative, source.readAll());
}
