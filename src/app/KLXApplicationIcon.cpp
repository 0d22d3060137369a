#include "app/KLXApplicationIcon.h"

#include <QDir>
#include <QFileInfo>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>

#include <memory>

namespace {

// Answers the sizes from the files' headers, and everything else from an icon made of
// the files, made once on first use. Copies share that icon.
class FolderIconEngine : public QIconEngine
{
public:
    struct Files
    {
        QStringList paths;
        QList<QSize> sizes;
        std::unique_ptr<QIcon> loaded;
    };

    explicit FolderIconEngine(std::shared_ptr<Files> files)
        : m_files(std::move(files))
    { }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return m_files->sizes; }
    bool isNull() override { return m_files->sizes.isEmpty(); }
    QString key() const override { return QStringLiteral("KLXApplicationIcon"); }
    QIconEngine *clone() const override { return new FolderIconEngine(m_files); }

private:
    const QIcon &icon()
    {
        if (!m_files->loaded) {
            m_files->loaded = std::make_unique<QIcon>();
            for (const QString &path : std::as_const(m_files->paths))
                m_files->loaded->addFile(path);
        }
        return *m_files->loaded;
    }

    std::shared_ptr<Files> m_files;
};

} // namespace

QIcon KLXApplicationIcon::fromFolder(const QString &folder)
{
    auto files = std::make_shared<FolderIconEngine::Files>();
    for (const QFileInfo &file : QDir(folder).entryInfoList({ QStringLiteral("*.png") }, QDir::Files)) {
        // A file Qt cannot read adds nothing to the icon, as with QIcon::addFile().
        QImageReader reader(file.filePath());
        const QSize size = reader.size();
        if (!size.isValid())
            continue;
        files->paths.append(file.filePath());
        files->sizes.append(size);
    }
    if (files->paths.isEmpty())
        return QIcon();
    return QIcon(new FolderIconEngine(std::move(files)));
}
