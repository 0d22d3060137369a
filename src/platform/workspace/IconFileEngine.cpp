/*
 * Provides icons that read only image headers when created and decode the files on first need.
 * Both icon() functions record paths and sizes in a Files object. loaded() turns that into a real
 * QIcon once and keeps it there, and painting and pixmaps go through it. Size questions are
 * answered from the recorded headers where possible.
 */
#include "platform/workspace/IconFileEngine.h"

#include <QImageReader>
#include <QPixmap>

QIcon IconFileEngine::icon(const QString &path, const QIcon &fallback)
{
    QImageReader reader(path);
    // An unreadable file gives a null icon, not the fallback, which is for a file that passes this
    // test but fails to decode.
    if (!reader.canRead())
        return {};
    auto files = std::make_shared<Files>(Files { { path }, { reader.size() }, fallback, nullptr });
    return QIcon(new IconFileEngine(std::move(files)));
}

QIcon IconFileEngine::icon(const QStringList &paths)
{
    auto files = std::make_shared<Files>();
    for (const QString &path : paths) {
        const QSize size = QImageReader(path).size();
        // Skipping a file here keeps paths and sizes parallel: three paths with one unreadable
        // leave two entries in each.
        if (!size.isValid())
            continue;
        files->paths.append(path);
        files->sizes.append(size);
    }
    if (files->paths.isEmpty())
        return {};
    return QIcon(new IconFileEngine(std::move(files)));
}

const QIcon &IconFileEngine::loaded()
{
    if (!m_files->loaded) {
        // A lone file is decoded directly so that a failure shows and the fallback can step in.
        // With several, QIcon picks the file that suits each requested size.
        if (m_files->paths.size() == 1) {
            const QImage image = QImageReader(m_files->paths.first()).read();
            m_files->loaded = std::make_unique<QIcon>(
                image.isNull() ? m_files->fallback : QIcon(QPixmap::fromImage(image)));
        } else {
            m_files->loaded = std::make_unique<QIcon>();
            for (const QString &path : std::as_const(m_files->paths))
                m_files->loaded->addFile(path);
        }
    }
    return *m_files->loaded;
}

bool IconFileEngine::answersFromHeader() const
{
    // Once decoded, the real icon answers, since it may be the fallback with other sizes.
    return !m_files->loaded && m_files->sizes.size() == 1 && m_files->sizes.first().isValid();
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
    if (!answersFromHeader())
        return loaded().actualSize(size, mode, state);
    // As a single image answers: its size, scaled down to fit.
    const QSize own = m_files->sizes.first();
    // A 256 x 128 image asked for 64 x 64 answers 64 x 32. Asked for 512 x 512 it would scale to
    // 512 x 256, and the bound brings it back to 256 x 128.
    return own.scaled(size, Qt::KeepAspectRatio).boundedTo(own);
}

QList<QSize> IconFileEngine::availableSizes(QIcon::Mode mode, QIcon::State state)
{
    // Several files: the headers' sizes are the icon's. A lone file answers from its
    // header until it is decoded (its image may turn out unreadable, and the fallback's
    // sizes then stand).
    if (m_files->paths.size() > 1)
        return m_files->sizes;
    if (!answersFromHeader())
        return loaded().availableSizes(mode, state);
    return m_files->sizes;
}
