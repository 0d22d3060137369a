#pragma once

#include "platform/runtime/Error.h"

#include <QString>

#include <sys/types.h>

#include <optional>

// The one launcher: starts an application bundle's executable (Info.plist
// "CFBundleExecutable" in Contents/MacOS) as a detached process: its own session, "/" as working folder,
// standard streams on /dev/null, reparented away from us. Optionally as another user:
// the child takes that user's groups, group and user id before it runs anything, which
// only root may do. A failure to start in the child comes back through a close-on-exec
// pipe, so a successful result means the program really runs.
class ApplicationLauncher
{
public:
    static const QString ErrorDomain;

    enum class Outcome {
        Launched,
        CouldNotSpawn, // nothing was started: bad bundle, no process could be made
        Failed, // the child could not change user or run the executable
    };
    struct Result
    {
        Outcome outcome = Outcome::CouldNotSpawn;
        // For Failed: the system error number the child met; for CouldNotSpawn: 1.
        int status = 0;
        Error error;
        // For Launched: the application's process (it is not our child).
        qint64 processIdentifier = 0;
        bool launched() const { return outcome == Outcome::Launched; }
    };

    // asUser: run as that user; nothing means as ourselves (also when it is our own id).
    static Result openApplication(const QString &bundlePath, std::optional<uid_t> asUser = std::nullopt);

    // The executable a bundle declares, or nothing with an error when the bundle has no
    // readable Info.plist, no plain executable name, or no regular file of that name.
    static std::optional<QString> executablePath(const QString &bundlePath, Error *error = nullptr);
};
