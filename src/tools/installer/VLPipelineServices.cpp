#include "VLCodeSigningVerifier.h"
#include "VLFileManager.h"
#include "VLInstallationPipeline.h"
#include "VLSignatureVerifier.h"
#include "tools/common/VLFileTree.h"

#include "platform/files/AtomicWrite.h"

#include <QUrl>

VLInstallationPipeline::Services VLInstallationPipeline::Services::standard()
{
    const auto url = [](const QString &path) { return QUrl::fromLocalFile(path); };
    Services services;
    services.verifyFileSignature = [](const QString &path, const QString &signature, const QString &publicKey) {
        return VLSignatureVerifier::verifyFileAtPath(path, signature, publicKey);
    };
    services.copyFileVerifyingSignature = [](const QString &source, const QString &destination,
                                              const QString &signature, const QString &publicKey, bool *verified,
                                              Error *error) {
        VLSignatureVerifier::Stream check(signature, publicKey);
        const auto written = [&check](const std::uint8_t *data, std::size_t length) { check.update(data, length); };
        if (!VLFileTree::copyRegularFile(source, destination, written, error))
            return false;
        *verified = check.finish(destination);
        return true;
    };
    services.archiveIsDeveloperIDSignedByInstalledTeam
        = [url](const QString &archivePath, const QString &installedBundlePath, Error *error) {
              return VLCodeSigningVerifier::codeSignatureIsValidAtDownloadURL(
                  url(archivePath), url(installedBundlePath), error);
          };
    services.bundleMatchesInstalledSignature
        = [url](const QString &newBundlePath, const QString &installedBundlePath, Error *error) {
              return VLCodeSigningVerifier::codeSignatureIsValidAtBundleURL(
                  url(newBundlePath), url(installedBundlePath), error);
          };
    services.teamIdentifierFromMainExecutable
        = [] { return VLCodeSigningVerifier::teamIdentifierFromMainExecutable(); };
    services.teamIdentifierAt
        = [url](const QString &path) { return VLCodeSigningVerifier::teamIdentifierAtURL(url(path)); };
    services.bundleHasUpdateSecurityPolicy
        = [](const QString &bundlePath) { return VLCodeSigningVerifier::bundleHasUpdateSecurityPolicy(bundlePath); };

    services.releaseItemFromQuarantine = [url](const QString &rootPath, Error *error) {
        return VLFileManager().releaseItemFromQuarantineAtRootURL(url(rootPath), error);
    };
    services.changeOwnerAndGroupToMatch = [url](const QString &rootPath, const QString &referencePath, Error *error) {
        return VLFileManager().changeOwnerAndGroupOfItemAtRootURL(url(rootPath), url(referencePath), error);
    };
    services.updateModificationAndAccessTime = [url](const QString &path, Error *error) {
        return VLFileManager().updateModificationAndAccessTimeOfItemAtURL(url(path), error);
    };
    services.isOnSameVolume = [url](const QString &first, const QString &second) {
        return VLFileManager().itemAtURLIsOnSameVolumeItemAsURL(url(first), url(second));
    };
    services.moveItem = [](const VLFileTree::Location &source, const VLFileTree::Location &destination, Error *error) {
        return VLFileTree::moveItem(source, destination, error);
    };
    services.writeFile = [](int folder, const QString &name, const QByteArray &data, Error *error) {
        return writeFileAtomically(folder, name, data, error);
    };
    return services;
}
