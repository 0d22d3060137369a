/*
 * Turns code-signing status codes into readable text and into Error values. statusError takes the
 * general sentence from statusDescription and adds the particular detail, so the same status
 * always starts with the same words whichever check failed.
 */
#include "platform/codesign/CodeSigningStatus.h"

namespace codesign {

QString statusDescription(OSStatus status)
{
    switch (status) {
    case errSecSuccess:
        return QStringLiteral("No error.");
    case errSecCSStaticCodeNotFound:
        return QStringLiteral("code object not found");
    case errSecCSInvalidAttributeValues:
        return QStringLiteral("invalid attribute values");
    case errSecCSNoSuchCode:
        return QStringLiteral("no such code exists");
    case errSecCSGuestInvalid:
        return QStringLiteral("code is no longer valid or has been replaced");
    case errSecCSUnsigned:
        return QStringLiteral("code object is not signed at all");
    case errSecCSSignatureFailed:
        return QStringLiteral("invalid signature (code or signature have been modified)");
    case errSecCSSignatureNotVerifiable:
        return QStringLiteral("the code signature cannot be verified");
    case errSecCSBadResource:
        return QStringLiteral("a sealed resource is missing or invalid");
    case errSecCSReqInvalid:
        return QStringLiteral("invalid or corrupted code requirement(s)");
    case errSecCSReqFailed:
        return QStringLiteral("code failed to satisfy specified code requirement(s)");
    case errSecCSBadObjectFormat:
        return QStringLiteral("the signature or a code object is damaged");
    case errSecCSInfoPlistFailed:
        return QStringLiteral("Info.plist is missing or invalid");
    case errSecCSNoMainExecutable:
        return QStringLiteral("the main executable is missing or not sealed");
    case errSecCSTooBig:
        return QStringLiteral("code is too big for the signature");
    case errSecCSInvalidSymlink:
        return QStringLiteral("a symbolic link points outside the code");
    default:
        // Codes without a sentence of their own still show their number, so an unexpected status
        // can be traced.
        return QStringLiteral("code-signing error %1").arg(status);
    }
}

// With errSecCSBadResource and the detail "file missing: a" the text becomes "a sealed resource is
// missing or invalid: file missing: a". An empty detail, or one equal to the general sentence,
// adds nothing, which avoids a dangling colon or a repeated text.
Error statusError(OSStatus status, const QString &detail)
{
    QString description = statusDescription(status);
    if (!detail.isEmpty() && detail != description)
        description += QStringLiteral(": ") + detail;
    return Error::make(kOSStatusErrorDomain, status, description);
}

} // namespace codesign
