#pragma once

#include <QIcon>
#include <QIconEngine>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

// An icon read from image files when it is first drawn: the sidebar lists hundreds of
// applications and shows a few dozen of them, and no window draws the program's own icon
// before the first one shows, so their images need not be decoded before the first frame.
// Only the files' headers are read when the icon is made; they tell its sizes. Copies
// share the images read.
class IconFileEngine : public QIconEngine
{
public:
    // An icon of the file when its header can be read, else a null icon. A file whose
    // image cannot be read after all is drawn as the fallback icon.
    static QIcon icon(const QString &path, const QIcon &fallback);
    // An icon of the files (one image per size) whose headers tell a size, else a null
    // icon; a file Qt cannot read adds nothing, as with QIcon::addFile().
    static QIcon icon(const QStringList &paths);

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("IconFileEngine"); }
    QIconEngine *clone() const override { return new IconFileEngine(m_files); }

private:
    struct Files
    {
        QStringList paths;
        QList<QSize> sizes; // from the headers, in the order of paths
        QIcon fallback;     // for a lone file whose image cannot be read
        std::unique_ptr<QIcon> loaded;
    };
    explicit IconFileEngine(std::shared_ptr<Files> files)
        : m_files(std::move(files))
    { }
    const QIcon &loaded();
    // One file whose header told its size and that is not decoded yet.
    bool answersFromHeader() const;

    std::shared_ptr<Files> m_files;
};
