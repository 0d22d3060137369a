#include "store/KLXTitleCollator.h"

#include <QLocale>

#include <unicode/ucol.h>

#include <utility>

namespace {
// Collation keys come straight from ICU, set up as QCollator sets it up (normalization
// on, case-blind, numbers by value, punctuation counted), because QCollatorSortKey hides
// its bytes and sorting large trees wants to compare a prefix as one integer.
class TitleCollator
{
public:
    TitleCollator()
    {
        // The C locale collates by code point, without case folding or numbers; the
        // platform's comparison falls back to a neutral language instead.
        const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
        const QByteArray name = locale.bcp47Name().replace(QLatin1Char('-'), QLatin1Char('_')).toLatin1();
        UErrorCode status = U_ZERO_ERROR;
        m_collator = ucol_open(name.constData(), &status);
        if (U_FAILURE(status)) {
            m_collator = nullptr;
            return;
        }
        const std::pair<UColAttribute, UColAttributeValue> attributes[] = {
            { UCOL_NORMALIZATION_MODE, UCOL_ON },
            { UCOL_STRENGTH, UCOL_SECONDARY },
            { UCOL_NUMERIC_COLLATION, UCOL_ON },
            { UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE },
        };
        for (const auto &[attribute, value] : attributes) {
            status = U_ZERO_ERROR;
            ucol_setAttribute(m_collator, attribute, value, &status);
        }
    }
    ~TitleCollator()
    {
        if (m_collator)
            ucol_close(m_collator);
    }
    TitleCollator(const TitleCollator &) = delete;
    TitleCollator &operator=(const TitleCollator &) = delete;

    // Appends the key without its terminating zero; keys hold no other zero byte.
    qsizetype appendSortKey(const QString &title, std::vector<char> &keys) const
    {
        if (!m_collator) {
            const QByteArray folded = title.toCaseFolded().toUtf8().replace('\0', '\1');
            keys.insert(keys.end(), folded.cbegin(), folded.cend());
            return folded.size();
        }
        const auto *characters = reinterpret_cast<const UChar *>(title.constData());
        const auto length = int32_t(title.size());
        const size_t start = keys.size();
        keys.resize(start + 128);
        int32_t size
            = ucol_getSortKey(m_collator, characters, length, reinterpret_cast<uint8_t *>(keys.data() + start), 128);
        if (size > 128) {
            keys.resize(start + size_t(size));
            ucol_getSortKey(m_collator, characters, length, reinterpret_cast<uint8_t *>(keys.data() + start), size);
        }
        const qsizetype used = qMax(size - 1, 0);
        keys.resize(start + size_t(used));
        return used;
    }

private:
    UCollator *m_collator = nullptr;
};

const TitleCollator &titleCollator()
{
    // One per thread, as the previous QCollator was: no locking around key making.
    thread_local const TitleCollator collator;
    return collator;
}

} // namespace

QByteArray KLXTitleCollator::sortKey(const QString &title)
{
    thread_local std::vector<char> buffer;
    buffer.clear();
    const qsizetype size = titleCollator().appendSortKey(title, buffer);
    return QByteArray(buffer.data(), size);
}

qsizetype KLXTitleCollator::appendSortKey(const QString &title, std::vector<char> &keys)
{
    return titleCollator().appendSortKey(title, keys);
}
