#pragma once

#include "VLArchiveExtractor.h"

#include "tools/common/VLFileTree.h"
#include "tools/common/VLTreeRemoval.h"

#include "platform/runtime/Error.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class VLInstallationRequest;

// Turns a downloaded update archive (zip or disk image) into a verified, prepared
// application bundle inside a private working directory, and later swaps that bundle into
// place. One object serves one installation; the pass runs synchronously on the thread
// that starts it, progress reports reach their handler on the main thread.
class VLInstallationPipeline
{
public:
    using ProgressHandler = std::function<void(qint64 phase, double value)>;
    using CompletionHandler
        = std::function<void(bool success, const QString &preparedBundlePath, const std::optional<Error> &error)>;

    // What the pipeline asks of the verifiers and of the file utilities. The defaults are
    // the real ones; tests replace single entries.
    struct Services
    {
        std::function<bool(const QString &path, const QString &signature, const QString &publicKey)>
            verifyFileSignature;
        // Stages the download: copies it to `destination` and checks the signature over the
        // copy's bytes as they are written, so that they are read once (the first archive
        // check). Answers whether the copy was made; *verified gets the check's verdict.
        std::function<bool(const QString &source, const QString &destination, const QString &signature,
            const QString &publicKey, bool *verified, Error *error)>
            copyFileVerifyingSignature;
        std::function<bool(const QString &archivePath, const QString &installedBundlePath, Error *error)>
            archiveIsDeveloperIDSignedByInstalledTeam;
        std::function<bool(const QString &newBundlePath, const QString &installedBundlePath, Error *error)>
            bundleMatchesInstalledSignature;
        std::function<std::optional<QString>()> teamIdentifierFromMainExecutable;
        std::function<std::optional<QString>(const QString &path)> teamIdentifierAt;
        std::function<bool(const QString &bundlePath)> bundleHasUpdateSecurityPolicy;

        std::function<bool(const QString &rootPath, Error *error)> releaseItemFromQuarantine;
        std::function<bool(const QString &rootPath, const QString &referencePath, Error *error)>
            changeOwnerAndGroupToMatch;
        std::function<bool(const QString &path, Error *error)> updateModificationAndAccessTime;
        std::function<bool(const QString &first, const QString &second)> isOnSameVolume;

        // The moves of the swap fallback.
        std::function<bool(const VLFileTree::Location &source, const VLFileTree::Location &destination, Error *error)>
            moveItem;
        // The write test's probe file, written whole, by its name inside the open folder
        // that holds the installed bundle.
        std::function<bool(int folder, const QString &name, const QByteArray &data, Error *error)> writeFile;

        static Services standard();
    };

    static inline const QString &ErrorDomain = VelmiraErrorDomain;
    static const QString HdiutilPath;
    // The disk-image command to run: the copy beside this program when there is one (an
    // installed bundle carries it in Contents/MacOS), else HdiutilPath.
    static QString hdiutilCommand();
    static inline const QString GktoolPath = QStringLiteral("/usr/bin/gktool");

    VLInstallationPipeline();
    explicit VLInstallationPipeline(Services services);

    // Entry: stage, check, unpack, verify and prepare. The completion is called exactly
    // once, on this thread, after the working directories have been cleaned up.
    void installWithRequest(
        const VLInstallationRequest &request, ProgressHandler progressHandler, CompletionHandler completionHandler);

    // Puts the prepared bundle in place of the installed one: in one step when the file
    // system allows it, else by moves with a backup that is restored on failure. Every
    // change is made inside the folder that the pass opened for the installed bundle;
    // when its path names another folder by now, or is reached through a link, nothing
    // is changed. After the one-step exchange the old tree and the working directories
    // are removed in the background: call removeOldTrees() before the process ends (the
    // destructor waits too).
    bool performSwapFromPreparedBundle(
        const QString &preparedBundlePath, const QString &targetBundlePath, Error *error);
    // Waits until the trees a swap left behind are removed.
    void removeOldTrees();

    std::optional<QString> createSecureWorkingDirectoryWithPrefix(const QString &prefix, Error *error);
    void cleanupWorkingDirectoriesKeepingItem(const QString &keptPath);

    // True when replacing the bundle would need more rights than this process has.
    static bool installationRequiresAuthorizationForBundleAtPath(const QString &bundlePath);

