#pragma once

#include <QString>
#include <QUrl>

// The settings of the build the shell's services use: the maker's web site and domain,
// the update public key, the update-request signing key, the support service, the build
// date text and our unified-log command. Fixed when the program is built (CMake cache
// variables); tests hand the services other values. The signing key is never logged.
struct KLXServiceSettings
{
    QString makerSite; // https origin, no trailing slash
    QString makerDomain; // decides which update-feed requests are signed
    QString updatePublicKey; // base64 of a 32-byte Ed25519 key
    QString requestSigningKey; // 30 ASCII characters
    QString supportHost;
    QString formIdentifier; // 26 lower-case letters and digits
    QString buildDateText;
    QString logCommandPath;

    static KLXServiceSettings build();

    // A page of the maker's site.
    QUrl makerURL(const QString &path) const { return QUrl(makerSite + path); }
};
