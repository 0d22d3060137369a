#pragma once

#include <QByteArray>
#include <QString>

class QTextDocument;

// Reads the subset of RTF that the program's bundled texts use into a QTextDocument:
// paragraphs and line breaks, bold, italic, underline, paragraph alignment, links
// (HYPERLINK fields), \'hh escapes in the document's ANSI code page (1252) and \uN
// escapes. Font, colour and style tables, pictures and other destinations are skipped;
// table rows are left out; colours are dropped so the text follows the palette.
//
// Safe on any input: time and memory grow linearly with the input, groups nested deeper
// than MaximumDepth are skipped, input longer than MaximumInputSize is refused, and
// malformed input (unbalanced braces, truncated escapes, a missing "{\rtf" header) yields
// what could be read, never a crash.
class RtfReader
{
public:
    static constexpr qsizetype MaximumInputSize = 16 * 1024 * 1024;
    static constexpr int MaximumDepth = 64;

    // Replaces the document's content. False (document emptied) when the data is not
    // RTF at all or is too large; error then says why.
    static bool read(const QByteArray &data, QTextDocument *document, QString *error = nullptr);
    // Reads a regular file (never a FIFO or device, which could block); false when it
    // cannot be read, is larger than MaximumInputSize or is not RTF.
    static bool readFile(const QString &path, QTextDocument *document, QString *error = nullptr);
};
