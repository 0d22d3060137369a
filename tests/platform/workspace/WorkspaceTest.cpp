#include "TestBundle.h"

#include "platform/workspace/Workspace.h"
#include "support/TemporaryHome.h"
#include "support/WaitUntil.h"
#include "support/runtime/ManualScheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {
QByteArray entry(const char *key, const char *value)
{
    return QByteArray("<key>") + key + "</key><string>" + value + "</string>";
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

    // Many at once: each identifier as given, the first bundle of an identifier winning.
    const QString twin = writeTestBundle(
        home, QStringLiteral("Applications/Utilities/Twin.app"), entry("CFBundleIdentifier", "com.example.first"));
    const QHash<QString, QString> paths = workspace.urlsForApplicationsWithBundleIdentifiers(
        { QStringLiteral("COM.EXAMPLE.first"), QStringLiteral("com.example.Later"), QStringLiteral("com.example.none"), QString() });
    EXPECT_EQ(paths.value(QStringLiteral("COM.EXAMPLE.first")), first);
    EXPECT_NE(paths.value(QStringLiteral("COM.EXAMPLE.first")), twin);
    EXPECT_EQ(paths.value(QStringLiteral("com.example.Later")), later);
    EXPECT_TRUE(paths.contains(QStringLiteral("com.example.none")));
    EXPECT_EQ(paths.value(QStringLiteral("com.example.none")), QString());
    // Single look-ups look at the folders again afterwards.
    QDir(later).removeRecursively();
    EXPECT_EQ(workspace.urlForApplicationWithBundleIdentifier(QStringLiteral("com.example.later")), QString());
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

namespace {
// A process table that holds what the test puts in it.
class FakeProcessTable : public ProcessTable
{
public:
    QList<Entry> processes() const override { return entries; }
    void add(qint64 processIdentifier, const QString &bundle)
    {
        entries.append(Entry { processIdentifier, bundle + QStringLiteral("/Contents/MacOS/Exe") });
    }
    void remove(qint64 processIdentifier)
    {
        entries.removeIf([processIdentifier](const Entry &e) { return e.processIdentifier == processIdentifier; });
    }
    QList<Entry> entries;
};

QStringList identifiersIn(const QSignalSpy &spy)
{
    QStringList identifiers;
    for (const QList<QVariant> &arguments : spy)
        identifiers.append(arguments.first().value<RunningApplication>().bundleIdentifier);
    return identifiers;
}
} // namespace

TEST(WorkspaceTest, PollsOnlyWhileObserved)
{
    ManualScheduler scheduler;
    Workspace workspace(std::make_shared<FakeProcessTable>(), &scheduler);
    EXPECT_FALSE(workspace.isPolling());
    const auto connection = QObject::connect(&workspace, &Workspace::didLaunchApplication, [] {});
    EXPECT_TRUE(workspace.isPolling());
    EXPECT_EQ(scheduler.nextDueIn(), Workspace::PollInterval);
    QObject::disconnect(connection);
    QCoreApplication::processEvents();
    EXPECT_FALSE(workspace.isPolling());
    EXPECT_EQ(scheduler.pendingCount(), 0);

    // A receiver destroyed without disconnecting stops the polling at the next tick.
    auto receiver = std::make_unique<QObject>();
    QObject::connect(&workspace, &Workspace::didTerminateApplication, receiver.get(), [] {});
    EXPECT_TRUE(workspace.isPolling());
    receiver.reset();
    QCoreApplication::processEvents();
    scheduler.advance(Workspace::PollInterval);
    EXPECT_FALSE(workspace.isPolling());
    EXPECT_EQ(scheduler.pendingCount(), 0);
}

TEST(WorkspaceTest, NoticesFollowTheProcessTableOnceASecond)
{
    TemporaryHome home;
    const QString editor = writeTestBundle(
        home, QStringLiteral("Applications/Editor.app"), entry("CFBundleIdentifier", "com.example.Editor"));
    const QString viewer = writeTestBundle(
        home, QStringLiteral("Applications/Viewer.app"), entry("CFBundleIdentifier", "com.example.Viewer"));
    const QString plainTool = home.filePath(QStringLiteral("tools/Tool.bundle"));
    auto processes = std::make_shared<FakeProcessTable>();
    processes->add(10, editor);
    ManualScheduler scheduler;
    Workspace workspace(processes, &scheduler);
    QSignalSpy launched(&workspace, &Workspace::didLaunchApplication);
    QSignalSpy terminated(&workspace, &Workspace::didTerminateApplication);

    // What runs when observation starts is the baseline; nothing is noticed before the
    // next poll a second later.
    processes->add(20, viewer);
    processes->add(21, viewer);
    processes->add(30, plainTool); // not an application
    scheduler.advance(Workspace::PollInterval - std::chrono::milliseconds(1));
    EXPECT_TRUE(launched.isEmpty());
    scheduler.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(identifiersIn(launched), QStringList { QStringLiteral("com.example.Viewer") });
    EXPECT_EQ(launched.first().first().value<RunningApplication>().processIdentifier, 20);
    EXPECT_TRUE(terminated.isEmpty());

    // One instance of two quitting ends nothing; the last one does.
    processes->remove(20);
    scheduler.advance(Workspace::PollInterval);
    EXPECT_TRUE(terminated.isEmpty());
    processes->remove(21);
    processes->remove(10);
    scheduler.advance(Workspace::PollInterval);
    QStringList ended = identifiersIn(terminated);
    ended.sort();
    EXPECT_EQ(ended, (QStringList { QStringLiteral("com.example.Editor"), QStringLiteral("com.example.Viewer") }));
    EXPECT_EQ(launched.size(), 1);
    EXPECT_EQ(scheduler.pendingCount(), 1); // still observed: the next poll is due
}

// An application that quits and starts again between two polls is still seen going and
// coming, so that its new menu bar is read; another instance that keeps running is not.
TEST(WorkspaceTest, ARelaunchBetweenTwoPollsIsATerminationAndALaunch)
{
    TemporaryHome home;
    const QString editor = writeTestBundle(
        home, QStringLiteral("Applications/Editor.app"), entry("CFBundleIdentifier", "com.example.Editor"));
    const QString viewer = writeTestBundle(
        home, QStringLiteral("Applications/Viewer.app"), entry("CFBundleIdentifier", "com.example.Viewer"));
    auto processes = std::make_shared<FakeProcessTable>();
    processes->add(10, editor);
    processes->add(20, viewer);
    processes->add(21, viewer);
    ManualScheduler scheduler;
    Workspace workspace(processes, &scheduler);
    QSignalSpy launched(&workspace, &Workspace::didLaunchApplication);
    QSignalSpy terminated(&workspace, &Workspace::didTerminateApplication);

    processes->remove(10);
    processes->add(11, editor);
    processes->remove(20); // the Viewer's other instance goes on
    processes->add(22, viewer);
    scheduler.advance(Workspace::PollInterval);
    EXPECT_EQ(identifiersIn(terminated), QStringList { QStringLiteral("com.example.Editor") });
    EXPECT_EQ(identifiersIn(launched), QStringList { QStringLiteral("com.example.Editor") });
    ASSERT_EQ(launched.size(), 1);
    EXPECT_EQ(launched.first().first().value<RunningApplication>().processIdentifier, 11);
    EXPECT_EQ(terminated.first().first().value<RunningApplication>().processIdentifier, 10);

    scheduler.advance(Workspace::PollInterval);
    EXPECT_EQ(launched.size(), 1);
    EXPECT_EQ(terminated.size(), 1);
}

TEST(WorkspaceTest, LaunchedApplicationRunsOnceAndComesAndGoesWithNotices)
{
    TemporaryHome home;
    Workspace workspace;
    // Unique to this run: the workspace sees every bundle process on the machine, and
    // other test runs launch bundles of their own at the same time.
    const QString identifier = uniqueBundleIdentifier(QStringLiteral("com.example.TestApp"));
    const QString bundle = writeTestBundle(home, QStringLiteral("Applications/Test.app"),
        "<key>CFBundleIdentifier</key><string>" + identifier.toUtf8() + "</string>" + entry("CFBundleName", "Test App")
            + entry("CFBundleExecutable", "TestApp"),
        QStringLiteral("TestApp"));
    QSignalSpy launched(&workspace, &Workspace::didLaunchApplication);
    QSignalSpy terminated(&workspace, &Workspace::didTerminateApplication);

    LaunchedProcesses children;
    qint64 first = 0;
    qint64 second = 0;
    Error error;
    ASSERT_TRUE(workspace.launchApplicationAtPath(bundle, &first, &error)) << error.description.toStdString();
    children.add(first);
    ASSERT_TRUE(workspace.launchApplicationAtPath(bundle, &second, &error)) << error.description.toStdString();
    children.add(second);

    // The launcher answers once the process exists; its exe link may lag for a moment.
    QList<RunningApplication> running;
    ASSERT_TRUE(waitUntil([&] {
        running = workspace.runningApplicationsWithBundleIdentifier(identifier);
        return !running.isEmpty();
    }));
    ASSERT_EQ(running.size(), 1);
    EXPECT_EQ(running.first().localizedName, QStringLiteral("Test App"));
    EXPECT_EQ(running.first().bundlePath, bundle);
    EXPECT_EQ(running.first().activationPolicy, ApplicationActivationPolicy::Regular);
    // Both may be seen only once both exe links are readable.
    ASSERT_TRUE(waitUntil([&] {
        running = workspace.runningApplicationsWithBundleIdentifier(identifier);
        return !running.isEmpty() && running.first().processIdentifier == qMin(first, second);
    }));

    workspace.pollNow();
    EXPECT_EQ(identifiersIn(launched).count(identifier), 1);
    workspace.pollNow();
    EXPECT_EQ(identifiersIn(launched).count(identifier), 1);

    ASSERT_TRUE(children.kill(first));
    workspace.pollNow();
    EXPECT_EQ(identifiersIn(terminated).count(identifier), 0); // the second instance still runs
    ASSERT_TRUE(children.kill(second));
    workspace.pollNow();
    EXPECT_EQ(identifiersIn(terminated).count(identifier), 1);
}

TEST(WorkspaceTest, CurrentApplicationIsThisProcess)
{
    Workspace workspace;
    EXPECT_EQ(workspace.currentApplication().processIdentifier, QCoreApplication::applicationPid());
}
