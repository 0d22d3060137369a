#pragma once

#include "platform/bundle/Bundle.h"

#include <QMetaType>
#include <QString>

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
