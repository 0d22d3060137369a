#pragma once

#include "tools/installer/VLInstallationPipeline.h"
#include "tools/installer/VLInstallationRequest.h"

#include "platform/log/SystemLog.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// A scratch area laid out like an update: an installed bundle in "Applications", a private
// working-directory base, and a folder for downloads.
class PipelineSandbox
{
public:
    PipelineSandbox();

    QString root() const { return m_dir.path(); }
    QString base() const { return root() + QStringLiteral("/base"); }
    QString applications() const { return root() + QStringLiteral("/Applications"); }
    QString installed() const { return applications() + QStringLiteral("/Foo.app"); }
    QString downloads() const { return root() + QStringLiteral("/downloads"); }

    // A bundle: Info.plist (identifier, optional VLPublicEDKey and NSUpdateSecurityPolicy),
    // an executable, a resource holding `version`, a framework with the usual inner links,
    // and Contents/Resources/team naming its signer for the stand-in code-signing check.
    static void makeBundle(const QString &path, const QString &version, const QString &team = QStringLiteral("TEAMA"),
        const QString &publicKey = {}, bool securityPolicy = false);
    static QString versionOf(const QString &bundle);

    // Zips the items of a folder (their names at the top) with the system's zip.
    static void zipFolder(const QString &folder, const QString &zipPath);
    // ISO 9660 with Rock Ridge of a folder's items.
    static void makeImage(const QString &folder, const QString &imagePath);

    // Working directories left in the base.
    QStringList leftovers() const;

private:
    QTemporaryDir m_dir;
};

// Signs whole files with a fixed test key.
struct TestSigner
{
    static QString publicKey();
    static QString otherPublicKey();
    static QString sign(const QString &path);
};

// What one pass of the pipeline reported.
struct PipelineRun
{
    bool called = false;
    int calls = 0;
    bool success = false;
    QString preparedPath;
    std::optional<Error> error;
    QList<QPair<qint64, double>> progress;
    QStringList logs;

    qint64 code() const { return error ? error->code : 0; }
    bool logged(const QString &line) const { return logs.contains(line); }
};

// Fakes for the code-signing side: a bundle matches the installed one when both name the
// same team in Contents/Resources/team; the archive is Developer ID signed when the test
// says so.
struct FakeCodeSigning
{
    bool archiveDeveloperIDSigned = false;
    std::optional<QString> installerTeam;

    VLInstallationPipeline::Services services() const;
};

// A pipeline working in the sandbox's base, with small unpacking limits.
std::unique_ptr<VLInstallationPipeline> makeTestPipeline(const PipelineSandbox &box, const FakeCodeSigning &signing);

PipelineRun runPipeline(VLInstallationPipeline &pipeline, const QString &archive, const QString &target,
    const QString &publicKey = {}, const QString &signature = {});

// Delivers queued progress reports.
void drainMainQueue();
