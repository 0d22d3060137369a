#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

// The one "%@" formatter: fills "%@" and "%s" (text), "%d" and "%ld" (signed), "%u" and
// "%lu" (unsigned) from the arguments in order and turns "%%" into "%", in one pass: text
// coming from an argument is never scanned again. A placeholder without an argument stays
// as written, so a missing argument shows in the text instead of vanishing; other "%"
// sequences are left alone.
QString KLFormat(const QString &format, const QVariantList &arguments);

template <typename... Args> QString KLFormat(const QString &format, const Args &...arguments)
{
    return KLFormat(format, QVariantList { QVariant::fromValue(arguments)... });
}

// Looks English text up in the main bundle's table "Localizable" (or the given table);
// the text itself when there is no entry.
QString KLLocalized(const QString &text);
QString KLLocalizedFromTable(const QString &text, const QString &table);
