#pragma once

#include "tools/signing/CodeSigner.h"
#include "tools/signing/SigningKey.h"

#include <QString>

// Builds signed test bundles and files. Identities chain up to the test anchor, which
// only test programs trust: link kl_test_support_codesign through
// kl_codesign_test_program(<target>) (tests/support/codesign/CMakeLists.txt).
//
//   const SigningIdentity id = TestCodeSigning::identity(TestCodeSigning::TeamA);
//   TestCodeSigning::makeBundle(dir + "/App.app", "com.example.App");
//   TestCodeSigning::signBundle(dir + "/App.app", id);
class TestCodeSigning
{
public:
    static inline const QString TeamA = QStringLiteral("TEAMAAAAAA");
    static inline const QString TeamB = QStringLiteral("TEAMBBBBBB");

    enum class Chain {
        DeveloperID, // anchor -> Developer ID authority -> Developer ID Application leaf
        NoAuthorityMarker, // the intermediate lacks the Developer ID authority marker
        NoApplicationMarker, // the leaf lacks the Developer ID Application marker
        UntrustedRoot, // the same shape under a self-signed root nobody trusts
    };

    // Made once per process and chain kind; the leaf's subject OU is the team.
    static SigningIdentity identity(const QString &team, Chain chain = Chain::DeveloperID);
    static SigningKey testAnchorKey();
    static QByteArray testAnchorCertificate();

    // A minimal bundle: Contents/Info.plist (CFBundleIdentifier, CFBundleExecutable and,
    // when given, extra keys), an executable Contents/MacOS/<executable> and one resource.
    static bool makeBundle(
        const QString &path, const QString &identifier, const QString &executable = QStringLiteral("App"));
    static bool signBundle(const QString &path, const SigningIdentity &identity, const QString &requirement = {});
    static bool signFile(const QString &path, const SigningIdentity &identity);
    static bool adHocSign(const QString &path); // bundle or file
};
