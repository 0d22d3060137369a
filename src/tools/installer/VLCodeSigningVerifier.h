#pragma once

#include "platform/runtime/Error.h"

#include <QString>
#include <QUrl>

#include <optional>

// The installer's questions about code signatures: does the new bundle satisfy the
// installed bundle's designated requirement, is the downloaded archive Developer ID signed
// by the installed application's team, which team signed an item or this program. No
// state: class methods only, safe on any thread. Log lines go to the system log.
class VLCodeSigningVerifier
{
public:
    VLCodeSigningVerifier() = delete;

    static inline const QString &ErrorDomain = VelmiraErrorDomain;

    // True when the new bundle is validly signed and satisfies the installed bundle's
    // designated requirement; otherwise false with error 100 to 105 (when asked for).
    static bool codeSignatureIsValidAtBundleURL(
        const QUrl &newBundleURL, const QUrl &oldBundleURL, Error *error = nullptr);

    // True when the archive file carries a Developer ID signature of the installed
    // bundle's team; otherwise false with error 107 (when asked for).
    static bool codeSignatureIsValidAtDownloadURL(
        const QUrl &downloadURL, const QUrl &oldBundleURL, Error *error = nullptr);

    // The team recorded in the item's signature, read without validating it; none for an
    // absent URL, unsigned, ad-hoc or team-less code.
    static std::optional<QString> teamIdentifierAtURL(const QUrl &url);
    // The team of the running program's own signature.
    static std::optional<QString> teamIdentifierFromMainExecutable();

    // True when the bundle's Info.plist holds any value under "NSUpdateSecurityPolicy";
    // false for an empty path (no bundle) or a bundle without a readable Info.plist.
    static bool bundleHasUpdateSecurityPolicy(const QString &bundlePath);
};
