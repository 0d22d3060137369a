#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Points HOME (and XDG_RUNTIME_DIR) at a fresh temporary folder for the lifetime of the
// object, laid out like a macOS account: ~/Library/Preferences, ~/Applications, ...
class TemporaryHome
{
public:
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome &) = delete;
    TemporaryHome &operator=(const TemporaryHome &) = delete;

    QString path() const { return m_dir.path(); }
    QString filePath(const QString &relative) const { return m_dir.filePath(relative); }
    QString preferencesPath() const { return filePath(QStringLiteral("Library/Preferences")); }

    // Writes data to a path relative to HOME, creating the folders on the way.
    bool writeFile(const QString &relative, const QByteArray &data) const;
    QByteArray readFile(const QString &relative) const;
    // Copies a file from tests/fixtures into HOME.
    bool copyFixture(const QString &fixture, const QString &relative) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_oldHome;
    bool m_hadHome = false;
};
