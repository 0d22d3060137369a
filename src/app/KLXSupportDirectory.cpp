#include "app/KLXSupportDirectory.h"

#include "platform/bundle/Localized.h"
#include "platform/files/SupportDirectory.h"
#include "platform/runtime/Error.h"
#include "platform/ui/Alert.h"

#include <QHash>

#include <cstdlib>

namespace {

// The error presented modally, then the end: the program cannot keep its files.
[[noreturn]] void presentErrorAndTerminate(const Error &error)
{
    Alert::alertWithError(error)->runModal();
    std::exit(1);
}

} // namespace

QString keyloomsSupportDirectory()
{
    // Once per account: HOME changes only under tests.
    static QHash<QString, QString> computed;
    const QString base = applicationSupportPath();
    if (base.isEmpty())
        return {};
    const auto found = computed.constFind(base);
    if (found != computed.cend())
        return *found;
    Error error;
    const QString resolved = makeApplicationSupportDirectory(&error);
    if (resolved.isEmpty())
        presentErrorAndTerminate(error);
    computed.insert(base, resolved);
    return resolved;
}

QString keyloomsEditRequestsDirectory()
{
    const QString support = keyloomsSupportDirectory();
    return support.isEmpty() ? QString() : support + QStringLiteral("/EditRequests");
}
