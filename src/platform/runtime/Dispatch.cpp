/*
 * Hands tasks over through Qt, to the application object's thread or to the shared pool, without
 * waiting for them to finish.
 */
#include "platform/runtime/Dispatch.h"

#include "platform/log/SystemLog.h"

#include <QCoreApplication>
#include <QThreadPool>

void dispatchMain(std::function<void()> task)
{
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object there is no receiver to queue the task on.
    if (!app) {
        SystemLog::write(QStringLiteral("dispatchMain: no application object, task dropped"));
        return;
    }
    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

void dispatchBackground(std::function<void()> task)
{
    QThreadPool::globalInstance()->start(std::move(task));
}
