#include "TestBundle.h"

#include "platform/workspace/Workspace.h"
#include "support/TemporaryHome.h"
#include "support/WaitUntil.h"
#include "support/runtime/ManualScheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QSignalSpy>

#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {
// Starts from a QByteArray so that + joins text instead of adding pointers. Nothing is escaped, so
// values must be free of XML's special characters.
QByteArray entry(const char *key, const char *value)
{
    return QByteArray("<key>") + key + "</key><string>" + value + "</string>";
}

} // namespace

TEST(WorkspaceTest, LaunchNeedsAPlainExecutableNameInsideTheBundle)
{
    TemporaryHome home;
    // Three names lead out of the executable folder or name no file in it; Missing is a
    // well-formed name, but no file was written for it. All four must give the same error.
    for (const char *name : { "../../../bin/sh", "/bin/sh", "..", "Missing" }) {
        const QString path = writeTestBundle(home, QStringLiteral("Applications/Bad.app"),
            entry("CFBundleIdentifier", "com.example.Bad") + entry("CFBundleExecutable", name));
        // A new workspace for each name, because every round rewrites the bundle at the same path.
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
    const QHash<QString, QString> paths
        = workspace.urlsForApplicationsWithBundleIdentifiers({ QStringLiteral("COM.EXAMPLE.first"),
            QStringLiteral("com.example.Later"), QStringLiteral("com.example.none"), QString() });
    EXPECT_EQ(paths.value(QStringLiteral("COM.EXAMPLE.first")), first);
    EXPECT_NE(paths.value(QStringLiteral("COM.EXAMPLE.first")), twin);
    EXPECT_EQ(paths.value(QStringLiteral("com.example.Later")), later);
    EXPECT_TRUE(paths.contains(QStringLiteral("com.example.none")));
    EXPECT_EQ(paths.value(QStringLiteral("com.example.none")), QString());
    // Single look-ups look at the folders again afterwards.
    QDir(later).removeRecursively();
    EXPECT_EQ(workspace.urlForApplicationWithBundleIdentifier(QStringLiteral("com.example.later")), QString());
}

// The start-up prefetch reads ahead on other threads; the looks after it answer from the
// files as they are then, bundles made by that look.
TEST(WorkspaceTest, LooksAfterThePrefetchAnswerFromTheFilesAsTheyAre)
{
    TemporaryHome home;
    const QString first = writeTestBundle(
        home, QStringLiteral("Applications/First.app"), entry("CFBundleIdentifier", "com.example.First"));
    const QString renamed = writeTestBundle(
        home, QStringLiteral("Applications/Utilities/Renamed.app"), entry("CFBundleIdentifier", "com.example.Old"));
    Workspace::prefetchApplications();
    Workspace::prefetchApplications(); // once per process: the second does nothing
    // A look at the running applications waits for the whole prefetch (and takes none of
    // these bundles, which run nothing); one is changed after the prefetch read it.
    Workspace().runningApplications();
    writeTestBundle(home, QStringLiteral("Applications/Utilities/Renamed.app"),
        entry("CFBundleIdentifier", "com.example.New") + entry("CFBundleName", "Renamed"));

    Workspace workspace;
    const QHash<QString, Bundle> bundles = workspace.bundlesForApplicationsWithBundleIdentifiers(
        { QStringLiteral("COM.EXAMPLE.first"), QStringLiteral("com.example.Old"), QStringLiteral("com.example.new") });
    ASSERT_EQ(bundles.size(), 2);
    ASSERT_TRUE(bundles.contains(QStringLiteral("COM.EXAMPLE.first")));
    ASSERT_TRUE(bundles.contains(QStringLiteral("com.example.new")));
    EXPECT_EQ(bundles.constFind(QStringLiteral("COM.EXAMPLE.first"))->bundlePath(), first);
    EXPECT_FALSE(bundles.contains(QStringLiteral("com.example.Old")));
    EXPECT_EQ(bundles.constFind(QStringLiteral("com.example.new"))->bundlePath(), renamed);
    EXPECT_EQ(bundles.constFind(QStringLiteral("com.example.new"))->displayName(), QStringLiteral("Renamed"));
    EXPECT_EQ(workspace.urlsForApplicationsWithBundleIdentifiers({ QStringLiteral("com.example.new") })
                  .value(QStringLiteral("com.example.new")),
        renamed);
    // The running applications are read from the table the prefetch warmed.
    EXPECT_FALSE(workspace.currentApplication().executablePath.isEmpty());
    workspace.runningApplications();
}

TEST(WorkspaceTest, IconIsTheBundlesWhenReadableElseGeneric)
{
    TemporaryHome home;
    Workspace workspace;
    const QString plain = writeTestBundle(
        home, QStringLiteral("Applications/Plain.app"), entry("CFBundleIdentifier", "com.example.Plain"));
    // The icon is named without its extension and the file is there but cannot be decoded, so this
    // covers a failure to read and not a missing file.
    const QString broken = writeTestBundle(home, QStringLiteral("Applications/Broken.app"),
        entry("CFBundleIdentifier", "com.example.Broken") + entry("CFBundleIconFile", "Icon"));
    home.writeFile(QStringLiteral("Applications/Broken.app/Contents/Resources/Icon.icns"), "not an image");
    const QString pictured = writeTestBundle(home, QStringLiteral("Applications/Pictured.app"),
        entry("CFBundleIdentifier", "com.example.Pictured") + entry("CFBundleIconFile", "Icon.png"));
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    // QImage::save does not create folders, so Resources must exist before the picture is written.
    QDir().mkpath(pictured + QStringLiteral("/Contents/Resources"));
    ASSERT_TRUE(image.save(pictured + QStringLiteral("/Contents/Resources/Icon.png")));

    // This bundle names no icon, so what it gets is the generic one, which the others are compared
    // with.
    const QIcon generic = workspace.iconForFile(plain);
    ASSERT_FALSE(generic.isNull());
    // Equal cache keys mean the two icons share the same data, so the generic icon is one shared
    // object and not a new one for each file.
    EXPECT_EQ(workspace.iconForFile(broken).cacheKey(), generic.cacheKey());
    const QIcon own = workspace.iconForFile(pictured);
    EXPECT_NE(own.cacheKey(), generic.cacheKey());
    // A pixel from the middle of the picture shows that the file's contents were loaded, not just
    // that some other icon was returned.
    EXPECT_EQ(own.pixmap(16).toImage().pixelColor(8, 8), QColor(Qt::red));
    // Asked again, the same icon object, so callers can tell nothing changed.
    EXPECT_EQ(workspace.iconForFile(pictured).cacheKey(), own.cacheKey());
}

namespace {
// A process table that holds what the test puts in it. When watching, each process it
// hands out a descriptor for gets an eventfd that end() makes readable, as a pidfd is
// when its process ends.
class FakeProcessTable : public ProcessTable
{
public:
    explicit FakeProcessTable(bool watching = false, bool keepsEnded = false)
        : m_watching(watching)
        , m_keepsEnded(keepsEnded)
    { }
    QList<Entry> processes() const override
    {
        ++fullReads;
        m_kept.clear();
        return entries;
    }
    // As the system table's: ended processes stay in it until the next full read.
    QList<Entry> processesKeepingEnded() const override
    {
        if (!m_keepsEnded)
            return processes();
        ++keepingEndedReads;
        QList<Entry> all = entries + m_kept;
        std::sort(all.begin(), all.end(),
            [](const Entry &a, const Entry &b) { return a.processIdentifier < b.processIdentifier; });
        return all;
    }
    UniqueFd terminationDescriptor(const Entry &process) const override
    {
        if (!m_watching)
            return UniqueFd();
        UniqueFd descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        m_ends.insert(process.processIdentifier, ::dup(descriptor.get()));
        ++descriptorsHandedOut;
        return descriptor;
    }
    void add(qint64 processIdentifier, const QString &bundle, quint64 startTime = 0)
    {
        entries.append(Entry { processIdentifier, bundle + QStringLiteral("/Contents/MacOS/Exe"), startTime });
        std::sort(entries.begin(), entries.end(),
            [](const Entry &a, const Entry &b) { return a.processIdentifier < b.processIdentifier; });
    }
    void remove(qint64 processIdentifier)
    {
        entries.removeIf([processIdentifier](const Entry &e) { return e.processIdentifier == processIdentifier; });
    }
    // The process ends: gone from the table, and its descriptor readable.
    void end(qint64 processIdentifier)
    {
        for (const Entry &entry : std::as_const(entries)) {
            if (entry.processIdentifier == processIdentifier)
                m_kept.append(entry);
        }
        remove(processIdentifier);
        if (const int fd = m_ends.take(processIdentifier); fd >= 0) {
            const quint64 one = 1;
            EXPECT_EQ(::write(fd, &one, sizeof one), ssize_t(sizeof one));
            m_closing.emplace_back(fd);
        }
    }
    QList<Entry> entries;
    mutable int descriptorsHandedOut = 0;
    mutable int fullReads = 0;
    mutable int keepingEndedReads = 0;

private:
    bool m_watching;
    bool m_keepsEnded;
    mutable QList<Entry> m_kept;
    mutable QHash<qint64, int> m_ends;
    std::vector<UniqueFd> m_closing;
};

// Launch and end notices in the order they came, as "+identifier:pid" and "-identifier:pid".
class NoticeLog
{
public:
    explicit NoticeLog(Workspace &workspace)
    {
        QObject::connect(&workspace, &Workspace::didLaunchApplication, &m_context,
            [this](const RunningApplication &a) { notices << describe('+', a); });
        QObject::connect(&workspace, &Workspace::didTerminateApplication, &m_context,
            [this](const RunningApplication &a) { notices << describe('-', a); });
    }
    QStringList take() { return std::exchange(notices, {}); }
    QStringList notices;

private:
    static QString describe(char sign, const RunningApplication &a)
    {
        return QLatin1Char(sign) + a.bundleIdentifier.section(QLatin1Char('.'), -1) + QLatin1Char(':')
            + QString::number(a.processIdentifier);
    }
    QObject m_context;
};

// Each entry of the spy is the argument list of one emission, and the application is its first
// argument. The order of emission is kept and repeats stay in, so tests can count them.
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
    workspace.setApplicationActive(true);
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
    workspace.setApplicationActive(true);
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

// What one poll says about an application whose processes changed since the last look.
struct ChangeBetweenPolls
{
    const char *name;
    QList<ProcessTable::Entry> before; // executables name the bundle: "Editor" or "Viewer"
    QList<ProcessTable::Entry> after;
    QStringList notices;
};

void PrintTo(const ChangeBetweenPolls &change, std::ostream *out)
{
    *out << change.name;
}

class WorkspaceChangeTest : public ::testing::TestWithParam<ChangeBetweenPolls>
{
};

TEST_P(WorkspaceChangeTest, OnePollGivesTheNoticesInOrder)
{
    TemporaryHome home;
    const QHash<QString, QString> bundles {
        { QStringLiteral("Editor"),
            writeTestBundle(
                home, QStringLiteral("Applications/Editor.app"), entry("CFBundleIdentifier", "com.example.Editor")) },
        { QStringLiteral("Viewer"),
            writeTestBundle(
                home, QStringLiteral("Applications/Viewer.app"), entry("CFBundleIdentifier", "com.example.Viewer")) },
    };
    auto processes = std::make_shared<FakeProcessTable>();
    const auto fill = [&](const QList<ProcessTable::Entry> &entries) {
        processes->entries.clear();
        for (const ProcessTable::Entry &e : entries)
            processes->add(e.processIdentifier, bundles.value(e.executablePath), e.startTime);
    };
    fill(GetParam().before);
    ManualScheduler scheduler;
    Workspace workspace(processes, &scheduler);
    workspace.setApplicationActive(true);
    NoticeLog log(workspace);
    fill(GetParam().after);
    scheduler.advance(Workspace::PollInterval);
    EXPECT_EQ(log.take(), GetParam().notices);
    scheduler.advance(Workspace::PollInterval);
    EXPECT_EQ(log.take(), QStringList()) << "said once";
}

INSTANTIATE_TEST_SUITE_P(Workspace, WorkspaceChangeTest,
    ::testing::Values(ChangeBetweenPolls { "QuitAndStartedAgain", { { 10, "Editor", 100 } }, { { 11, "Editor", 150 } },
                          { "-Editor:10", "+Editor:11" } },
        ChangeBetweenPolls { "QuitAndStartedAgainUnderTheSameIdentifier", { { 10, "Editor", 100 } },
            { { 10, "Editor", 150 } }, { "-Editor:10", "+Editor:10" } },
        ChangeBetweenPolls { "PassedToAnInstanceThatRanAlready", { { 10, "Editor", 100 }, { 12, "Editor", 120 } },
            { { 12, "Editor", 120 } }, {} },
        ChangeBetweenPolls { "LaunchesInProcessOrderThenEnds", { { 5, "Viewer", 50 } },
            { { 30, "Viewer", 300 }, { 20, "Editor", 200 } }, { "+Editor:20", "-Viewer:5", "+Viewer:30" } },
        ChangeBetweenPolls {
            "EndsInProcessOrder", { { 7, "Viewer", 70 }, { 3, "Editor", 30 } }, {}, { "-Editor:3", "-Viewer:7" } }),
    [](const ::testing::TestParamInfo<ChangeBetweenPolls> &info) { return std::string(info.param.name); });

// While the program is not the active application nothing is timed: ends come through
// the processes' descriptors, launches when it becomes active again, at once.
TEST(WorkspaceTest, WhileInactiveEndsArriveWithoutPollingAndLaunchesOnActivation)
{
    TemporaryHome home;
    const QString editor = writeTestBundle(
        home, QStringLiteral("Applications/Editor.app"), entry("CFBundleIdentifier", "com.example.Editor"));
    const QString viewer = writeTestBundle(
        home, QStringLiteral("Applications/Viewer.app"), entry("CFBundleIdentifier", "com.example.Viewer"));
    auto processes = std::make_shared<FakeProcessTable>(true);
    processes->add(10, editor, 100);
    processes->add(11, editor, 110);
    processes->add(20, viewer, 200);
    ManualScheduler scheduler;
    Workspace workspace(processes, &scheduler);
    workspace.setApplicationActive(false);
    NoticeLog log(workspace);
    QCoreApplication::processEvents(); // the watches are set up on the next turn
    EXPECT_FALSE(workspace.isPolling());
    EXPECT_EQ(scheduler.pendingCount(), 0);
    EXPECT_EQ(workspace.watchedProcessCount(), 2) << "one process per application";

    // The first editor process ends: the second one carries on, now watched in its place.
    processes->end(10);
    ASSERT_TRUE(waitUntil([&] { return processes->descriptorsHandedOut == 3; }));
    EXPECT_EQ(log.take(), QStringList());
    processes->add(30, viewer, 300); // launched: not looked for while inactive
    QCoreApplication::processEvents();
    EXPECT_EQ(log.take(), QStringList());
    // The poll an end brings sees everything: the viewer now runs in a process it had not
    // seen, so it ended and started again.
    processes->end(20);
    ASSERT_TRUE(waitUntil([&] { return !log.notices.isEmpty(); }));
    EXPECT_EQ(log.take(), (QStringList { "-Viewer:20", "+Viewer:30" }));
    processes->end(11);
    ASSERT_TRUE(waitUntil([&] { return !log.notices.isEmpty(); }));
    EXPECT_EQ(log.take(), QStringList { "-Editor:11" });
    EXPECT_EQ(scheduler.pendingCount(), 0);

    processes->add(40, editor, 400);
    QCoreApplication::processEvents();
    workspace.setApplicationActive(true);
    EXPECT_EQ(log.take(), QStringList { "+Editor:40" }) << "becoming active looks at once";
    EXPECT_EQ(scheduler.nextDueIn(), Workspace::PollInterval);
    // Ended and started again between two polls: both notices, the end first.
    processes->end(30);
    processes->add(31, viewer, 310);
    scheduler.advance(Workspace::PollInterval);
    EXPECT_EQ(log.take(), (QStringList { "-Viewer:30", "+Viewer:31" }));
    QCoreApplication::processEvents();
    EXPECT_EQ(log.take(), QStringList()) << "the descriptor's news was already known";

    workspace.setApplicationActive(false);
    EXPECT_EQ(scheduler.pendingCount(), 0);
    EXPECT_EQ(workspace.watchedProcessCount(), 2);
}

// While every application's end is watched, a poll only asks the table what started
// (cheaper than a listing, but ended processes may still be in its answer); once a
// descriptor says a process ended, the poll reads everything.
TEST(WorkspaceTest, WatchedApplicationsArePolledForStartsAndTheirEndsComeFromDescriptors)
{
    TemporaryHome home;
    const QString editor = writeTestBundle(
        home, QStringLiteral("Applications/Editor.app"), entry("CFBundleIdentifier", "com.example.Editor"));
    const QString viewer = writeTestBundle(
        home, QStringLiteral("Applications/Viewer.app"), entry("CFBundleIdentifier", "com.example.Viewer"));
    auto processes = std::make_shared<FakeProcessTable>(true, true);
    processes->add(10, editor, 100);
    ManualScheduler scheduler;
    Workspace workspace(processes, &scheduler);
    workspace.setApplicationActive(true);
    NoticeLog log(workspace);
    QCoreApplication::processEvents(); // the watches are set up on the next turn
    ASSERT_EQ(workspace.watchedProcessCount(), 1);

    processes->add(20, viewer, 200);
    int fullReads = processes->fullReads;
    scheduler.advance(Workspace::PollInterval);
    EXPECT_EQ(log.take(), QStringList { "+Viewer:20" });
    EXPECT_EQ(processes->fullReads, fullReads);
    EXPECT_GT(processes->keepingEndedReads, 0);
    EXPECT_EQ(workspace.watchedProcessCount(), 2);

    // Still in the table's answer, but its descriptor says so.
    processes->end(10);
    processes->add(11, editor, 110);
    scheduler.advance(Workspace::PollInterval);
    EXPECT_EQ(log.take(), (QStringList { "-Editor:10", "+Editor:11" }));
    EXPECT_GT(processes->fullReads, fullReads);
    fullReads = processes->fullReads;
    scheduler.advance(Workspace::PollInterval);
    EXPECT_EQ(log.take(), QStringList());
    EXPECT_EQ(processes->fullReads, fullReads) << "every application is watched again";
}

// A table that cannot watch its processes keeps the polling going while inactive, so no
// end is missed.
TEST(WorkspaceTest, ProcessesThatCannotBeWatchedArePolledWhileInactive)
{
    TemporaryHome home;
    const QString editor = writeTestBundle(
        home, QStringLiteral("Applications/Editor.app"), entry("CFBundleIdentifier", "com.example.Editor"));
    auto processes = std::make_shared<FakeProcessTable>(false);
    ManualScheduler scheduler;
    Workspace workspace(processes, &scheduler);
    workspace.setApplicationActive(false);
    NoticeLog log(workspace);
    EXPECT_FALSE(workspace.isPolling()) << "nothing runs, nothing to watch";
    workspace.setApplicationActive(true);
    processes->add(10, editor, 100);
    scheduler.advance(Workspace::PollInterval);
    EXPECT_EQ(log.take(), QStringList { "+Editor:10" });
    workspace.setApplicationActive(false);
    EXPECT_TRUE(workspace.isPolling());
    processes->remove(10);
    scheduler.advance(Workspace::PollInterval);
    EXPECT_EQ(log.take(), QStringList { "-Editor:10" });
    EXPECT_FALSE(workspace.isPolling());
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
    // Connected before the launches, so the new processes are not part of the baseline.
    QSignalSpy launched(&workspace, &Workspace::didLaunchApplication);
    QSignalSpy terminated(&workspace, &Workspace::didTerminateApplication);

    LaunchedProcesses children;
    qint64 first = 0;
    qint64 second = 0;
    Error error;
    ASSERT_TRUE(workspace.launchApplicationAtPath(bundle, &first, &error)) << error.description.toStdString();
    // Registered straight after each launch, so if the second launch fails and the test returns
    // early, the first process is still killed.
    children.add(first);
    ASSERT_TRUE(workspace.launchApplicationAtPath(bundle, &second, &error)) << error.description.toStdString();
    children.add(second);

    // The launcher answers once the process exists; its exe link may lag for a moment.
    QList<RunningApplication> running;
    ASSERT_TRUE(waitUntil([&] {
        running = workspace.runningApplicationsWithBundleIdentifier(identifier);
        return !running.isEmpty();
    }));
    // Two processes of one bundle are listed as one running application.
    ASSERT_EQ(running.size(), 1);
    EXPECT_EQ(running.first().localizedName, QStringLiteral("Test App"));
    EXPECT_EQ(running.first().bundlePath, bundle);
    EXPECT_EQ(running.first().activationPolicy, ApplicationActivationPolicy::Regular);
    // Both may be seen only once both exe links are readable.
    ASSERT_TRUE(waitUntil([&] {
        running = workspace.runningApplicationsWithBundleIdentifier(identifier);
        // The entry stands for the process with the lower number, whichever was started first.
        // Until its link can be read, the entry may show the other process.
        return !running.isEmpty() && running.first().processIdentifier == qMin(first, second);
    }));

    workspace.pollNow();
    // Counts this identifier instead of comparing the list, because other applications on the
    // machine may start or end meanwhile.
    EXPECT_EQ(identifiersIn(launched).count(identifier), 1);
    workspace.pollNow();
    // A further poll with nothing changed must not announce the application again.
    EXPECT_EQ(identifiersIn(launched).count(identifier), 1);

    // Waits until the process is really gone; polling earlier could still find it and prove
    // nothing.
    ASSERT_TRUE(children.kill(first));
    workspace.pollNow();
    EXPECT_EQ(identifiersIn(terminated).count(identifier), 0); // the second instance still runs
    ASSERT_TRUE(children.kill(second));
    workspace.pollNow();
    EXPECT_EQ(identifiersIn(terminated).count(identifier), 1);
}

// The real table: a running application's end reaches an inactive workspace through its
// pidfd, with no poll asked for.
TEST(WorkspaceTest, AnApplicationsEndIsNoticedThroughItsProcessDescriptor)
{
    TemporaryHome home;
    const QString identifier = uniqueBundleIdentifier(QStringLiteral("com.example.Watched"));
    const QString bundle = writeTestBundle(home, QStringLiteral("Applications/Watched.app"),
        "<key>CFBundleIdentifier</key><string>" + identifier.toUtf8() + "</string>"
            + entry("CFBundleExecutable", "Watched"),
        QStringLiteral("Watched"));
    ManualScheduler scheduler;
    Workspace workspace(ProcessTable::system(), &scheduler);
    workspace.setApplicationActive(false);
    LaunchedProcesses children;
    qint64 launched = 0;
    Error error;
    ASSERT_TRUE(workspace.launchApplicationAtPath(bundle, &launched, &error)) << error.description.toStdString();
    children.add(launched);
    ASSERT_TRUE(waitUntil([&] { return !workspace.runningApplicationsWithBundleIdentifier(identifier).isEmpty(); }));

    // The manual scheduler never runs a poll here; other programs' bundles on the machine
    // may still have one scheduled.
    QSignalSpy terminated(&workspace, &Workspace::didTerminateApplication);
    ASSERT_TRUE(children.kill(launched));
    ASSERT_TRUE(waitUntil([&] { return identifiersIn(terminated).contains(identifier); }));
    for (const QList<QVariant> &arguments : std::as_const(terminated)) {
        const RunningApplication application = arguments.first().value<RunningApplication>();
        if (application.bundleIdentifier == identifier) {
            EXPECT_EQ(application.processIdentifier, launched);
        }
    }
}

TEST(WorkspaceTest, CurrentApplicationIsThisProcess)
{
    Workspace workspace;
    EXPECT_EQ(workspace.currentApplication().processIdentifier, QCoreApplication::applicationPid());
}
