/*
 * Reduces release notes and news text to trimmed plain text, going through Qt's HTML parser when
 * the text contains a tag.
 */
#include "VLKorvaneReleaseNotesHelper.h"

#include "VLAppcast.h"

#include <QRegularExpression>
#include <QTextDocumentFragment>

QString VLKorvaneReleaseNotesHelper::plainTextReleaseNotes(const VLAppcastItem &item) const
{
    return plainText(item.itemDescription);
}

QString VLKorvaneReleaseNotesHelper::plainText(const QString &notes)
{
    // A letter must follow the bracket, so "x < 3" stays plain text and keeps its inner line
    // breaks.
    static const QRegularExpression markup(QStringLiteral("<\\s*/?\\s*[a-zA-Z][^>]*>"));
    QString text = notes;
    if (markup.match(notes).hasMatch())
        text = QTextDocumentFragment::fromHtml(notes).toPlainText();
    // Line separators of the rich-text document become ordinary line feeds.
    text.replace(QChar::LineSeparator, QLatin1Char('\n')).replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text.trimmed();
}
