#include "tools/installer/VLSignatureVerifier.h"

#include "platform/crypto/Ed25519.h"
#include "platform/log/SystemLog.h"
#include "platform/runtime/UniqueFd.h"

#include <QFile>
#include <algorithm>

#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Maps a character to its 6-bit value, or -1 when it is outside the alphabet: 'b' gives 27 and '7'
// gives 59. The padding sign '=' also gives -1, so one that stands anywhere but in the final
// padding fails the decode.
int base64Value(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 52;
    if (c == u'+')
        return 62;
    if (c == u'/')
        return 63;
    return -1;
}

// Standard-alphabet base64 with its padding and nothing else: a line break, a space or
// any other character makes the whole text undecodable.
std::optional<std::vector<std::uint8_t>> decodeBase64Strict(const QString &text)
{
    // A length that is not a multiple of 4 is refused, so a text that is not empty has at least
    // four characters and the look at length - 2 below stays in range.
    const qsizetype length = text.size();
    if (length % 4)
        return std::nullopt;
    qsizetype padding = 0;
    if (length && text.at(length - 1) == u'=') {
        padding = (text.at(length - 2) == u'=') ? 2 : 1;
    }
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(length / 4 * 3));
    std::uint32_t accumulator = 0;
    for (qsizetype i = 0; i < length - padding; ++i) {
        const int value = base64Value(text.at(i).unicode());
        if (value < 0)
            return std::nullopt;
        // Four characters gather into 24 bits, which leave as three bytes, highest first: "TWFu"
        // gives 0x4D, 0x61, 0x6E.
        accumulator = (accumulator << 6) | std::uint32_t(value);
        if (i % 4 == 3) {
            out.push_back(std::uint8_t(accumulator >> 16));
            out.push_back(std::uint8_t(accumulator >> 8));
            out.push_back(std::uint8_t(accumulator));
            accumulator = 0;
        }
    }
    // A padded last group holds only 18 or 12 bits. Shifting them up to 24 lets the same byte
    // positions apply: "TWE=" yields 0x4D, 0x61 and "TQ==" yields only 0x4D.
    if (padding == 1) {
        accumulator <<= 6;
        out.push_back(std::uint8_t(accumulator >> 16));
        out.push_back(std::uint8_t(accumulator >> 8));
    } else if (padding == 2) {
        accumulator <<= 12;
        out.push_back(std::uint8_t(accumulator >> 16));
    }
    return out;
}

// Shortens a path for the log: "/a/b.zip//" becomes "b.zip", "/" stays as it is, and a text
// without a slash is returned whole, since lastIndexOf then gives -1.
QString lastPathComponent(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    return trimmed.mid(trimmed.lastIndexOf(u'/') + 1);
}

void log(const QString &line)
{
    SystemLog::write(QStringLiteral("SignatureVerifier: ") + line);
}

// The signature and key as bytes, or nothing after logging why they are refused.
struct DecodedInputs
{
    std::vector<std::uint8_t> signature;
    std::vector<std::uint8_t> key;
};

std::optional<DecodedInputs> decodeInputs(const QString &signature, const QString &publicKey)
{
    const auto signatureBytes = decodeBase64Strict(signature);
    const auto keyBytes = decodeBase64Strict(publicKey);
    if (!signatureBytes || !keyBytes) {
        log(QStringLiteral("Failed to decode base64 signature or public key"));
        return std::nullopt;
    }
    if (signatureBytes->size() != 64) {
        log(QStringLiteral("Invalid signature length: %1 (expected 64)").arg(signatureBytes->size()));
        return std::nullopt;
    }
    if (keyBytes->size() != 32) {
        log(QStringLiteral("Invalid public key length: %1 (expected 32)").arg(keyBytes->size()));
        return std::nullopt;
    }
    return DecodedInputs { *signatureBytes, *keyBytes };
}

} // namespace

void VLSignatureVerifier::logVerdict(const QString &path, bool verified)
{
    if (verified)
        log(QStringLiteral("Signature verification SUCCESS for %1").arg(lastPathComponent(path)));
    else
        log(QStringLiteral("Signature verification FAILED for %1").arg(lastPathComponent(path)));
}

VLSignatureVerifier::Stream::Stream(const QString &signature, const QString &publicKey)
{
    if (signature.isNull() || publicKey.isNull()) {
        log(QStringLiteral("Missing required parameters"));
        return;
    }
    if (const auto inputs = decodeInputs(signature, publicKey))
        m_verifier.emplace(inputs->signature.data(), inputs->key.data());
}

void VLSignatureVerifier::Stream::update(const std::uint8_t *data, std::size_t length)
{
    m_length += length;
    if (m_verifier && !m_verifier->refused())
        m_verifier->update(data, length);
}

bool VLSignatureVerifier::Stream::finish(const QString &path)
{
    if (!m_verifier)
        return false;
    if (m_length == 0) {
        log(QStringLiteral("File is empty: %1").arg(path));
        return false;
    }
    const bool verified = m_verifier->finish() == 1;
    logVerdict(path, verified);
    return verified;
}

bool VLSignatureVerifier::verifyFileAtPath(const QString &path, const QString &signature, const QString &publicKey)
{
    if (path.isNull() || signature.isNull() || publicKey.isNull()) {
        log(QStringLiteral("Missing required parameters"));
        return false;
    }
    const auto inputs = decodeInputs(signature, publicKey);
    if (!inputs)
        return false;
    const auto signatureBytes = &inputs->signature;
    const auto keyBytes = &inputs->key;

    // No following of a final symbolic link, and no blocking on a FIFO or device: those
    // are refused below as not being regular files.
    const QByteArray encodedPath = QFile::encodeName(path);
    const UniqueFd fd(::open(encodedPath.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        log(QStringLiteral("Failed to open file: %1").arg(path));
        return false;
    }
    struct stat status;
    if (::fstat(fd.get(), &status) != 0) {
        log(QStringLiteral("Failed to stat file: %1").arg(path));
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        log(QStringLiteral("Failed to open file: %1").arg(path));
        return false;
    }
    if (status.st_size == 0) {
        log(QStringLiteral("File is empty: %1").arg(path));
        return false;
    }

    const auto size = static_cast<std::size_t>(status.st_size);
    void *mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (mapping == MAP_FAILED) {
        log(QStringLiteral("Failed to mmap file: %1").arg(path));
        return false;
    }
    // Read once, front to back: let the kernel read ahead and drop pages behind.
    ::madvise(mapping, size, MADV_SEQUENTIAL);

    // Pages already hashed are dropped from the mapping at once, so verifying a large
    // archive keeps only a few megabytes of it resident.
    const auto releaseHashed = [](const std::uint8_t *begin, std::size_t length, void *base) {
        const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const auto start = reinterpret_cast<std::uintptr_t>(begin);
        const auto end = (start + length) & ~(pageSize - 1);
        const auto first = std::max(start & ~(pageSize - 1), reinterpret_cast<std::uintptr_t>(base));
        if (end > first)
            ::madvise(reinterpret_cast<void *>(first), end - first, MADV_DONTNEED);
    };
    const int verdict = verifyEd25519(signatureBytes->data(), static_cast<const std::uint8_t *>(mapping),
        static_cast<std::uint64_t>(size), keyBytes->data(), releaseHashed, mapping);
    ::munmap(mapping, size);

    logVerdict(path, verdict == 1);
    return verdict == 1;
}
