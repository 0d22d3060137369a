#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Points HOME at a fresh temporary folder for the lifetime of the object, laid out like a
// macOS account (~/Library/Preferences, ~/Applications, ...), and XDG_RUNTIME_DIR at a
// fresh private folder beside it (service sockets), so no test touches the real ones.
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
    QString runtimePath() const { return m_runtime.path(); }

    // Writes data to a path relative to HOME, creating the folders on the way.
    bool writeFile(const QString &relative, const QByteArray &data) const;
    QByteArray readFile(const QString &relative) const;
    // Copies a file from tests/fixtures into HOME.
    bool copyFixture(const QString &fixture, const QString &relative) const;

private:
    // An environment variable set for the lifetime of the home, then put back as it was.
    struct SavedVariable
    {
        SavedVariable(const char *name, const QString &value);
        ~SavedVariable();
        const char *name;
        QByteArray old;
        bool wasSet;
    };

    QTemporaryDir m_dir;
    QTemporaryDir m_runtime;
    SavedVariable m_home;
    SavedVariable m_runtimeVariable;
};
