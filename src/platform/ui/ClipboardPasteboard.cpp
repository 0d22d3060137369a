/*
 * Maps pasteboard types onto MIME formats of the QClipboard and keeps its own change count, raised
 * by its writes and by changes from elsewhere. While m_ownedAt equals that count, setData() adds
 * to the contents; otherwise it replaces them. If clearContents() brings the count to 5, a
 * setData() adds its type and makes it 6, but a foreign change to 7 makes the next setData() start
 * empty.
 */
#include "platform/ui/ClipboardPasteboard.h"

#include <QClipboard>
#include <QMimeData>

namespace {
const QString PlainTextFormat = QStringLiteral("text/plain");

QString formatForType(const QString &type)
{
    return type == Pasteboard::StringType ? PlainTextFormat : type;
}
} // namespace

ClipboardPasteboard::ClipboardPasteboard(QClipboard *clipboard)
    : m_clipboard(clipboard)
{
    m_connection = QObject::connect(m_clipboard, &QClipboard::dataChanged, [this]() {
        // Our own writes are counted where they are made.
        if (!m_writing)
            ++m_changeCount;
    });
}

ClipboardPasteboard::~ClipboardPasteboard()
{
    // The lambda was connected without a context object, so the connection would outlive this
    // object and call into freed memory.
    QObject::disconnect(m_connection);
}

qint64 ClipboardPasteboard::clearContents()
{
    // The flag keeps a dataChanged emitted inside clear() from counting this write twice.
    m_writing = true;
    m_clipboard->clear();
    m_writing = false;
    m_ownedAt = ++m_changeCount;
    return m_changeCount;
}

bool ClipboardPasteboard::setData(const QByteArray &data, const QString &type)
{
    if (type.isEmpty())
        return false;
    auto mime = std::make_unique<QMimeData>();
    if (m_ownedAt == m_changeCount) {
        if (const QMimeData *current = m_clipboard->mimeData()) {
            // setMimeData() replaces everything on the clipboard, so the formats already there are
            // copied over first.
            for (const QString &format : current->formats())
                mime->setData(format, current->data(format));
        }
    }
    if (type == StringType)
        mime->setText(QString::fromUtf8(data));
    else
        mime->setData(type, data);
    m_writing = true;
    m_clipboard->setMimeData(mime.release()); // the clipboard takes ownership
    m_writing = false;
    m_ownedAt = ++m_changeCount;
    return true;
}

std::optional<QByteArray> ClipboardPasteboard::dataForType(const QString &type) const
{
    const QMimeData *mime = m_clipboard->mimeData();
    const QString format = formatForType(type);
    if (!mime || !mime->hasFormat(format))
        return std::nullopt;
    if (type == StringType)
        return mime->text().toUtf8();
    return mime->data(format);
}

QStringList ClipboardPasteboard::types() const
{
    QStringList result;
    const QMimeData *mime = m_clipboard->mimeData();
    if (!mime)
        return result;
    for (const QString &format : mime->formats()) {
        // If another format is itself named like StringType, it and text/plain share one entry in
        // the result.
        const QString type = format == PlainTextFormat ? StringType : format;
        if (!result.contains(type))
            result.append(type);
    }
    return result;
}
