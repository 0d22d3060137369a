/*
 * Replaces delivery over a session bus with one line in the system log, holding the user info as
 * compact JSON, and reports success unconditionally.
 */
#include "platform/notify/LogDistributedNotificationCenter.h"

#include "platform/log/SystemLog.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
// Keeps one post to one readable line of the log.
constexpr qsizetype MaximumLoggedUserInfo = 1024;
} // namespace

bool LogDistributedNotificationCenter::postNotificationName(
    const QString &name, const PropertyList::Dictionary &userInfo)
{
    QString info
        = QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(PropertyList(userInfo).toVariant().toMap()))
                                .toJson(QJsonDocument::Compact));
    if (info.size() > MaximumLoggedUserInfo)
        info = info.left(MaximumLoggedUserInfo) + QStringLiteral("…");
    // The two-argument arg() fills both places in one pass, so a %2 inside name stays literal.
    SystemLog::write(QStringLiteral("Distributed notification %1 (no session bus): %2").arg(name, info));
    return true;
}
