#pragma once

#include <QString>

#include <functional>
#include <optional>

// String additions of the maker's shared code: URL encoding, hexadecimal digests and
// random nonce strings.
class KVAdditions
{
public:
    // Percent-encodes every character but letters, marks and digits of any script and
    // "-._~"; answers the text unchanged when it cannot be encoded (a lone surrogate).
    static QString kv_urlEncode(const QString &text);
    // Lower-case hexadecimal digests of the UTF-8 bytes.
    static QString kv_sha1(const QString &text);
    static QString kv_md5(const QString &text);
    static QString kv_sha256(const QString &text);

    // One random byte, or nothing when the source fails.
    using ByteSource = std::function<std::optional<quint8>()>;
    // A string of the given length from the 65-character nonce alphabet, one secure
    // random byte per character (byte modulo 65, so the first 61 characters are a little
    // more likely). Stops early, answering what it has, when a draw fails.
    static QString kv_randomNonceStringWithLength(quint64 length);
    static QString kv_randomNonceStringWithLength(quint64 length, const ByteSource &source);

    static const QString NonceAlphabet;
};
