#pragma once

#include <QArrayDataPointer>
#include <QString>

// The texts of one document, written one after the other into large blocks. A Qt string
// may refer to any part of its allocation, so each text costs no allocation of its own;
// a block is freed with the last text that refers to it, so a text kept alone keeps at
// most one block (64 KiB) alive. Long texts get allocations of their own.
class PropertyListTextBlocks
{
public:
    // Bytes below 0x80 (ASCII), one character each.
    QString ascii(const char *bytes, qsizetype length);
    // UTF-16 code units in big-endian order, as the binary form stores them.
    QString utf16BigEndian(const uchar *bytes, qsizetype length);

private:
    static constexpr qsizetype BlockLength = 32 * 1024; // characters
    static constexpr qsizetype LongestInBlock = BlockLength / 8;

    // Room for length characters and the terminating NUL every QString keeps; null when
    // the text is too long for a block.
    char16_t *reserve(qsizetype length);
    QString take(char16_t *text, qsizetype length);

    QArrayDataPointer<char16_t> m_block; // the store's own reference
    char16_t *m_next = nullptr;
    qsizetype m_left = 0;
};
