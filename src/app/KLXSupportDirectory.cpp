#include "app/KLXSupportDirectory.h"

#include "platform/files/SupportDirectory.h"

#include <QHash>

#include <cerrno>

QString keyloomsSupportDirectory(Error *error)
{
    // Once per account: HOME changes only under tests. A failure is not kept, so a later
    // call tries again.
    static QHash<QString, QString> computed;
    const QString base = applicationSupportPath();
    if (base.isEmpty())
        return {};
    const auto found = computed.constFind(base);
    if (found != computed.cend())
        return *found;
    const QString resolved = makeApplicationSupportDirectory(error);
    if (!resolved.isEmpty())
        computed.insert(base, resolved);
    return resolved;
}

QString keyloomsEditRequestsDirectory(Error *error)
{
    const QString support = keyloomsSupportDirectory(error);
    return support.isEmpty() ? QString() : support + QStringLiteral("/EditRequests");
}
