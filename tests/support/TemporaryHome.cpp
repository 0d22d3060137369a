#include "TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TemporaryHome::TemporaryHome()
    : m_dir(QDir::tempPath() + QStringLiteral("/keylooms-home-XXXXXX"))
{
    m_hadHome = qEnvironmentVariableIsSet("HOME");
    m_oldHome = qgetenv("HOME");
    qputenv("HOME", m_dir.path().toLocal8Bit());
    QDir home(m_dir.path());
    home.mkpath(QStringLiteral("Library/Preferences"));
    home.mkpath(QStringLiteral("Library/Containers"));
    home.mkpath(QStringLiteral("Library/Application Support"));
    home.mkpath(QStringLiteral("Applications"));
}

TemporaryHome::~TemporaryHome()
{
    if (m_hadHome)
        qputenv("HOME", m_oldHome);
    else
        qunsetenv("HOME");
}

bool TemporaryHome::writeFile(const QString &relative, const QByteArray &data) const
{
    const QString target = filePath(relative);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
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
