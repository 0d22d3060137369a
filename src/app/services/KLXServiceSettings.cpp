/*
 * Turns the build's macros into one settings value that the services are given. Each macro must
 * expand to a string literal, since QStringLiteral accepts nothing else.
 */
#include "KLXServiceSettings.h"

#include "app/services/KLXBuildSettings.h"

#include <QCoreApplication>
#include <QDir>

KLXServiceSettings KLXServiceSettings::build()
{
    KLXServiceSettings settings;
    settings.makerSite = QStringLiteral(KL_MAKER_SITE);
    settings.makerDomain = QStringLiteral(KL_MAKER_DOMAIN);
    settings.updatePublicKey = QStringLiteral(KL_UPDATE_PUBLIC_KEY);
    settings.requestSigningKey = QStringLiteral(KL_REQUEST_SIGNING_KEY);
    settings.supportHost = QStringLiteral(KL_SUPPORT_HOST);
    settings.formIdentifier = QStringLiteral(KL_SUPPORT_FORM_IDENTIFIER);
    settings.buildDateText = QStringLiteral(KL_BUILD_DATE_TEXT);
    // A relative command is one of the bundle's own tools, beside the program.
    settings.logCommandPath = QStringLiteral(KL_LOG_COMMAND_PATH);
    // Needs the application object to exist, because applicationDirPath depends on it. With the
    // program in /opt/x/bin, "tools/log" becomes /opt/x/bin/tools/log; an absolute path stays as
    // it is.
    if (QDir::isRelativePath(settings.logCommandPath))
        settings.logCommandPath = QDir(QCoreApplication::applicationDirPath()).filePath(settings.logCommandPath);
    return settings;
}
