#include "platform/workspace/IconFileEngine.h"

#include <QImageReader>
#include <QPixmap>

QIcon IconFileEngine::icon(const QString &path, const QIcon &fallback)
{
    QImageReader reader(path);
    if (!reader.canRead())
        return {};
    auto file = std::make_shared<File>(File { path, reader.size(), fallback, nullptr });
    return QIcon(new IconFileEngine(std::move(file)));
}

const QIcon &IconFileEngine::loaded()
{
    if (!m_file->loaded) {
        const QImage image = QImageReader(m_file->path).read();
        m_file->loaded = std::make_unique<QIcon>(image.isNull() ? m_file->fallback : QIcon(QPixmap::fromImage(image)));
    }
    return *m_file->loaded;
}

void IconFileEngine::paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state)
{
    loaded().paint(painter, rect, Qt::AlignCenter, mode, state);
}

QPixmap IconFileEngine::pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    return loaded().pixmap(size, mode, state);
}

QSize IconFileEngine::actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    if (m_file->loaded || !m_file->size.isValid())
        return loaded().actualSize(size, mode, state);
    // As a single image answers: its size, scaled down to fit.
    return m_file->size.scaled(size, Qt::KeepAspectRatio).boundedTo(m_file->size);
}

QList<QSize> IconFileEngine::availableSizes(QIcon::Mode mode, QIcon::State state)
{
    if (m_file->loaded || !m_file->size.isValid())
        return loaded().availableSizes(mode, state);
    return { m_file->size };
}
