/*
 * Decodes the comma-separated hex list compiled into the program on the first call and hands out
 * that same list from then on. An item that does not decode to exactly 32 bytes is dropped
 * silently.
 */
#include "platform/codesign/TrustedAnchors.h"

#include <QString>
#include <QStringList>

#ifndef KL_TRUSTED_ANCHORS
#define KL_TRUSTED_ANCHORS ""
#endif

namespace codesign {

QList<QByteArray> trustedAnchorKeys()
{
    // Hex keys separated by commas; the build checks their form.
    static const QList<QByteArray> keys = [] {
        QList<QByteArray> result;
        const QStringList items = QString::fromLatin1(KL_TRUSTED_ANCHORS).split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString &item : items) {
            const QByteArray key = QByteArray::fromHex(item.trimmed().toLatin1());
            if (key.size() == 32)
                result.append(key);
        }
        return result;
    }();
    return keys;
}

} // namespace codesign
