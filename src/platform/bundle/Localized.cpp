/*
 * Fills "%" placeholders in a single left-to-right pass, and looks text up in the string tables of
 * the main bundle. The two jobs do not call each other: translated text comes back with its
 * placeholders still in it, and filling them is a separate call.
 */
#include "platform/bundle/Localized.h"

#include "platform/bundle/Bundle.h"

namespace {

// Falls back to the argument's own text when it is no integer: "42" for "%d" gives 42, "abc" stays
// "abc".
QString integerText(const QVariant &argument, bool isUnsigned)
{
    bool ok = false;
    if (isUnsigned) {
        const qulonglong value = argument.toULongLong(&ok);
        if (ok)
            return QString::number(value);
    } else {
        const qlonglong value = argument.toLongLong(&ok);
        if (ok)
            return QString::number(value);
    }
    return argument.toString();
}

} // namespace

QString KLFormat(const QString &format, const QVariantList &arguments)
{
    QString out;
    out.reserve(format.size());
    qsizetype next = 0;
    const qsizetype size = format.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = format.at(i);
        if (c != u'%' || i + 1 >= size) {
            out += c;
            continue;
        }
        // Longest spelling first, so "%ld" is never read as "%l" + "d".
        qsizetype length = 0;
        bool numeric = false;
        bool isUnsigned = false;
        const QStringView rest = QStringView(format).mid(i + 1);
        if (rest.startsWith(u'%')) {
            out += u'%';
            ++i;
            continue;
        } else if (rest.startsWith(u'@') || rest.startsWith(u's')) {
            length = 2;
        } else if (rest.startsWith(u'u')) {
            length = 2;
            numeric = isUnsigned = true;
        } else if (rest.startsWith(u"lu")) {
            length = 3;
            numeric = isUnsigned = true;
        } else if (rest.startsWith(u"ld")) {
            length = 3;
            numeric = true;
        } else if (rest.startsWith(u'd')) {
            length = 2;
            numeric = true;
        }
        // Only the "%" is written here; the next rounds copy the rest as plain text, so "%5d"
        // comes out unchanged and uses up no argument.
        if (length == 0 || next >= arguments.size()) {
            out += c;
            continue;
        }
        const QVariant &argument = arguments.at(next++);
        out += numeric ? integerText(argument, isUnsigned) : argument.toString();
        // The loop's own ++i adds the last step: for "%ld" at 4, i becomes 6 here and 7 next.
        i += length - 1;
    }
    return out;
}

QString KLLocalized(const QString &text)
{
    return KLLocalizedFromTable(text, QStringLiteral("Localizable"));
}

QString KLLocalizedFromTable(const QString &text, const QString &table)
{
    return Bundle::mainBundle().localizedString(text, QString(), table);
}
