#pragma once

#include "platform/runtime/Error.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Where the socket of a named service lives. A service run by a user listens in
// $XDG_RUNTIME_DIR, one run by root in /run; both are folders that only their owner
// can write, so nobody else can put a socket of that name in place. Clients look in
// their own runtime folder first, then in /run.
class IpcServicePath
{
public:
    static const QString ErrorDomain;
    enum ErrorCode { InvalidServiceName = 1, NoServiceDirectory = 2, UnsafeServiceDirectory = 3 };

    // Service names are reverse-DNS words: letters, digits, '.', '-' and '_', no leading
    // '.', at most 200 characters.
    static bool isValidServiceName(const QString &name);

    // The folder in which this process would listen.
    static std::optional<QString> listeningDirectory(Error *error = nullptr);
    // The folders a client searches, in order.
    static QStringList clientDirectories();
    // Checks that a folder is a real directory owned by root or by us and writable by
    // nobody else.
    static bool isSafeDirectory(const QString &directory, Error *error = nullptr);

    static std::optional<QString> socketPath(
        const QString &directory, const QString &serviceName, Error *error = nullptr);

    // The rules above, or (with a folder) that one folder for listening and for
    // searching alike: tests install such an instance with ScopedOverride<IpcServicePath>.
    explicit IpcServicePath(const QString &onlyDirectory = QString());
    static std::shared_ptr<IpcServicePath> makeDefaultService();
    QString onlyDirectory() const { return m_onlyDirectory; }

private:
    QString m_onlyDirectory;
};
