/*
 * Takes a downloaded update archive through staging, signature checks, unpacking and preparation,
 * and in a second step exchanges the prepared bundle with the installed one. installWithRequest()
 * passes the job down a chain of direct calls, and each way out goes through one completion
 * wrapper that clears working directories before the caller hears the result.
 * performSwapFromPreparedBundle() is then called with the delivered path, and removeOldTrees()
 * waits for what it left to the background. The steps share the first archive check's verdict, the
 * staged copy, the working-directory list and the descriptor of the target's folder, so one object
 * serves one update at a time.
 */
#include "VLInstallationPipeline.h"

#include "VLArchiveExtractor.h"
#include "VLChildProcess.h"
#include "tools/common/VLBundleReplacement.h"
#include "tools/common/VLFileTree.h"
#include "VLInstallationRequest.h"
#include "VLPlatformVersion.h"
#include "VLSignatureVerifier.h"

#include "platform/bundle/Localized.h"
#include "platform/files/AtomicWrite.h"
#include "platform/log/SystemLog.h"
#include "platform/plist/PropertyList.h"
#include "platform/runtime/Dispatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#ifndef KL_HDIUTIL_PATH
// The value has to be a string literal, because QStringLiteral below builds the constant at
// compile time. A build that defines KL_HDIUTIL_PATH replaces this path.
#define KL_HDIUTIL_PATH "/usr/bin/hdiutil"
#endif

const QString VLInstallationPipeline::HdiutilPath = QStringLiteral(KL_HDIUTIL_PATH);

// Decided afresh at each call. A regular, executable file of the same name in the program's own
// folder wins: for a program in /opt/app and the path /usr/bin/hdiutil, /opt/app/hdiutil is tried
// first. The fallback path is not checked here; a missing command shows up as a run that did not
// start.
QString VLInstallationPipeline::hdiutilCommand()
{
    // applicationDirPath() needs an application object, so without one the look-up beside the
    // program is skipped.
    if (QCoreApplication::instance()) {
        const QFileInfo beside(
            QDir(QCoreApplication::applicationDirPath()).filePath(QFileInfo(HdiutilPath).fileName()));
        if (beside.isFile() && beside.isExecutable())
            return beside.filePath();
    }
    return HdiutilPath;
}

