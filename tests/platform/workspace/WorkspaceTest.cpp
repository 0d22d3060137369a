#include "TestBundle.h"

#include "platform/workspace/Workspace.h"
#include "support/TemporaryHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

namespace {
QByteArray entry(const char *key, const char *value)
{
    return QByteArray("<key>") + key + "</key><string>" + value + "</string>";
}

QList<RunningApplication> withIdentifier(const QList<RunningApplication> &applications, const QString &identifier)
{
    QList<RunningApplication> matching;
    for (const RunningApplication &application : applications) {
        if (application.bundleIdentifier == identifier)
            matching.append(application);
    }
    return matching;
}
} // namespace

TEST(WorkspaceTest, LaunchNeedsAPlainExecutableNameInsideTheBundle)
{
    TemporaryHome home;
    for (const char *name : { "../../../bin/sh", "/bin/sh", "..", "Missing" }) {
        const QString path = writeTestBundle(home, QStringLiteral("Applications/Bad.app"),
            entry("CFBundleIdentifier", "com.example.Bad") + entry("CFBundleExecutable", name));
        Workspace workspace;
        Error error;
        EXPECT_FALSE(workspace.launchApplicationAtPath(path, nullptr, &error)) << name;
        EXPECT_EQ(error.code, Workspace::NoExecutable) << name;
    }
}

TEST(WorkspaceTest, FindsApplicationsByIdentifierWithoutRegardToCase)
{
    TemporaryHome home;
    Workspace workspace;
    const QString first = writeTestBundle(
        home, QStringLiteral("Applications/First.app"), entry("CFBundleIdentifier", "com.example.First"));
    EXPECT_EQ(workspace.urlForApplicationWithBundleIdentifier(QStringLiteral("COM.EXAMPLE.first")), first);
    EXPECT_EQ(workspace.urlForApplicationWithBundleIdentifier(QStringLiteral("com.example.Later")), QString());

    // A bundle added later, one folder down, is found once the folder changed.
    const QString later = writeTestBundle(
        home, QStringLiteral("Applications/Utilities/Later.app"), entry("CFBundleIdentifier", "com.example.Later"));
    EXPECT_EQ(workspace.urlForApplicationWithBundleIdentifier(QStringLiteral("com.example.later")), later);
    EXPECT_EQ(workspace.urlForApplicationWithBundleIdentifier(QString()), QString());
}

TEST(WorkspaceTest, IconIsTheBundlesWhenReadableElseGeneric)
{
    TemporaryHome home;
    Workspace workspace;
    const QString plain = writeTestBundle(
        home, QStringLiteral("Applications/Plain.app"), entry("CFBundleIdentifier", "com.example.Plain"));
    const QString broken = writeTestBundle(home, QStringLiteral("Applications/Broken.app"),
        entry("CFBundleIdentifier", "com.example.Broken") + entry("CFBundleIconFile", "Icon"));
    home.writeFile(QStringLiteral("Applications/Broken.app/Contents/Resources/Icon.icns"), "not an image");
    const QString pictured = writeTestBundle(home, QStringLiteral("Applications/Pictured.app"),
        entry("CFBundleIdentifier", "com.example.Pictured") + entry("CFBundleIconFile", "Icon.png"));
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QDir().mkpath(pictured + QStringLiteral("/Contents/Resources"));
    ASSERT_TRUE(image.save(pictured + QStringLiteral("/Contents/Resources/Icon.png")));

    const QIcon generic = workspace.iconForFile(plain);
    ASSERT_FALSE(generic.isNull());
    EXPECT_EQ(workspace.iconForFile(broken).cacheKey(), generic.cacheKey());
    const QIcon own = workspace.iconForFile(pictured);
    EXPECT_NE(own.cacheKey(), generic.cacheKey());
    EXPECT_EQ(own.pixmap(16).toImage().pixelColor(8, 8), QColor(Qt::red));
    // Asked again, the same icon object, so callers can tell nothing changed.
    EXPECT_EQ(workspace.iconForFile(pictured).cacheKey(), own.cacheKey());
}

TEST(WorkspaceTest, PollsOnlyWhileObserved)
{
    Workspace workspace;
    EXPECT_FALSE(workspace.isPolling());
    const auto connection = QObject::connect(&workspace, &Workspace::didLaunchApplication, [] {});
    EXPECT_TRUE(workspace.isPolling());
    QObject::disconnect(connection);
    QCoreApplication::processEvents();
    EXPECT_FALSE(workspace.isPolling());

    // A receiver destroyed without disconnecting stops the polling at the next tick.
    auto receiver = std::make_unique<QObject>();
    QObject::connect(&workspace, &Workspace::didTerminateApplication, receiver.get(), [] {});
    EXPECT_TRUE(workspace.isPolling());
    receiver.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(workspace.isPolling());
}

TEST(WorkspaceTest, LaunchedApplicationRunsOnceAndComesAndGoesWithNotices)
{
    TemporaryHome home;
    Workspace workspace;
    const QString bundle = writeTestBundle(home, QStringLiteral("Applications/Test.app"),
        entry("CFBundleIdentifier", "com.example.TestApp") + entry("CFBundleName", "Test App")
            + entry("CFBundleExecutable", "TestApp"),
        QStringLiteral("TestApp"));
    const QString identifier = QStringLiteral("com.example.TestApp");
    QSignalSpy launched(&workspace, &Workspace::didLaunchApplication);
    QSignalSpy terminated(&workspace, &Workspace::didTerminateApplication);

    qint64 first = 0;
    qint64 second = 0;
    Error error;
    ASSERT_TRUE(workspace.launchApplicationAtPath(bundle, &first, &error)) << error.description.toStdString();
    ASSERT_TRUE(workspace.launchApplicationAtPath(bundle, &second, &error)) << error.description.toStdString();

    // startDetached answers once the process exists; its exe link may lag for a moment.
    QList<RunningApplication> running;
    for (int attempt = 0; attempt < 200 && running.isEmpty(); ++attempt) {
        running = withIdentifier(workspace.runningApplications(), identifier);
        if (running.isEmpty())
            QThread::msleep(5);
    }
    ASSERT_EQ(running.size(), 1);
    EXPECT_EQ(running.first().localizedName, QStringLiteral("Test App"));
    EXPECT_EQ(running.first().bundlePath, bundle);
    EXPECT_EQ(running.first().activationPolicy, ApplicationActivationPolicy::Regular);
    EXPECT_EQ(running.first().processIdentifier, qMin(first, second));

    workspace.pollNow();
    ASSERT_EQ(launched.size(), 1);
    EXPECT_EQ(launched.first().first().value<RunningApplication>().bundleIdentifier, identifier);
    workspace.pollNow();
    EXPECT_EQ(launched.size(), 1);

    ASSERT_TRUE(killAndWait(first));
    workspace.pollNow();
    EXPECT_EQ(terminated.size(), 0); // the second instance still runs
    ASSERT_TRUE(killAndWait(second));
    workspace.pollNow();
    ASSERT_EQ(terminated.size(), 1);
    EXPECT_EQ(terminated.first().first().value<RunningApplication>().bundleIdentifier, identifier);
}

TEST(WorkspaceTest, CurrentApplicationIsThisProcess)
{
    Workspace workspace;
    EXPECT_EQ(workspace.currentApplication().processIdentifier, QCoreApplication::applicationPid());
}
