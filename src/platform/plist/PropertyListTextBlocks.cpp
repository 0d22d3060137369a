/*
 * Packs decoded characters end to end into a shared block and hands out QStrings that point into
 * it. Both decoders ask reserve for a place, write there, then call take. Since reserve claims
 * nothing itself, take must follow before the next reserve.
 */
#include "platform/plist/PropertyListTextBlocks.h"

QString PropertyListTextBlocks::ascii(const char *bytes, qsizetype length)
{
    char16_t *out = reserve(length);
    if (!out)
        return QString::fromLatin1(bytes, length);
    for (qsizetype i = 0; i < length; ++i)
        out[i] = char16_t(uchar(bytes[i]));
    return take(out, length);
}

QString PropertyListTextBlocks::utf16BigEndian(const uchar *bytes, qsizetype length)
{
    QString own;
    char16_t *out = reserve(length);
    if (!out) {
        own.resize(length);
        out = reinterpret_cast<char16_t *>(own.data());
    }
    for (qsizetype i = 0; i < length; ++i)
        out[i] = char16_t((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    return out == reinterpret_cast<char16_t *>(own.data()) ? own : take(out, length);
}

char16_t *PropertyListTextBlocks::reserve(qsizetype length)
{
    if (length > LongestInBlock)
        return nullptr;
    // The extra one is for the NUL: with 10 characters left, a text of 9 fits and one of 10 starts
    // a new block.
    if (length + 1 > m_left) {
        const auto [header, data] = QTypedArrayData<char16_t>::allocate(BlockLength);
        if (!header)
            return nullptr;
        m_block = QArrayDataPointer<char16_t>(header, data, 0);
        m_next = data;
        m_left = BlockLength;
    }
    return m_next;
}

QString PropertyListTextBlocks::take(char16_t *text, qsizetype length)
{
    text[length] = 0;
    m_next += length + 1;
    m_left -= length + 1;
    // QArrayDataPointer adopts a reference without adding one, so the new string's share is
    // counted here.
    m_block.d_ptr()->ref();
    return QString(QArrayDataPointer<char16_t>(m_block.d_ptr(), text, length));
}
