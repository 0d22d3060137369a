#pragma once

#include "platform/codesign/CodeSigningStatus.h"
#include "platform/codesign/Requirement.h"
#include "platform/codesign/SigningInformation.h"

#include <QString>

namespace codesign {

// Code on disk: a bundle folder (sealed by Contents/_CodeSignature/CodeResources) or a
// flat file such as a disk image or an executable (signature in a trailer). Creating one
// succeeds for any existing bundle or file, signed or not; the signature is looked at
// only by the operations below, each of which reads it afresh.
class StaticCode
{
public:
    enum class Kind { Bundle, File };

    // errSecCSStaticCodeNotFound when nothing is there, errSecCSBadObjectFormat for what
    // is neither folder nor regular file.
    static OSStatus createWithPath(const QString &path, SecCSFlags flags, StaticCode *code);

    // The explicit requirement the signer sealed, or the implicit one: identifier, anchor
    // and leaf team for certificate-signed code, the code-directory hash for ad-hoc code.
    // errSecCSUnsigned for unsigned code.
    OSStatus copyDesignatedRequirement(SecCSFlags flags, Requirement *requirement) const;

    // Verifies the signature, the certificate chain, every sealed file and, when given,
    // the requirement (errSecCSReqFailed). `errors` receives the detailed error.
    OSStatus checkValidity(SecCSFlags flags, const Requirement *requirement, Error *errors = nullptr) const;

    // Reads the signature without validating it.
    OSStatus copySigningInformation(SecCSFlags flags, SigningInformation *information) const;

    const QString &path() const { return m_path; }
    Kind kind() const { return m_kind; }
    // A bundle's main executable as its Info.plist names it (empty when it names none);
    // a flat file is its own executable.
    QString mainExecutablePath() const;

    struct Loaded;

private:
    OSStatus load(Loaded *loaded, QString *detail) const;
    OSStatus checkSeal(const Loaded &loaded, QString *detail) const;

    QString m_path;
    Kind m_kind = Kind::File;
};

} // namespace codesign
