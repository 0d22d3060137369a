/*
 * Answers whether an update comes from the signer of the installed application. A bundle is held
 * against the designated requirement read from the installed bundle; an archive is held against a
 * Developer ID requirement built here around the installed bundle's team. Both checks end in
 * checkValidity() and hand a numbered error to the caller if one is wanted. The team look-ups also
 * serve callers that merely compare or log teams, and they prove nothing about the signature they
 * read.
 */
#include "tools/installer/VLCodeSigningVerifier.h"

#include "platform/codesign/Code.h"
#include "platform/codesign/Requirement.h"
#include "platform/codesign/StaticCode.h"
#include "platform/log/SystemLog.h"
#include "platform/plist/PropertyList.h"

using namespace codesign;

namespace {

const QString Prefix = QStringLiteral("VLCodeSigningVerifier: ");

// Marker fields of the Developer ID chain: the first intermediate is a Developer ID
// certification authority, the leaf a Developer ID Application certificate.
const QString DeveloperIDRequirementPrefix
    = QStringLiteral("anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] and certificate "
                     "leaf[field.1.2.840.113635.100.6.1.13] and certificate leaf[subject.OU] = ");

// Paths and team texts come from outside and may hold "%2": every message that takes one
// fills all its placeholders in a single arg() call.
void log(const QString &message)
{
    SystemLog::write(Prefix + message);
}

// A URL that is not a local file gives a null path, so the signature calls below receive an empty
// path instead of a remote address.
QString pathOf(const QUrl &url)
{
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

Error make(qint64 code, const QString &description)
{
    return Error::make(VLCodeSigningVerifier::ErrorDomain, code, description);
}

// An absent underlying error falls back to the plain form, so callers can pass on whatever they
// have without testing it first.
Error make(qint64 code, const QString &description, const std::optional<Error> &underlying)
{
    return underlying ? Error::make(VLCodeSigningVerifier::ErrorDomain, code, description, *underlying)
                      : make(code, description);
}

// Answers false so that a failing check can store its error and leave in one return statement. The
// error pointer may be null.
bool answer(Error *out, const Error &error)
{
    if (out)
        *out = error;
    return false;
}

} // namespace

// Reads the installed side first, then the update, and the code tells which side failed: 100 and
// 101 concern the installed app, 102 to 105 the update. The requirement is taken from the
// installed bundle, so the update has no say in what it must satisfy.
bool VLCodeSigningVerifier::codeSignatureIsValidAtBundleURL(
    const QUrl &newBundleURL, const QUrl &oldBundleURL, Error *error)
{
    const QString oldPath = pathOf(oldBundleURL);
    StaticCode installed;
    OSStatus status = StaticCode::createWithPath(oldPath, kSecCSDefaultFlags, &installed);
    if (status != errSecSuccess) {
        if (status == errSecCSUnsigned)
            return answer(error, make(100, QStringLiteral("Current app bundle is not code signed: %1").arg(oldPath)));
        return answer(error,
            make(100,
                QStringLiteral("Failed to get code signature from current app (OSStatus %1): %2")
                    .arg(status)
                    .arg(oldPath)));
    }

    Requirement requirement;
    status = installed.copyDesignatedRequirement(kSecCSDefaultFlags, &requirement);
    if (status != errSecSuccess) {
        log(QStringLiteral("Failed to copy designated requirement (OSStatus %1)").arg(status));
        return answer(error,
            make(101,
                QStringLiteral("Failed to extract signing requirements from current app (OSStatus %1)").arg(status)));
    }

    StaticCode update;
    status = StaticCode::createWithPath(pathOf(newBundleURL), kSecCSDefaultFlags, &update);
    if (status != errSecSuccess) {
        log(QStringLiteral("Failed to get code signature from new bundle (OSStatus %1)").arg(status));
        return answer(
            error, make(102, QStringLiteral("Failed to get code signature from update (OSStatus %1)").arg(status)));
    }

    Error detailed;
    // The requirement goes into the same call as the integrity check, so success means both that
    // the seal is intact and that the signer fits. All architectures are asked for because a
    // universal binary carries a signature for each slice.
    status = update.checkValidity(kSecCSCheckAllArchitectures, &requirement, &detailed);
    if (status == errSecSuccess) {
        log(QStringLiteral("Code signature verification SUCCESS - certificates match"));
        return true;
    }
    // This status means that the requirement was not met and gives 104. A missing signature gives
    // 103 below, and other failures, such as altered contents, end as 105.
    if (status == errSecCSReqFailed) {
        const QString text
            = QStringLiteral("Code signature of the update doesn\u2019t match the current app. Updates must "
                             "be signed with the same Apple Developer certificate.");
        log(text);
        // The teams are looked up for the log alone; the refusal is already decided, and a missing
        // team is written as "(none)".
        const auto installedTeam = teamIdentifierAtURL(oldBundleURL);
        const auto updateTeam = teamIdentifierAtURL(newBundleURL);
        log(QStringLiteral("Team IDs - current app: %1, update: %2")
                .arg(installedTeam.value_or(QStringLiteral("(none)")), updateTeam.value_or(QStringLiteral("(none)"))));
        return answer(error, make(104, text, detailed));
    }
    if (status == errSecCSUnsigned) {
        const QString text = QStringLiteral("The current app is code signed, but the update is not signed. Please "
                                            "ensure the update is properly signed.");
        log(text);
        return answer(error, make(103, text, detailed));
    }
    log(QStringLiteral("Code signature verification failed (OSStatus %1)").arg(status));
    return answer(
        error, make(105, QStringLiteral("Code signature verification failed (OSStatus %1)").arg(status), detailed));
}

bool VLCodeSigningVerifier::codeSignatureIsValidAtDownloadURL(
    const QUrl &downloadURL, const QUrl &oldBundleURL, Error *error)
{
    // Logs and answers in one step, so each refusal in this method leaves a log line even when the
    // caller passes no error pointer.
    const auto fail = [error](const Error &failure) {
        log(failure.description);
        return answer(error, failure);
    };

    // The team is the one variable part of the requirement. Without it there is nothing to compare
    // the archive with, so the check refuses instead of accepting an arbitrary Developer ID.
    const std::optional<QString> team = teamIdentifierAtURL(oldBundleURL);
    if (!team)
        return fail(make(107,
            QStringLiteral(
                "Cannot validate archive by Developer ID: no Team ID could be read from the installed app at %1")
                .arg(pathOf(oldBundleURL))));

    // The team comes from an unvalidated signature: it enters the text as a quoted
    // literal so that it can only ever be compared, never change the requirement.
    Requirement requirement;
    OSStatus status = Requirement::createWithString(
        DeveloperIDRequirementPrefix + Requirement::quoted(*team), kSecCSDefaultFlags, &requirement);
    if (status != errSecSuccess)
        return fail(make(107,
            QStringLiteral("Could not create Developer ID requirement for team %1 (OSStatus %2)")
                .arg(*team, QString::number(status))));

    const QString archivePath = pathOf(downloadURL);
    StaticCode archive;
    // Creating the reference does not prove the signature; that is left to checkValidity() below
    // with the requirement built above.
    status = StaticCode::createWithPath(archivePath, kSecCSDefaultFlags, &archive);
    if (status != errSecSuccess)
        return fail(make(107,
            QStringLiteral("The downloaded archive is not Apple code signed (OSStatus %1): %2")
                .arg(status)
                .arg(archivePath)));

    Error detailed;
    status = archive.checkValidity(kSecCSDefaultFlags, &requirement, &detailed);
    if (status != errSecSuccess)
        return fail(make(107,
            QStringLiteral(
                "The downloaded archive is not Developer ID signed with the installed app's team %1 (OSStatus %2)")
                .arg(*team, QString::number(status)),
            detailed));

    log(QStringLiteral("archive is Developer ID signed with team %1 - matches installed app").arg(*team));
    return true;
}

std::optional<QString> VLCodeSigningVerifier::teamIdentifierAtURL(const QUrl &url)
{
    if (url.isEmpty())
        return std::nullopt;
    const QString path = pathOf(url);
    StaticCode code;
    OSStatus status = StaticCode::createWithPath(path, kSecCSDefaultFlags, &code);
    if (status != errSecSuccess) {
        log(QStringLiteral("Failed to create static code for %1 (OSStatus %2)").arg(path, QString::number(status)));
        return std::nullopt;
    }
    SigningInformation information;
    // The signing-information flag has to be asked for, since the team identifier belongs to that
    // part of the answer and not to the basic one.
    status = code.copySigningInformation(kSecCSSigningInformation, &information);
    if (status != errSecSuccess) {
        log(QStringLiteral("Failed to get signing info for %1 (OSStatus %2)").arg(path, QString::number(status)));
        return std::nullopt;
    }
    // A null string means the signature names no team. It becomes an absent value so that callers
    // need to test for one kind of "no team".
    if (information.teamIdentifier.isNull())
        return std::nullopt;
    return information.teamIdentifier;
}

// Takes the same steps as teamIdentifierAtURL(), but starts from the running process instead of a
// path, so the caller need not know where the program lies on disk.
std::optional<QString> VLCodeSigningVerifier::teamIdentifierFromMainExecutable()
{
    Code self;
    OSStatus status = Code::copySelf(kSecCSDefaultFlags, &self);
    if (status != errSecSuccess) {
        log(QStringLiteral("Failed to get main executable code reference (OSStatus %1)").arg(status));
        return std::nullopt;
    }
    SigningInformation information;
    status = self.copySigningInformation(kSecCSSigningInformation, &information);
    if (status != errSecSuccess) {
        log(QStringLiteral("Failed to get signing info from main executable (OSStatus %1)").arg(status));
        return std::nullopt;
    }
    if (information.teamIdentifier.isNull())
        return std::nullopt;
    return information.teamIdentifier;
}

bool VLCodeSigningVerifier::bundleHasUpdateSecurityPolicy(const QString &bundlePath)
{
    if (bundlePath.isEmpty())
        return false;
    const PropertyList info = PropertyList::readFile(bundlePath + QStringLiteral("/Contents/Info.plist"));
    // The presence of the key is what counts: an empty value under it still answers true.
    return info.isDictionary() && info.contains(QStringLiteral("NSUpdateSecurityPolicy"));
}
