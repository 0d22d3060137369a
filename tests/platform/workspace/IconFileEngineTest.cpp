#include "platform/workspace/IconFileEngine.h"

#include <QBuffer>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
QByteArray pngOf(const QColor &color, int side)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QIcon fallbackIcon()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::blue);
    return QIcon(pixmap);
}

QColor centreOf(const QIcon &icon)
{
    return icon.pixmap(16).toImage().pixelColor(8, 8);
}
} // namespace

// The header decides: a file Qt can read is the icon, sized from its header, and drawn
// from its image; one whose image turns out unreadable is drawn as the fallback; one that
// is no image gives no icon.
TEST(IconFileEngineTest, FileIsTheIconWhenItsHeaderReads)
{
    QTemporaryDir folder;
    const auto write = [&folder](const QString &name, const QByteArray &bytes) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const QByteArray png = pngOf(Qt::red, 32);
    const QString whole = write(QStringLiteral("whole.png"), png);
    const QString truncated = write(QStringLiteral("truncated.png"), png.left(40));
    const QString text = write(QStringLiteral("text.png"), "not an image");

    const QIcon icon = IconFileEngine::icon(whole, fallbackIcon());
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes(), QList<QSize> { QSize(32, 32) });
    EXPECT_EQ(icon.actualSize(QSize(16, 16)), QSize(16, 16));
    EXPECT_EQ(centreOf(icon), QColor(Qt::red));
    // Copies share what was read.
    const QIcon copy = icon;
    EXPECT_EQ(centreOf(copy), QColor(Qt::red));

    const QIcon broken = IconFileEngine::icon(truncated, fallbackIcon());
    ASSERT_FALSE(broken.isNull());
    EXPECT_EQ(centreOf(broken), QColor(Qt::blue));

    EXPECT_TRUE(IconFileEngine::icon(text, fallbackIcon()).isNull());
    EXPECT_TRUE(IconFileEngine::icon(folder.filePath(QStringLiteral("missing.png")), fallbackIcon()).isNull());
}
