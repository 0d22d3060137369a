#pragma once

#include <QString>

// Checks an Ed25519 signature over the whole content of a file. Stateless: class
// methods only, safe on any thread.
class VLSignatureVerifier
{
public:
    VLSignatureVerifier() = delete;

    // signature and publicKey are strict base64 (standard alphabet, padded, nothing
    // else). Answers true exactly when the file's every byte verifies under the key;
    // each refusal writes one line to the system log.
    static bool verifyFileAtPath(const QString &path, const QString &signature, const QString &publicKey);
};
