#include "app/KLXSupportDirectory.h"

#include "platform/bundle/Localized.h"
#include "platform/ui/Alert.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <cstdlib>

namespace {

const QString FolderName = QStringLiteral("com.korvane.Keylooms");

QString userApplicationSupportDirectory()
{
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        return {};
    return QDir::cleanPath(home + QStringLiteral("/Library/Application Support"));
}

void presentErrorAndTerminate(const QString &path)
{
    Alert alert;
    alert.setAlertStyle(Alert::Style::Critical);
    alert.setMessageText(
        KLFormat(KLLocalized(QStringLiteral("The folder “%@” could not be created.")), QFileInfo(path).fileName()));
    alert.setInformativeText(KLFormat(KLLocalized(QStringLiteral("Keylooms keeps its files in %@ and cannot run without it.")),
        QDir::toNativeSeparators(path)));
    alert.addButtonWithTitle(KLLocalized(QStringLiteral("OK")));
    alert.runModal();
    std::exit(1);
}

} // namespace

QString keyloomsSupportDirectory()
{
    // Computed once per account: HOME only changes under tests.
    static QHash<QString, QString> computed;
    const QString base = userApplicationSupportDirectory();
    if (base.isEmpty())
        return {};
    const auto found = computed.constFind(base);
    if (found != computed.cend())
        return *found;
    const QString path = base + QLatin1Char('/') + FolderName;
    if (!QDir().mkpath(path) || !QFileInfo(path).isDir()) {
        presentErrorAndTerminate(path);
        return {};
    }
    const QString resolved = QFileInfo(path).canonicalFilePath();
    computed.insert(base, resolved);
    return resolved;
}

QString keyloomsEditRequestsDirectory()
{
    const QString support = keyloomsSupportDirectory();
    return support.isEmpty() ? QString() : support + QStringLiteral("/EditRequests");
}
