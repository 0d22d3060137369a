/*
 * Compares the icon that fromFolder() builds from a folder of PNG files with a plain QIcon given
 * the same files, by sizes and by drawn pixels, and checks that a folder without images gives a
 * null icon.
 */
#include "app/KLXApplicationIcon.h"

#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QImage picture(int size, QColor color)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

} // namespace

// The icon that reads only headers when made must draw as the icon made of the files.
TEST(KLXApplicationIcon, AnswersAsAnIconMadeOfTheFolderFiles)
{
    QTemporaryDir folder;
    ASSERT_TRUE(picture(16, Qt::red).save(folder.filePath(QStringLiteral("16.png"))));
    ASSERT_TRUE(picture(32, Qt::blue).save(folder.filePath(QStringLiteral("32.png"))));
    // Has an image's name but no image data, so it must change the answers no more than it does
    // for the plain icon.
    QFile broken(folder.filePath(QStringLiteral("broken.png")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not an image");
    broken.close();

    QIcon plain;
    for (const QString &name : { QStringLiteral("16.png"), QStringLiteral("32.png"), QStringLiteral("broken.png") })
        plain.addFile(folder.filePath(name));
    const QIcon icon = KLXApplicationIcon::fromFolder(folder.path());

    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes(), plain.availableSizes());
    // 16 and 32 have files of their own; 24 lies between them and 64 above the largest, so the
    // choice of a source is compared too.
    for (const int size : { 16, 24, 32, 64 }) {
        SCOPED_TRACE(size);
        EXPECT_EQ(icon.actualSize(QSize(size, size)), plain.actualSize(QSize(size, size)));
        for (const QIcon::Mode mode : { QIcon::Normal, QIcon::Disabled, QIcon::Selected })
            EXPECT_EQ(icon.pixmap(size, mode).toImage(), plain.pixmap(size, mode).toImage());
    }
    // A copy keeps the cache key and must still draw after it.
    const QIcon copy = icon;
    EXPECT_EQ(copy.cacheKey(), icon.cacheKey());
    EXPECT_EQ(copy.pixmap(32).toImage(), plain.pixmap(32).toImage());
}

TEST(KLXApplicationIcon, AFolderWithoutImagesGivesNoIcon)
{
    QTemporaryDir folder;
    EXPECT_TRUE(KLXApplicationIcon::fromFolder(folder.path()).isNull());
    EXPECT_TRUE(KLXApplicationIcon::fromFolder(folder.filePath(QStringLiteral("missing"))).isNull());
}