    const QString &publicKey() const { return m_publicKey; }
    void setPublicKey(const QString &publicKey) { m_publicKey = publicKey; }
    const QString &signature() const { return m_signature; }
    void setSignature(const QString &signature) { m_signature = signature; }
    const QString &stagedArchivePath() const { return m_stagedArchivePath; }
    bool eddsaSignatureVerified() const { return m_eddsaSignatureVerified; }
    const QStringList &workingDirectories() const { return m_workingDirectories; }
    double currentExtractionProgress() const { return m_currentExtractionProgress; }
    double fileProgressIncrement() const { return m_fileProgressIncrement; }
    bool requireArchiveSignatureBeforeExtraction() const { return m_requireArchiveSignatureBeforeExtraction; }
    void setRequireArchiveSignatureBeforeExtraction(bool required)
    {
        m_requireArchiveSignatureBeforeExtraction = required;
    }

    // Where working directories are made: "/tmp" for root, else the user's temporary
    // folder. Tests point it elsewhere.
    QString workingDirectoryBase() const;
    void setWorkingDirectoryBase(const QString &base) { m_workingDirectoryBase = base; }
    // Bounds on what a zip archive may unpack to.
    void setExtractionLimits(const VLArchiveExtractor::Limits &limits) { m_extractionLimits = limits; }

private:
    // The steps of a pass; tests reach them through installWithRequest() and Services.
    void reportProgress(qint64 phase, double value) const;
    // With `verified`, the copy is checked against the request's signature and key as it is
    // made and *verified gets the verdict.
    std::optional<QString> stageArchiveAtPath(const QString &archivePath, Error *error, bool *verified = nullptr);
    void installUpdateFromPath(const QString &archivePath, const QString &targetBundlePath, const QString &signature,
        const CompletionHandler &completion);
    void installFromZip(
        const QString &archivePath, const QString &targetBundlePath, const CompletionHandler &completion);
    void installFromDMG(
        const QString &archivePath, const QString &targetBundlePath, const CompletionHandler &completion);
    void unmountDMG(const QString &mountPoint);
    // Asked for every item copied out of a disk image: advances the extraction progress.
    bool fileManagerShouldCopyItemAtURLToURL(const QString &source, const QString &destination);
    void verifyAndInstall(
        const QString &bundlePath, const QString &targetBundlePath, const CompletionHandler &completion);
    bool verifyExtractedBundle(const QString &bundlePath, const QString &targetBundlePath, Error *error);
    // Whether the key the new bundle declares (VLPublicEDKey) validates the staged archive.
    bool newBundleValidatesArchiveWithItsOwnEdDSAKey(const QString &bundlePath, Error *error);
    void prepareBundleForReplacement(
        const QString &bundlePath, const QString &targetBundlePath, const CompletionHandler &completion);
    bool canPerformAtomicSwap(const QString &bundlePath, bool sameVolume);
    void performGatekeeperScan(const QString &bundlePath);
    bool verifyWritePermissionsForBundleAtURL(const QString &bundlePath, Error *error);
    // Opens the folder holding the installed bundle without following links and keeps it
    // for the write test and the swap. false (with the error) only when a link lies on
    // the way; a folder that cannot be opened at all fails the write test later.
    bool holdTargetFolder(const QString &targetBundlePath, Error *error);
    // The held folder when it is the one holding bundlePath, else -1.
    int heldFolderFor(const QString &bundlePath) const;
    bool targetIsSymbolicLink(const QString &targetBundlePath) const;

    Services m_services;
    QString m_publicKey;
    QString m_signature;
    QString m_stagedArchivePath;
    bool m_eddsaSignatureVerified = false;
    // Whether the first archive check ran (with m_publicKey and m_signature), so that a
    // later check with the very same key and signature can take its verdict.
    bool m_firstArchiveCheckRan = false;
    QStringList m_workingDirectories;
    ProgressHandler m_phaseProgressHandler;
    double m_currentExtractionProgress = 0.0;
    double m_fileProgressIncrement = 0.0;
    bool m_requireArchiveSignatureBeforeExtraction = false;
    QString m_workingDirectoryBase;
    VLArchiveExtractor::Limits m_extractionLimits;
    UniqueFd m_targetFolder;
    QString m_targetFolderPath;
    // The staged download, removed beside the preparation once nothing reads it any more;
    // the clean-up waits for it (and removes whatever it left).
    VLTreeRemoval m_stagedArchiveRemoval;
    // Last, so that it is the first to go: its destructor waits for the removal.
    VLTreeRemoval m_oldTreeRemoval;
};
