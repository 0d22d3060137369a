/*
 * Text helpers: percent-encoding that leaves letters of every script readable, hex digests, and
 * random nonces. The functions keep no changing state. The digests share one helper that hashes
 * the UTF-8 form into lower-case hex, and the nonce function without a source passes the system
 * generator to the one that takes it.
 */
#include "shared/KVAdditions.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

const QString KVAdditions::NonceAlphabet
    = QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_.");

namespace {

// Letters, marks and digits of every script (general categories L*, M*, N*) and the
// four unreserved marks. Qt's character tables are fixed, so there is nothing to build.
bool isAllowed(char32_t c)
{
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~';
    }
    // So "é" stays as it is, while a symbol such as "€" is encoded.
    return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

QString digest(const QString &text, QCryptographicHash::Algorithm algorithm)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), algorithm).toHex());
}

} // namespace

QString KVAdditions::kv_urlEncode(const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(text.size());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar unit = text.at(i);
        char32_t c = unit.unicode();
        qsizetype units = 1;
        // A character outside the basic plane takes two units and must be encoded as one: U+1F600
        // becomes %F0%9F%98%80, four bytes.
        if (unit.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(unit, text.at(i + 1));
            units = 2;
        } else if (unit.isSurrogate()) {
            // A lone surrogate has no UTF-8 form; the whole text is then returned as it came,
            // without any part encoded.
            return text;
        }
        if (isAllowed(c)) {
            out += QStringView(text).mid(i, units);
        } else {
            const QByteArray bytes = QStringView(text).mid(i, units).toUtf8();
            for (const char byte : bytes) {
                out += u'%';
                out += QLatin1Char(hex[(uchar(byte) >> 4) & 0x0F]);
                out += QLatin1Char(hex[uchar(byte) & 0x0F]);
            }
        }
        i += units - 1;
    }
    return out;
}

QString KVAdditions::kv_sha1(const QString &text)
{
    return digest(text, QCryptographicHash::Sha1);
}

QString KVAdditions::kv_md5(const QString &text)
{
    return digest(text, QCryptographicHash::Md5);
}

QString KVAdditions::kv_sha256(const QString &text)
{
    return digest(text, QCryptographicHash::Sha256);
}

QString KVAdditions::kv_randomNonceStringWithLength(quint64 length)
{
    return kv_randomNonceStringWithLength(
        length, []() -> std::optional<quint8> { return quint8(QRandomGenerator::system()->generate() & 0xFF); });
}

QString KVAdditions::kv_randomNonceStringWithLength(quint64 length, const ByteSource &source)
{
    QString nonce;
    while (quint64(nonce.size()) < length) {
        const std::optional<quint8> byte = source();
        // A source that runs dry ends the nonce early, so the result can be shorter than length.
        if (!byte)
            break;
        // The alphabet has 65 characters: byte 10 gives "A", byte 70 gives 70 % 65 = 5, the
        // character "5".
        nonce += NonceAlphabet.at(*byte % NonceAlphabet.size());
    }
    return nonce;
}
