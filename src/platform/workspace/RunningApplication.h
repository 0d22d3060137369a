#pragma once

#include <QMetaType>
#include <QString>

// How an application takes part in the desktop: regular applications have windows and a
// menu bar, accessory ones (LSUIElement) only windows, prohibited ones (LSBackgroundOnly)
// neither.
enum class ApplicationActivationPolicy { Regular = 0, Accessory = 1, Prohibited = 2 };

// One running application: the first process of a bundle identifier.
struct RunningApplication
{
    qint64 processIdentifier = 0;
    QString bundleIdentifier;
    QString localizedName;
    QString bundlePath; // empty for a program that is not inside a bundle
    QString executablePath;
    ApplicationActivationPolicy activationPolicy = ApplicationActivationPolicy::Regular;

    bool operator==(const RunningApplication &) const = default;
};

Q_DECLARE_METATYPE(RunningApplication)
