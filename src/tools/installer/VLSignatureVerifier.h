#pragma once

#include "platform/crypto/Ed25519.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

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

    // The same check over a file whose bytes another routine reads (the installer's
    // staging copy hands over what it writes), so that they are read once: the same
    // refusals and log lines as verifyFileAtPath, `path` naming the file in them. One
    // object per check, fed on one thread at a time.
    class Stream
    {
    public:
        Stream(const QString &signature, const QString &publicKey);
        void update(const std::uint8_t *data, std::size_t length);
        bool finish(const QString &path);

    private:
        std::optional<Ed25519Verifier> m_verifier; // none when the texts were refused
        std::uint64_t m_length = 0;
    };

    // The line verifyFileAtPath ends with, for a verdict already known.
    static void logVerdict(const QString &path, bool verified);
};
