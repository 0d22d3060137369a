#pragma once

#include <QObject>
#include <QStringList>

// Receives the distributed-notification signal; QtDBus subscriptions need a slot.
class SignalReceiver : public QObject
{
    Q_OBJECT

public:
    QList<QStringList> received;

public slots:
    void notification(const QString &name, const QString &userInfo) { received.append({ name, userInfo }); }
};
