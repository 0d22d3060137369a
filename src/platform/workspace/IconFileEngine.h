#pragma once

#include <QIcon>
#include <QIconEngine>
#include <QSize>
#include <QString>

#include <memory>

// An icon read from an image file when it is first drawn: the sidebar lists hundreds of
// applications and shows a few dozen of them, so the others' images need not be decoded
// before its first frame. The file's header tells its size; a file whose image cannot be
// read after all is drawn as the fallback icon. Copies share the image read.
class IconFileEngine : public QIconEngine
{
public:
    // An icon of the file when its header can be read, else a null icon.
    static QIcon icon(const QString &path, const QIcon &fallback);

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("IconFileEngine"); }
    QIconEngine *clone() const override { return new IconFileEngine(m_file); }

private:
    struct File
    {
        QString path;
        QSize size;
        QIcon fallback;
        std::unique_ptr<QIcon> loaded;
    };
    explicit IconFileEngine(std::shared_ptr<File> file)
        : m_file(std::move(file))
    { }
    const QIcon &loaded();

    std::shared_ptr<File> m_file;
};