namespace {

// The values are listed in the order of the format's %@ and %d placeholders. Integers are handed
// over as text made by number().
void log(const QString &format, const QVariantList &values = {})
{
    SystemLog::write(KLFormat(format, values));
}

// The updater's string table ("Localizable" of the bundle "com.dorvex.Velmira") is not
// installed on this platform, so every look-up answers the English key.
QString localized(const QString &english)
{
    return english;
}

Error velmiraError(qint64 code, const QString &description)
{
    return Error::make(VLInstallationPipeline::ErrorDomain, code, description);
}

Error velmiraError(qint64 code, const QString &description, const Error &underlying)
{
    return Error::make(VLInstallationPipeline::ErrorDomain, code, description, underlying);
}

QString permissionRecoverySuggestion()
{
    return QStringLiteral(
        "Check the file permissions in Finder (File > Get Info) and make sure you have read and write access.");
}

QString uuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString number(qint64 value)
{
    return QString::number(value);
}

// Empty sections are skipped, so "/Applications/Foo.app/" still gives "Foo.app". A path without
// any name, such as "/", gives an empty string, for which stageArchiveAtPath() has a substitute.
QString lastPathComponent(const QString &path)
{
    return path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
}

// Works on the text alone: "/Applications/Foo.app/" gives "/Applications", "/Foo.app" gives "/", a
// bare "Foo.app" gives "." and "/" stays "/", since the loop keeps at least one character.
QString parentFolder(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : trimmed.left(slash);
}

// The first top-level entry named "*.app" that is a real folder, by name so that the
// choice does not depend on the order in which the file system lists a folder.
std::optional<QString> findBundle(const QString &folder)
{
    QStringList names
        = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    // Sorted again by code units, which does not depend on the locale: "B.app" comes before
    // "a.app" everywhere.
    std::sort(names.begin(), names.end());
    for (const QString &name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        // A symbolic link named "A.app" is passed over, as following it could pick a bundle
        // outside the unpacked folder. The suffix test is case-sensitive, so "Foo.APP" does not
        // count either.
        if (name.endsWith(QLatin1String(".app")) && VLFileTree::isRealDirectory(path))
            return path;
    }
    return std::nullopt;
}

bool isWritable(const QString &path)
{
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

// ELOOP is also the reason openFolderWithoutLinks() gives for a linked folder, so both kinds of
// link refusal reach the caller with the same domain and code.
Error symlinkTargetError(const QString &targetBundlePath)
{
    return Error::make(PosixErrorDomain, ELOOP,
        QStringLiteral("The installed application at %1 is a symbolic link; it is not replaced.")
            .arg(targetBundlePath));
}

Error linkedFolderError(const QString &targetBundlePath)
{
    return Error::make(PosixErrorDomain, ELOOP,
        QStringLiteral("The folder holding the installed application at %1 is reached through a symbolic link; it is "
                       "not replaced.")
            .arg(targetBundlePath));
}

void logLinkedFolder(const QString &targetBundlePath)
{
    log(QStringLiteral(
            "VLInstallationPipeline: SECURITY - the folder holding target bundle %@ is reached through a symbolic "
            "link; aborting"),
        { targetBundlePath });
}

// The folder holding a bundle and the bundle's name in it, from the path written without
// ".", "..", doubled or trailing separators.
struct FolderAndName
{
    QString folder;
    QString name;
};

// "/Applications//Foo.app/" becomes "/Applications" and "Foo.app". The cleaning is textual and
// resolves no links. heldFolderFor() compares the folder part as a string, so paths have to pass
// through here before they are compared or stored.
FolderAndName splitBundlePath(const QString &bundlePath)
{
    const QString clean = bundlePath.isEmpty() ? bundlePath : QDir::cleanPath(bundlePath);
    return { parentFolder(clean), lastPathComponent(clean) };
}

// An inode number is unique only within its device, hence both are compared. Because both folders
// are open during the test, neither inode can be freed and reused for the other. A failing fstat()
// counts as a different folder.
bool sameFolder(int first, int second)
{
    struct stat a, b;
    return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Finder tags live in the freedesktop extended attribute on this platform.
const char *const tagsAttribute = "user.xdg.tags";

} // namespace

VLInstallationPipeline::VLInstallationPipeline()
    : VLInstallationPipeline(Services::standard())
{ }

// Attaching an image writes to the child's standard input, so SIGPIPE has to be ignored before the
// first child runs; a child that exits early would otherwise end this process.
VLInstallationPipeline::VLInstallationPipeline(Services services)
    : m_services(std::move(services))
{
    VLChildProcess::ignoreBrokenPipeSignal();
}

// Order matters here: the target's folder is opened and checked before anything is copied, the
// archive is staged before it is judged, and with m_requireArchiveSignatureBeforeExtraction set it
// is judged before it is unpacked. Success means that a prepared bundle is waiting in a working
// directory; the installed application has not been touched yet.
void VLInstallationPipeline::installWithRequest(
    const VLInstallationRequest &request, ProgressHandler progressHandler, CompletionHandler completionHandler)
{
    // Verdicts belong to one request. Without these resets, a pass from an earlier archive would
    // count for this one in verifyExtractedBundle().
    m_publicKey = request.publicKey();
    m_signature = request.signature();
    m_eddsaSignatureVerified = false;
    m_firstArchiveCheckRan = false;
    m_phaseProgressHandler = std::move(progressHandler);

    // Working directories go before the caller hears of the result.
    const CompletionHandler completion
        = [this, completionHandler](bool success, const QString &preparedPath, const std::optional<Error> &error) {
              // On success the folder that holds the prepared bundle has to survive, because the
              // swap still needs it. On failure the empty path keeps nothing. The handler gets
              // either a path or an error, not both.
              cleanupWorkingDirectoriesKeepingItem(success ? preparedPath : QString());
              if (completionHandler)
                  completionHandler(success, success ? preparedPath : QString(), success ? std::nullopt : error);
          };

    const QString targetBundlePath = request.targetBundlePath();
    Error folderError;
    // This fails only for a folder reached through a link. A folder that cannot be opened for
    // another reason passes here and is refused later by verifyWritePermissionsForBundleAtURL().
    if (!holdTargetFolder(targetBundlePath, &folderError)) {
        completion(false, {}, folderError);
        return;
    }
    // Asked after the folder is held, so that the name is looked up through the descriptor and not
    // by walking the path again.
    if (targetIsSymbolicLink(targetBundlePath)) {
        log(QStringLiteral("VLInstallationPipeline: SECURITY - target bundle %@ is a symbolic link; aborting"),
            { targetBundlePath });
        completion(false, {}, symlinkTargetError(targetBundlePath));
        return;
    }

    Error error;
    // The first archive check reads the bytes as the staging copy writes them.
    const bool checkArchive = !m_publicKey.isEmpty() && !m_signature.isEmpty();
    bool verified = false;
    const std::optional<QString> staged
        = stageArchiveAtPath(request.archivePath(), &error, checkArchive ? &verified : nullptr);
    if (!staged) {
        completion(false, {}, error);
        return;
    }
    // From here on the private copy is used and the caller's path is not read again, so a later
    // change to the download cannot separate the bytes that were checked from the bytes that are
    // unpacked.
    m_stagedArchivePath = *staged;

    if (checkArchive) {
        m_eddsaSignatureVerified = verified;
        m_firstArchiveCheckRan = true;
        log(QStringLiteral("VLInstallationPipeline: preemptive EdDSA archive check %@"),
            { m_eddsaSignatureVerified ? QStringLiteral("PASSED")
                                       : QStringLiteral("failed (will try code-signing fallback)") });
    }

    // Without the requirement a failed archive check is not final: extraction goes on and
    // verifyExtractedBundle() decides. With it, the archive has to be vouched for before unzip or
    // the disk-image command sees it.
    if (m_requireArchiveSignatureBeforeExtraction && !m_eddsaSignatureVerified) {
        // A key without a signature also arrives here: the check did not run, the verdict is still
        // false, and the Developer ID check of the archive is the one way left.
        if (!m_publicKey.isEmpty()) {
            Error checkError;
            if (m_services.archiveIsDeveloperIDSignedByInstalledTeam(
                    m_stagedArchivePath, targetBundlePath, &checkError)) {
                log(QStringLiteral("VLInstallationPipeline: archive EdDSA signature failed, but the archive is "
                                   "Developer ID signed with "
                                   "the installed app's team (EdDSA-key rotation path); allowing extraction"));
            } else {
                const QString description
                    = localized(QStringLiteral("Update verification failed: the download’s signature could not be "
                                               "verified, so it was not installed."));
                // An empty domain means that the service wrote no error, so there is no cause to
                // attach.
                const Error refusal = checkError.domain.isEmpty() ? velmiraError(210, description)
                                                                  : velmiraError(210, description, checkError);
                log(QStringLiteral("VLInstallationPipeline: SECURITY - privileged path requires a valid archive EdDSA "
                                   "signature (or a Developer-ID-signed archive from the same team) before extraction; "
                                   "aborting"));
                completion(false, {}, refusal);
                return;
            }
        } else {
            const Error refusal = velmiraError(211,
                QStringLiteral("Privileged installation requires an EdDSA public key (VLPublicEDKey) in the app’s "
                               "Info.plist so the update can be verified before extraction. Add an EdDSA key and sign "
                               "your updates with it."));
            log(QStringLiteral("VLInstallationPipeline: CONFIGURATION ERROR - privileged path requires an EdDSA public "
                               "key, but none is configured; aborting"));
            completion(false, {}, refusal);
            return;
        }
    }

    installUpdateFromPath(m_stagedArchivePath, targetBundlePath, request.signature(), completion);
}

// The handler is copied into the queued block, so a report waiting for the main thread does not
// depend on this object or on a later request that replaces the handler. Because delivery is
// queued, a caller can hear of the result before it sees the last progress values.
void VLInstallationPipeline::reportProgress(qint64 phase, double value) const
{
    if (!m_phaseProgressHandler)
        return;
    dispatchMain([handler = m_phaseProgressHandler, phase, value] { handler(phase, value); });
}

// Copies the archive into a new owner-only folder. The return value tells whether the copy exists;
// the signature's verdict travels separately through verified, so a copy with a failed signature
// can still go on to the code-signing checks. A null verified asks for a plain copy.
std::optional<QString> VLInstallationPipeline::stageArchiveAtPath(
    const QString &archivePath, Error *error, bool *verified)
{
    const std::optional<QString> folder
        = createSecureWorkingDirectoryWithPrefix(QStringLiteral("Velmira_Staging"), error);
    if (!folder)
        return std::nullopt;
    const QString name = lastPathComponent(archivePath);
    // The download's own name is kept because installUpdateFromPath() picks the unpacker by its
    // extension.
    const QString staged = *folder + QLatin1Char('/') + (name.isEmpty() ? QStringLiteral("archive") : name);
    const bool copied = verified
        ? m_services.copyFileVerifyingSignature(archivePath, staged, m_signature, m_publicKey, verified, error)
        : VLFileTree::copyRegularFile(archivePath, staged, error);
    if (!copied)
        return std::nullopt;
    return staged;
}

void VLInstallationPipeline::installUpdateFromPath(const QString &archivePath, const QString &targetBundlePath,
    const QString & /*signature*/, const CompletionHandler &completion)
{
    const QString name = lastPathComponent(archivePath);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The dot must not be the first character: "Update.zip" has the extension "zip", while ".zip"
    // has none. The comparison below is case-sensitive, so "Update.ZIP" ends with error 3.
    const QString extension = dot > 0 ? name.mid(dot + 1) : QString();
    if (extension == QLatin1String("zip")) {
        installFromZip(archivePath, targetBundlePath, completion);
    } else if (extension == QLatin1String("dmg")) {
        installFromDMG(archivePath, targetBundlePath, completion);
    } else {
        completion(false, {}, velmiraError(3, localized(QStringLiteral("Unsupported file format"))));
    }
}

// Phase 0 runs from 0.0 to 0.6 here, as it does for disk images, so that verifyAndInstall()
// continues from the same value whichever format came in.
void VLInstallationPipeline::installFromZip(
    const QString &archivePath, const QString &targetBundlePath, const CompletionHandler &completion)
{
    reportProgress(0, 0.0);
    Error error;
    const std::optional<QString> folder
        = createSecureWorkingDirectoryWithPrefix(QStringLiteral("Velmira_Extract"), &error);
    if (!folder) {
        completion(false, {}, error);
        return;
    }
    reportProgress(0, 0.05);

    // All unpacking failures and the link refusal below share this one error; what tells them
    // apart is written to the log.
    const Error extractFailed = velmiraError(4, localized(QStringLiteral("Failed to extract zip")));
    const VLArchiveExtractor::Result unzip = VLArchiveExtractor::extract(archivePath, *folder, m_extractionLimits);
    switch (unzip.outcome) {
    case VLArchiveExtractor::Outcome::Extracted:
        break;
    case VLArchiveExtractor::Outcome::NotStarted:
        log(QStringLiteral("VLInstallationPipeline: could not start %@: %@"),
            { VLArchiveExtractor::UnzipPath, unzip.reason });
        completion(false, {}, extractFailed);
        return;
    case VLArchiveExtractor::Outcome::Refused:
        log(QStringLiteral("VLInstallationPipeline: SECURITY - refusing zip archive: %@"), { unzip.reason });
        completion(false, {}, extractFailed);
        return;
    case VLArchiveExtractor::Outcome::Failed:
        log(QStringLiteral("VLInstallationPipeline: unzip failed with status %d: %@"),
            { number(unzip.exitStatus), unzip.reason });
        completion(false, {}, extractFailed);
        return;
    }
    reportProgress(0, 0.6);

    const std::optional<QString> bundle = findBundle(*folder);
    if (!bundle) {
        completion(false, {}, velmiraError(5, localized(QStringLiteral("No .app bundle found in zip"))));
        return;
    }
    // The extractor judges entry names and sizes, not where links point, so links are examined
    // once they are on disk. This comes before verification so that the later steps do not read or
    // change anything through a link leading out of the bundle.
    if (const std::optional<QString> link = VLFileTree::findEscapingSymlink(*bundle)) {
        log(QStringLiteral("VLInstallationPipeline: SECURITY - symbolic link %@ points outside the bundle; aborting"),
            { *link });
        completion(false, {}, extractFailed);
        return;
    }
    verifyAndInstall(*bundle, targetBundlePath, completion);
}

// Attaches the image, copies the bundle out and detaches before anything is verified, so the
// checks and the preparation work on the writable copy. Once the mount point is known to exist,
// each way out has to call unmountDMG() first.
void VLInstallationPipeline::installFromDMG(
    const QString &archivePath, const QString &targetBundlePath, const CompletionHandler &completion)
{
    reportProgress(0, 0.0);

    // The image is unpacked where only this process can reach it.
    Error error;
    const std::optional<QString> mountFolder
        = createSecureWorkingDirectoryWithPrefix(QStringLiteral("Velmira_DMGMount"), &error);
    if (!mountFolder) {
        completion(false, {}, error);
        return;
    }
    QString mountPoint;
    // Attach wants a mount point that does not exist yet inside a folder that does, so a name is
    // chosen but not created. An occupied name leads to another draw.
    do {
        mountPoint = *mountFolder + QLatin1Char('/') + uuidText();
    } while (VLFileTree::exists(mountPoint));
    log(QStringLiteral("VLInstallationPipeline: Using mount point: %@"), { mountPoint });
    reportProgress(0, 0.02);

    // An empty passphrase (NUL-ended), then the answer to a licence agreement.
    static const QByteArray input("\0yes\n", 5);
    const QString hdiutil = hdiutilCommand();
    // The input's length of 5 is given explicitly (NUL, three letters, line feed): built as a
    // plain C string it would end at the leading NUL and the answer would be lost. The child's
    // merged output is used below for the failure log.
    const VLChildProcess::Result attach = VLChildProcess::run(hdiutil,
        { QStringLiteral("attach"), QStringLiteral("-nobrowse"), QStringLiteral("-readonly"), QStringLiteral("-owners"),
            QStringLiteral("off"), QStringLiteral("-noautoopen"), QStringLiteral("-stdinpass"),
            QStringLiteral("-mountpoint"), mountPoint, QStringLiteral("-plist"), archivePath },
        input);
    if (!attach.started) {
        log(QStringLiteral("VLInstallationPipeline: could not start %@: %@"), { hdiutil, attach.startError });
        completion(false, {},
            velmiraError(6, KLFormat(localized(QStringLiteral("Failed to mount DMG (exit code %d)")), { number(-1) })));
        return;
    }
    // A child ended by a signal has no exit code, so exitStatus is still -1 and the message shows
    // that number.
    if (!attach.normalExit || attach.exitStatus != 0) {
        log(QStringLiteral("VLInstallationPipeline: hdiutil failed with status %d, output: %@"),
            { number(attach.exitStatus), QString::fromUtf8(attach.output) });
        completion(false, {},
            velmiraError(6,
                KLFormat(localized(QStringLiteral("Failed to mount DMG (exit code %d)")), { number(attach.exitStatus) })));
        return;
    }
    log(QStringLiteral(
            "VLInstallationPipeline: DMG mounted successfully at %@ (license agreement auto-accepted if present)"),
        { mountPoint });
    reportProgress(0, 0.06);

    // Exit status 0 alone is not taken as proof. Nothing needs detaching on this way out, as there
    // is no mount point.
    if (!VLFileTree::exists(mountPoint)) {
        log(QStringLiteral("VLInstallationPipeline: ERROR - Mount point does not exist after successful hdiutil"));
        completion(false, {},
            velmiraError(7, KLFormat(localized(QStringLiteral("Mount point does not exist: %@")), { mountPoint })));
        return;
    }

    const std::optional<QString> bundle = findBundle(mountPoint);
    if (!bundle) {
        unmountDMG(mountPoint);
        completion(false, {}, velmiraError(8, localized(QStringLiteral("No .app bundle found in DMG"))));
        return;
    }

    // An empty bundle counts 0 items, which would make the division below divide by zero; with 1
    // the increment is the whole 0.51.
    std::uint64_t count = VLFileTree::countItems(*bundle);
    if (count == 0) {
        log(QStringLiteral(
            "VLInstallationPipeline: Warning - no files found to count, falling back to single progress increment"));
        count = 1;
    }
    reportProgress(0, 0.08);
    // 0.51 is the stretch between the 0.08 just reported and the 0.59 reported after the copy.
    // With 1020 items each callback adds 0.0005.
    m_fileProgressIncrement = 0.51 / static_cast<double>(count);
    m_currentExtractionProgress = 0.08;

    const std::optional<QString> appFolder
        = createSecureWorkingDirectoryWithPrefix(QStringLiteral("Velmira_DMGApp"), &error);
    if (!appFolder) {
        unmountDMG(mountPoint);
        completion(false, {}, error);
        return;
    }

    const QString copied = *appFolder + QLatin1Char('/') + lastPathComponent(*bundle);
    Error copyError;
    bool copiedOk = false;
    // Looked for before the copy, since copyTree() would copy such a link as itself and carry it
    // into the prepared bundle. copiedOk stays false, so this case leaves by the same exit as a
    // failed copy, after the image is detached.
    if (const std::optional<QString> link = VLFileTree::findEscapingSymlink(*bundle)) {
        log(QStringLiteral("VLInstallationPipeline: SECURITY - symbolic link %@ points outside the bundle; aborting"),
            { *link });
        copyError = VLFileTree::fileError(512,
            QStringLiteral("“%1” couldn’t be copied because the symbolic link “%2” points outside it.")
                .arg(lastPathComponent(*bundle), *link),
            ELOOP);
    } else {
        copiedOk = VLFileTree::copyTree(
            *bundle, copied,
            [this](const QString &source, const QString &destination) { fileManagerShouldCopyItemAtURLToURL(source, destination); },
            &copyError);
    }

    reportProgress(0, 0.59);
    // Detached before copiedOk is looked at, so that success and failure both release the image,
    // and before completion starts to delete the folder around the mount point.
    unmountDMG(mountPoint);
    reportProgress(0, 0.6);

    if (!copiedOk) {
        completion(false, {}, copyError);
        return;
    }
    verifyAndInstall(copied, targetBundlePath, completion);
}

// The result is not looked at. The mount point lies inside a working directory, which is removed
// when the update ends or, if it is kept, with the swap.
void VLInstallationPipeline::unmountDMG(const QString &mountPoint)
{
    VLChildProcess::run(hdiutilCommand(), { QStringLiteral("detach"), mountPoint, QStringLiteral("-quiet") });
}

// Used for its side effect of moving the progress on. CopyCallback returns nothing, so the answer
// does not reach copyTree() and returning false would not skip an item.
bool VLInstallationPipeline::fileManagerShouldCopyItemAtURLToURL(const QString & /*source*/, const QString & /*destination*/)
{
    m_currentExtractionProgress += m_fileProgressIncrement;
    reportProgress(0, m_currentExtractionProgress);
    return true;
}

// Verification has to finish before preparation, which changes the bundle's attributes, owner and
// times. It also has to finish before the staged archive goes, because the check of a new key
// reads that file.
void VLInstallationPipeline::verifyAndInstall(
    const QString &bundlePath, const QString &targetBundlePath, const CompletionHandler &completion)
{
    reportProgress(1, 0.6);
    reportProgress(1, 0.7);
    Error error;
    if (!verifyExtractedBundle(bundlePath, targetBundlePath, &error)) {
        log(QStringLiteral("VLInstallationPipeline: Bundle verification failed: %@"), { error.localizedDescription() });
        completion(false, {}, error);
        return;
    }
    reportProgress(1, 0.8);
    // Nothing reads the staged download after the bundle's checks: its pages are given back
    // on another thread while the bundle is prepared, not at the end.
    if (!m_stagedArchivePath.isEmpty())
        m_stagedArchiveRemoval.start({ m_stagedArchivePath });
    prepareBundleForReplacement(bundlePath, targetBundlePath, completion);
}

// Either proof is enough, which is what lets one of the two keys change at a time. EdDSA passes:
// accepted, even with a new certificate. Only code signing passes: accepted if no key was
// configured, otherwise only if the new bundle's own key fits the archive. Neither passes: error
// 200. Losing both keys at once therefore ends the update path.
bool VLInstallationPipeline::verifyExtractedBundle(
    const QString &bundlePath, const QString &targetBundlePath, Error *error)
{
    const bool eddsa = m_eddsaSignatureVerified;
    Error codeSigningError;
    // Asked even when EdDSA already passed, because its outcome is logged in both cases.
    const bool codeSigning
        = m_services.bundleMatchesInstalledSignature(bundlePath, targetBundlePath, &codeSigningError);

    if (eddsa && codeSigning) {
        log(QStringLiteral(
            "VLInstallationPipeline: BOTH EdDSA signature and code signing verified - maximum security"));
        return true;
    }
    if (eddsa) {
        log(QStringLiteral("VLInstallationPipeline: EdDSA signature verified (code signing: %@) - allowing certificate "
                           "rotation"),
            { codeSigningError.localizedDescription() });
        return true;
    }
    if (codeSigning) {
        log(QStringLiteral(
            "VLInstallationPipeline: Code signing verified (EdDSA did not validate against the old key) - "
            "allowing EdDSA key rotation"));
        // With no key configured there is no EdDSA rotation to check, and the matching code
        // signature decides alone.
        if (m_publicKey.isEmpty())
            return true;
        return newBundleValidatesArchiveWithItsOwnEdDSAKey(bundlePath, error);
    }

    log(QStringLiteral("VLInstallationPipeline: SECURITY ERROR - Neither EdDSA nor code signing verification passed"));
    const QString format = m_publicKey.isEmpty()
        ? QStringLiteral("Update verification failed. No EdDSA key configured and code signature doesn’t match: %@")
        : QStringLiteral("Update verification failed. The download’s signature could not be verified and the extracted "
                         "bundle’s code signature doesn’t match: %@");
    const QString description = KLFormat(localized(format), { codeSigningError.localizedDescription() });
    if (error) {
        *error = codeSigningError.domain.isEmpty() ? velmiraError(200, description)
                                                   : velmiraError(200, description, codeSigningError);
    }
    return false;
}

// Guards the update after this one: a bundle whose embedded key does not match how its archive was
// signed would install now and then reject its successors. A bundle without a key, or with an
// empty one, passes, as there is nothing it could contradict.
bool VLInstallationPipeline::newBundleValidatesArchiveWithItsOwnEdDSAKey(const QString &bundlePath, Error *error)
{
    const PropertyList info = PropertyList::readFile(bundlePath + QStringLiteral("/Contents/Info.plist"));
    const QString newKey = info.value(QStringLiteral("VLPublicEDKey")).asString().value_or(QString());
    if (newKey.isEmpty()) {
        log(QStringLiteral(
            "VLInstallationPipeline: new bundle ships no EdDSA key; nothing to re-validate (EdDSA being retired)"));
        return true;
    }
    const Error mismatch = velmiraError(203,
        localized(
            QStringLiteral("Update verification failed. The new version ships an EdDSA key that does not match its "
                           "own signature, which would break future updates.")));
    // A bundle that brings a key but comes without a signature cannot prove that the two belong
    // together, so it is refused like a mismatch, with error 203.
    if (m_signature.isEmpty() || m_stagedArchivePath.isEmpty()) {
        log(QStringLiteral(
            "VLInstallationPipeline: SECURITY ERROR - new bundle advertises an EdDSA key but this update "
            "has no signature to validate it"));
        if (error)
            *error = mismatch;
        return false;
    }
    // The same key and signature over the same staged copy: the first check's verdict
    // stands, logged as that check logged it.
    bool verified;
    // verifyExtractedBundle() comes here only after the first check failed, so the verdict reused
    // for an unchanged key is a failure and the update ends with error 203. A bundle can pass only
    // with a different key, which is tried on the staged archive below.
    if (m_firstArchiveCheckRan && newKey == m_publicKey) {
        verified = m_eddsaSignatureVerified;
        VLSignatureVerifier::logVerdict(m_stagedArchivePath, verified);
    } else {
        verified = m_services.verifyFileSignature(m_stagedArchivePath, m_signature, newKey);
    }
    if (verified) {
        log(QStringLiteral(
            "VLInstallationPipeline: new bundle's EdDSA key validates the archive - future updates safe"));
        return true;
    }
    log(QStringLiteral("VLInstallationPipeline: SECURITY ERROR - new bundle's EdDSA key does not match the archive "
                       "signature"));
    if (error)
        *error = mismatch;
    return false;
}

// Makes the new bundle resemble the installed one (tags, owner and group) and tidies it up while
// it is still in its working directory. These steps are best effort: a failure is logged and the
// next step runs. Only the write check at the end can fail the update, and completion then removes
// the prepared bundle.
void VLInstallationPipeline::prepareBundleForReplacement(
    const QString &bundlePath, const QString &targetBundlePath, const CompletionHandler &completion)
{
    reportProgress(2, 0.8);

    const bool sameVolume = m_services.isOnSameVolume(bundlePath, targetBundlePath);
    // The answer goes to the log only. Whether the swap exchanges the bundles or moves them is
    // settled later by VLBundleReplacement::replace(), which reports what it did.
    if (canPerformAtomicSwap(bundlePath, sameVolume))
        log(QStringLiteral("VLInstallationPipeline: Will use atomic swap (same volume, compatible signatures)"));
    else
        log(QStringLiteral("VLInstallationPipeline: Will use move operations (atomic swap not available)"));

    reportProgress(2, 0.82);
    Error error;
    if (m_services.releaseItemFromQuarantine(bundlePath, &error))
        log(QStringLiteral("VLInstallationPipeline: Quarantine removed successfully"));
    else
        log(QStringLiteral("VLInstallationPipeline: Warning - Could not remove quarantine: %@"),
            { error.localizedDescription() });

    reportProgress(2, 0.84);
    const QByteArray nativeTarget = QFile::encodeName(targetBundlePath);
    // The first call, without a buffer, asks for the size. A negative answer, as for an
    // application without tags, skips the copy. The l-variants look at the item itself and not at
    // a link's target.
    const ssize_t tagsSize = ::lgetxattr(nativeTarget.constData(), tagsAttribute, nullptr, 0);
    if (tagsSize >= 0) {
        QByteArray tags(tagsSize, Qt::Uninitialized);
        const ssize_t got = ::lgetxattr(nativeTarget.constData(), tagsAttribute, tags.data(), tags.size());
        if (got >= 0) {
            // The value may have shrunk between the two calls, so only the bytes that were read
            // are kept. If it grew, the second call fails and the tags are left out.
            tags.truncate(got);
            const QByteArray nativeBundle = QFile::encodeName(bundlePath);
            if (::lsetxattr(nativeBundle.constData(), tagsAttribute, tags.constData(), tags.size(), 0) == 0)
                log(QStringLiteral("VLInstallationPipeline: Finder tags preserved: %@"), { QString::fromUtf8(tags) });
            else
                log(QStringLiteral("VLInstallationPipeline: Warning - Could not preserve Finder tags: %@"),
                    { QString::fromLocal8Bit(std::strerror(errno)) });
        }
    }

    reportProgress(2, 0.86);
    if (m_services.changeOwnerAndGroupToMatch(bundlePath, targetBundlePath, &error))
        log(QStringLiteral("VLInstallationPipeline: Owner and group preserved"));
    else
        log(QStringLiteral("VLInstallationPipeline: Warning - Could not preserve owner/group: %@"),
            { error.localizedDescription() });

    reportProgress(2, 0.88);
    if (m_services.updateModificationAndAccessTime(bundlePath, &error))
        log(QStringLiteral("VLInstallationPipeline: Timestamps updated to current time"));
    else
        log(QStringLiteral("VLInstallationPipeline: Warning - Could not update timestamps: %@"),
            { error.localizedDescription() });

    reportProgress(2, 0.9);
    performGatekeeperScan(bundlePath);

    reportProgress(2, 0.93);
    // A refusal at this point still leaves the installed application untouched, since nothing has
    // been written to it.
    if (!verifyWritePermissionsForBundleAtURL(targetBundlePath, &error)) {
        log(QStringLiteral("VLInstallationPipeline: FATAL - Write permission check failed: %@"),
            { error.localizedDescription() });
        completion(false, {}, error);
        return;
    }
    reportProgress(2, 0.94);
    log(QStringLiteral("VLInstallationPipeline: Bundle prepared and ready for replacement"));
    // The caller's handler runs inside this call, and the line after it reads a member for the
    // last report, so the handler must not destroy the pipeline.
    completion(true, bundlePath, std::nullopt);
    reportProgress(3, 1.0);
}

// The volume is tested first because a single exchange cannot cross file systems, and that test
// spares the look into the bundle.
bool VLInstallationPipeline::canPerformAtomicSwap(const QString &bundlePath, bool sameVolume)
{
    if (!sameVolume) {
        log(QStringLiteral("VLInstallationPipeline: Cannot perform atomic swap - different volumes"));
        return false;
    }
    if (m_services.bundleHasUpdateSecurityPolicy(bundlePath)) {
        log(QStringLiteral("VLInstallationPipeline: Cannot perform atomic swap - NSUpdateSecurityPolicy present"));
        return false;
    }
    if constexpr (VLCurrentPlatformVersion.isAtLeast(13, 0)) {
        const std::optional<QString> current = m_services.teamIdentifierFromMainExecutable();
        const std::optional<QString> incoming = m_services.teamIdentifierAt(bundlePath);
        // Only two known, different teams rule the exchange out. If either side has no team, as
        // with unsigned or ad-hoc code, the comparison is skipped.
        if (current && incoming && *current != *incoming) {
            log(QStringLiteral("VLInstallationPipeline: Cannot perform atomic swap - team identifiers differ (current: "
                               "%@, new: %@)"),
                { *current, *incoming });
            return false;
        }
    }
    return true;
}

// Purely advisory: nothing is returned, so a scan that fails or cannot start is logged and the
// update goes on. A path whose suffix is not exactly "app" is not scanned.
void VLInstallationPipeline::performGatekeeperScan(const QString &bundlePath)
{
    if constexpr (!VLCurrentPlatformVersion.isAtLeast(14, 4)) {
        Q_UNUSED(bundlePath);
        log(QStringLiteral("VLInstallationPipeline: Gatekeeper pre-scan not available (requires macOS 14.4+)"));
        return;
    } else {
        if (QFileInfo(bundlePath).suffix() != QLatin1String("app"))
            return;
        log(QStringLiteral("VLInstallationPipeline: Starting Gatekeeper pre-scan to avoid 'Verifying…' dialog"));
        const VLChildProcess::Result scan = VLChildProcess::run(GktoolPath, { QStringLiteral("scan"), bundlePath });
        if (!scan.started)
            log(QStringLiteral("VLInstallationPipeline: Warning - Could not launch gktool: %@"), { scan.startError });
        else if (scan.normalExit && scan.exitStatus == 0)
            log(QStringLiteral("VLInstallationPipeline: Gatekeeper scan completed successfully"));
        else
            log(QStringLiteral("VLInstallationPipeline: Gatekeeper scan completed with status %d"),
                { number(scan.exitStatus) });
    }
}

// Asks in two stages: first the permission bits of the bundle and its folder, then a real write,
// which also finds what the bits do not show, such as a full disk. Both go through the held folder
// descriptor, the same one the swap will use. On failure *error carries a recovery suggestion for
// the user.
bool VLInstallationPipeline::verifyWritePermissionsForBundleAtURL(const QString &bundlePath, Error *error)
{
    const FolderAndName target = splitBundlePath(bundlePath);
    const int folderFd = heldFolderFor(bundlePath);
    const QByteArray nativeName = QFile::encodeName(target.name);
    // Without a held folder the path is asked instead, but the result only feeds the log:
    // parentWritable is then false and the update is refused in any case.
    const bool bundleWritable
        = folderFd >= 0 ? ::faccessat(folderFd, nativeName.constData(), W_OK, 0) == 0 : isWritable(bundlePath);
    // A folder that could not be opened without following links is never written to.
    const bool parentWritable = folderFd >= 0 && ::faccessat(folderFd, ".", W_OK, 0) == 0;
    if (!bundleWritable || !parentWritable) {
        log(QStringLiteral(
                "VLInstallationPipeline: Write permission check failed - bundleWritable=%d, parentWritable=%d"),
            { number(bundleWritable ? 1 : 0), number(parentWritable ? 1 : 0) });
        // If both are read-only the message names the folder, because freeing the bundle alone
        // would not help; the swap renames entries in that folder.
        const QString format = parentWritable
            ? QStringLiteral("Cannot update %@ because it is read-only or you don't have permission to modify it.")
            : QStringLiteral(
                "Cannot update %@ because the folder containing it is read-only or you don't have permission "
                "to modify it.");
        if (error) {
            *error = velmiraError(300, KLFormat(localized(format), { lastPathComponent(bundlePath) }));
            error->recoverySuggestion = localized(permissionRecoverySuggestion());
        }
        return false;
    }

    // The probe goes into the held folder, by name, like every later change.
    const QString probeName = QStringLiteral(".vl_write_test_") + uuidText();
    Error written;
    if (!m_services.writeFile(folderFd, probeName, QByteArrayLiteral("test"), &written)) {
        // The code is read as a system error number. ENOSPC becomes file error 640 and anything
        // else becomes 512, with the number itself kept underneath.
        const int writeErrno = int(written.code);
        const Error writeError = VLFileTree::fileError(writeErrno == ENOSPC ? 640 : 512,
            QStringLiteral("The file “%1” couldn’t be saved in the folder “%2”: %3")
                .arg(probeName, lastPathComponent(target.folder), QString::fromLocal8Bit(std::strerror(writeErrno))),
            writeErrno);
        log(QStringLiteral("VLInstallationPipeline: Write test failed in parent directory: %@"),
            { writeError.localizedDescription() });
        if (error) {
            *error = velmiraError(301,
                KLFormat(localized(QStringLiteral("Cannot update because the installation folder is not writable: %@")),
                    { writeError.localizedDescription() }),
                writeError);
            error->recoverySuggestion = localized(permissionRecoverySuggestion());
        }
        return false;
    }
    const QByteArray nativeProbe = QFile::encodeName(probeName);
    struct stat reference;
    // Tries to give the probe the installed bundle's owner and group, as read without following a
    // link. The probe is removed whichever way this goes, and a failure is only logged here, while
    // installationRequiresAuthorizationForBundleAtPath() treats one as a need for authorization.
    const bool ownerChanged = ::fstatat(folderFd, nativeName.constData(), &reference, AT_SYMLINK_NOFOLLOW) == 0
        && ::fchownat(folderFd, nativeProbe.constData(), reference.st_uid, reference.st_gid, AT_SYMLINK_NOFOLLOW) == 0;
    ::unlinkat(folderFd, nativeProbe.constData(), 0);
    if (!ownerChanged)
        log(QStringLiteral("VLInstallationPipeline: Warning - Cannot preserve owner/group, but proceeding (may need "
                           "elevated privileges)"));
    log(QStringLiteral("VLInstallationPipeline: Write permission check passed"));
    return true;
}

// Keeps the folder open so that later steps work on this very folder even if its path comes to
// name another. False means ELOOP and nothing else: for a missing or unreadable folder the answer
// is true with nothing held, and the path is cleared to match the invalid descriptor.
bool VLInstallationPipeline::holdTargetFolder(const QString &targetBundlePath, Error *error)
{
    const QString folder = splitBundlePath(targetBundlePath).folder;
    int openError = 0;
    m_targetFolder = VLFileTree::openFolderWithoutLinks(folder, &openError);
    m_targetFolderPath = m_targetFolder.valid() ? folder : QString();
    if (m_targetFolder.valid() || openError != ELOOP)
        return true;
    logLinkedFolder(targetBundlePath);
    if (error)
        *error = linkedFolderError(targetBundlePath);
    return false;
}

// Answers the held descriptor only for a bundle in the same folder, and -1 otherwise, so a
// descriptor from another request is not applied to this path. The descriptor still belongs to
// m_targetFolder; callers must not close it.
int VLInstallationPipeline::heldFolderFor(const QString &bundlePath) const
{
    if (!m_targetFolder.valid() || splitBundlePath(bundlePath).folder != m_targetFolderPath)
        return -1;
    return m_targetFolder.get();
}

bool VLInstallationPipeline::targetIsSymbolicLink(const QString &targetBundlePath) const
{
    const int folderFd = heldFolderFor(targetBundlePath);
    // With no folder held the path itself is examined. A target that does not exist is not a link
    // and answers false in the branch below.
    if (folderFd < 0)
        return VLFileTree::isSymbolicLink(targetBundlePath);
    struct stat st;
    return ::fstatat(folderFd, QFile::encodeName(splitBundlePath(targetBundlePath).name).constData(), &st,
               AT_SYMLINK_NOFOLLOW)
        == 0
        && S_ISLNK(st.st_mode);
}

// Can be asked before any pipeline exists, so it works with plain paths and the standard services.
// Permission bits come first, being cheap; then a probe file is written and handed to the bundle's
// owner. If the write or the change of owner reports failure, the answer is true. The probe is
// removed before the answer is given.
bool VLInstallationPipeline::installationRequiresAuthorizationForBundleAtPath(const QString &bundlePath)
{
    const QString folder = parentFolder(bundlePath);
    if (!isWritable(bundlePath) || !isWritable(folder))
        return true;
    const QString probe = folder + QStringLiteral("/.vl_auth_probe_") + uuidText();
    if (!writeFileAtomically(probe, QByteArrayLiteral("probe")))
        return true;
    const bool ownerChanged = Services::standard().changeOwnerAndGroupToMatch(probe, bundlePath, nullptr);
    QFile::remove(probe);
    return !ownerChanged;
}

// Puts the prepared bundle in place of the installed one, working by name inside the open folder.
// True means that the new application is in place, even if old files could not be removed. On
// failure the working directories are left alone.
bool VLInstallationPipeline::performSwapFromPreparedBundle(
    const QString &preparedBundlePath, const QString &targetBundlePath, Error *error)
{
    // The folder is opened again without links: it must be the folder the preparation
    // opened (a swap without preparation takes the one it finds now).
    const FolderAndName target = splitBundlePath(targetBundlePath);
    int openError = 0;
    UniqueFd current = VLFileTree::openFolderWithoutLinks(target.folder, &openError);
    if (!current.valid() && openError == ELOOP) {
        logLinkedFolder(targetBundlePath);
        if (error)
            *error = linkedFolderError(targetBundlePath);
        return false;
    }
    if (heldFolderFor(targetBundlePath) >= 0) {
        // The path may name another folder by now, so the new descriptor is compared with the held
        // one by device and inode. If they differ, or the folder no longer opens, the swap ends
        // with ESTALE and nothing has been moved.
        if (!current.valid() || !sameFolder(current.get(), m_targetFolder.get())) {
            log(QStringLiteral("VLInstallationPipeline: SECURITY - the folder holding target bundle %@ changed after "
                               "preparation; aborting"),
                { targetBundlePath });
            if (error)
                *error = Error::make(PosixErrorDomain, ESTALE,
                    QStringLiteral("The folder holding the installed application at %1 changed after the update was "
                                   "prepared; it is not replaced.")
                        .arg(targetBundlePath));
            return false;
        }
    } else if (current.valid()) {
        // Nothing is held for this path, as in a swap without preparation, so the folder just
        // opened becomes the held one and the link check below goes through it.
        m_targetFolder = std::move(current);
        m_targetFolderPath = target.folder;
    } else {
        const Error openFailed = VLFileTree::posixError(openError);
        log(QStringLiteral("VLInstallationPipeline: FATAL - Cannot open the folder holding %@: %@"),
            { targetBundlePath, openFailed.localizedDescription() });
        if (error)
            *error = openFailed;
        return false;
    }
    const int folderFd = m_targetFolder.get();

    // Asked again although installWithRequest() asked before: the item may have been replaced
    // while the bundle was being prepared.
    if (targetIsSymbolicLink(targetBundlePath)) {
        log(QStringLiteral("VLInstallationPipeline: SECURITY - target bundle %@ is a symbolic link; aborting"),
            { targetBundlePath });
        if (error)
            *error = symlinkTargetError(targetBundlePath);
        return false;
    }

    const QString &name = target.name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot + 1) : QString();
    // "Foo.app" becomes, for example, "Foo (backup 1A2B3C4D).app". The extension is kept, and the
    // backup lies in the same folder as the original, so setting the old application aside is a
    // rename within one folder.
    QString backupName = KLFormat(QStringLiteral("%@ (backup %@)"), { base, uuidText().left(8) });
    if (!extension.isEmpty())
        backupName += QLatin1Char('.') + extension;
    const VLFileTree::Location installed(folderFd, target.folder, name);
    const VLFileTree::Location backup(folderFd, target.folder, backupName);
    const QString backupPath = backup.path;

    using Outcome = VLBundleReplacement::Outcome;
    // The backup is a location and not an existing item. It matters only when the exchange fails
    // and the old application has to be moved aside first.
    const VLBundleReplacement::Result replaced
        = VLBundleReplacement::replace(installed, preparedBundlePath, backup, m_services.moveItem);
    if (replaced.outcome == Outcome::Exchanged) {
        log(QStringLiteral("VLInstallationPipeline: File replacement successful (atomic)"));
        // The old tree now sits where the prepared bundle was, inside a working directory.
        // Removing thousands of files takes long on a real disk, so it goes on in the
        // background while the caller starts the new application; removeOldTrees()
        // (called before the process ends) waits for it.
        QStringList trees { replaced.replacedTreePath };
        // The list is emptied as it is handed over, so a later cleanup cannot delete the same
        // folders while the background thread is at work. The replaced tree goes first and is gone
        // by the time the working directory around it is removed, which is no failure.
        trees += std::exchange(m_workingDirectories, {});
        const QString replacedTree = replaced.replacedTreePath;
        // This handler runs on the removal's thread, so it captures a copy of the path and nothing
        // of the pipeline.
        m_oldTreeRemoval.start(trees, [replacedTree](const QString &path, const Error &removeError) {
            if (path == replacedTree)
                log(QStringLiteral("VLInstallationPipeline: Warning - could not remove replaced app: %@"),
                    { removeError.localizedDescription() });
            else
                log(QStringLiteral("VLInstallationPipeline: Warning - could not remove working directory %@: %@"),
                    { path, removeError.localizedDescription() });
        });
        return true;
    }
    if (replaced.outcome == Outcome::Overlapping) {
        log(QStringLiteral("VLInstallationPipeline: FATAL - Prepared bundle %@ and target bundle %@ are the same item, "
                           "or one lies inside the other; nothing was replaced"),
            { preparedBundlePath, targetBundlePath });
        if (error)
            *error = replaced.moveError;
        return false;
    }
    log(QStringLiteral("VLInstallationPipeline: Atomic replacement failed (%@), using move fallback"),
        { replaced.exchangeError.localizedDescription() });

    switch (replaced.outcome) {
    case Outcome::Exchanged:
        break;
    case Outcome::Overlapping:
        return false;
    case Outcome::Moved: {
        Error removeError;
        // The new application is already in place, so a backup that cannot be removed costs disk
        // space but does not turn the swap into a failure.
        if (!VLFileTree::removeTree(backup, &removeError))
            log(QStringLiteral("VLInstallationPipeline: Warning - could not remove backup of old app: %@"),
                { removeError.localizedDescription() });
        log(QStringLiteral("VLInstallationPipeline: File replacement successful (move)"));
        // The empty path keeps nothing: the prepared bundle has been moved out, so its working
        // directory can go as well.
        cleanupWorkingDirectoriesKeepingItem({});
        return true;
    }
    case Outcome::OldNotMoved:
        log(QStringLiteral("VLInstallationPipeline: FATAL - Failed to move old app: %@"),
            { replaced.moveError.localizedDescription() });
        if (error)
            *error = replaced.moveError;
        return false;
    // The old application is back under its own name, so the caller gets just the error of the
    // failed move, as when the old one could not be moved at all.
    case Outcome::NewNotMovedRestored:
        log(QStringLiteral("VLInstallationPipeline: FATAL - Failed to move new app: %@"),
            { replaced.moveError.localizedDescription() });
        if (error)
            *error = replaced.moveError;
        return false;
    case Outcome::NewNotMovedNotRestored:
        break;
    }
    log(QStringLiteral("VLInstallationPipeline: FATAL - Failed to move new app: %@"),
        { replaced.moveError.localizedDescription() });
    log(QStringLiteral("VLInstallationPipeline: CRITICAL - failed to restore original app after failed swap: %@"),
        { replaced.restoreError.localizedDescription() });
    // This is the one outcome that leaves no application at the target path. The backup is
    // therefore kept, and its path is given both in the message and under "backupPath", so that a
    // caller can offer it without parsing text.
    if (error) {
        *error = velmiraError(302,
            KLFormat(localized(QStringLiteral("The update failed and the original application could not be restored "
                                              "automatically. A backup of the previous version was kept at %@.")),
                { backupPath }),
            replaced.moveError);
        error->userInfo.insert(QStringLiteral("backupPath"), backupPath.isNull() ? QStringLiteral("") : backupPath);
    }
    return false;
}

// Has to be called before the process ends when a swap succeeded by exchange; the old tree and the
// working directories are then still being deleted on another thread.
void VLInstallationPipeline::removeOldTrees()
{
    m_oldTreeRemoval.wait();
}

QString VLInstallationPipeline::workingDirectoryBase() const
{
    // The base is checked as it is written, without following a link at its end: it is
    // never resolved first (as QDir::tempPath() would), and a trailing separator, which
    // would make the check follow a link, is dropped.
    if (!m_workingDirectoryBase.isEmpty())
        return QDir::cleanPath(m_workingDirectoryBase);
    // For root the environment is not consulted, so an inherited TMPDIR cannot steer where
    // privileged work is unpacked.
    if (::geteuid() == 0)
        return QStringLiteral("/tmp");
    const QString given = qEnvironmentVariable("TMPDIR");
    return given.isEmpty() ? QStringLiteral("/tmp") : QDir::cleanPath(given);
}

// Creates a fresh folder that only the effective user can enter and records it for cleanup. It is
// appended to the list only after all checks pass, so the list holds nothing that this object did
// not make itself.
std::optional<QString> VLInstallationPipeline::createSecureWorkingDirectoryWithPrefix(
    const QString &prefix, Error *error)
{
    const QString base = workingDirectoryBase();
    const uid_t euid = ::geteuid();
    struct stat st;
    // The base must be a real folder, owned by root or by this user. If group or others may write
    // to it, the sticky bit is required, which stops them from renaming or deleting entries they
    // do not own. A root-owned /tmp with mode 1777 passes; the same folder with mode 0777 does
    // not.
    const bool baseUsable = ::lstat(QFile::encodeName(base).constData(), &st) == 0 && S_ISDIR(st.st_mode)
        && (st.st_uid == 0 || st.st_uid == euid)
        && ((st.st_mode & (S_IWOTH | S_IWGRP)) == 0 || (st.st_mode & S_ISVTX) != 0);
    if (!baseUsable) {
        if (error)
            *error
                = velmiraError(111, KLFormat(QStringLiteral("Temporary directory base failed validation: %@"), { base }));
        return std::nullopt;
    }

    const QString path = KLFormat(QStringLiteral("%@/%@_%@"), { base, prefix, uuidText() });
    const QByteArray nativePath = QFile::encodeName(path);
    // mkdir() fails if anything already has this name, a dangling link included, so an existing
    // item is not adopted. The mode is set at creation, leaving no moment with wider access; the
    // umask can only take bits away.
    if (::mkdir(nativePath.constData(), 0700) != 0) {
        const int saved = errno;
        if (error) {
            *error = Error::make(PosixErrorDomain, saved,
                KLFormat(QStringLiteral("Could not create secure working directory (%s)"),
                    { QString::fromLocal8Bit(std::strerror(saved)) }));
        }
        return std::nullopt;
    }
    // Reads back what the file system really made, since some do not honour the requested mode or
    // owner. Access for group or others, or another owner, removes the folder again and gives
    // error 110.
    if (::lstat(nativePath.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0
        || st.st_uid != euid) {
        VLFileTree::removeTree(path);
        if (error)
            *error = velmiraError(110, QStringLiteral("Secure working directory failed post-creation validation"));
        return std::nullopt;
    }
    m_workingDirectories.append(path);
    return path;
}

// The staged archive may still be going on another thread, inside one of these folders, so that
// removal is awaited first. Folders that could not be removed are logged and dropped from the
// list; they are not tried again.
void VLInstallationPipeline::cleanupWorkingDirectoriesKeepingItem(const QString &keptPath)
{
    m_stagedArchiveRemoval.wait();
    QStringList kept;
    for (const QString &folder : std::as_const(m_workingDirectories)) {
        // The separator in the comparison keeps a folder "/tmp/A" from matching an item in
        // "/tmp/AB". A kept folder stays on the list, so that performSwapFromPreparedBundle() can
        // remove it after the swap.
        if (!keptPath.isEmpty() && keptPath.startsWith(folder + QLatin1Char('/'))) {
            kept.append(folder);
            continue;
        }
        Error error;
        if (!VLFileTree::removeTree(folder, &error))
            log(QStringLiteral("VLInstallationPipeline: Warning - could not remove working directory %@: %@"),
                { folder, error.localizedDescription() });
    }
    m_workingDirectories = kept;
}
