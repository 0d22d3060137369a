#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

// One in-process notification: a name, the object that posted it (an identity used for
// filtering; may be null) and a user-info dictionary.
struct Notification
{
    QString name;
    QObject *object = nullptr;
    QVariantMap userInfo;
};
