#include "platform/log/SystemLog.h"

#include <gtest/gtest.h>

#include <QStringList>

TEST(SystemLog, CaptureSeesExactLinesWhileItLives)
{
    {
        SystemLogCapture capture;
        SystemLog::write(QStringLiteral("VLInstaller: first"));
        SystemLog::write(QStringLiteral("Glyph \u2192 ESC\u001b"));
        EXPECT_EQ(capture.lines(),
            (QStringList { QStringLiteral("VLInstaller: first"), QStringLiteral("Glyph \u2192 ESC\u001b") }));
        capture.clear();
        EXPECT_TRUE(capture.lines().isEmpty());
    }
    // No hook left behind: writing after the capture ended must not touch freed state.
    SystemLog::write(QStringLiteral("after"));
}

TEST(SystemLog, CapturesNest)
{
    SystemLogCapture outer;
    SystemLog::write(QStringLiteral("one"));
    {
        SystemLogCapture inner;
        SystemLog::write(QStringLiteral("two"));
        EXPECT_EQ(inner.lines(), QStringList { QStringLiteral("two") });
    }
    // The inner capture's end leaves the outer one recording.
    SystemLog::write(QStringLiteral("three"));
    EXPECT_EQ(outer.lines(), (QStringList { QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three") }));
}
