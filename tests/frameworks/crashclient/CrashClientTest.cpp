/*
 * Tests the crash client from a real crash to the sent event. This program runs itself again as a
 * child that starts the client and dies; the parent then starts the client, which reads the report
 * left on disk, tells how the last run ended and sends the event. Both processes meet only in a
 * temporary home folder and one environment variable. The client is a single one per process, so
 * tests close it before another start, and its answer arrives on a thread of its own, so they poll
 * for it. Report parsing is also tested directly, without a running client.
 */
#include "LoopbackCrashEndpoint.h"

#include "frameworks/crashclient/CrashClient.h"
#include "platform/log/SystemLog.h"
#include "support/TemporaryHome.h"
#include "support/WaitUntil.h"
#include "support/FuzzCorpus.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace {
// The top-level name "invalid" is reserved and never resolves, so no real host can be reached with
// it.
const QString Dsn = QStringLiteral("https://public@crash.invalid/1");

// What the last-run handler was told, from the client's thread.
struct LastRun
{
    // Guards the fields below, which the client's thread writes while the test thread polls.
    std::mutex mutex;
    bool called = false;
    CrashLastRunStatus status = CrashLastRunStatus::Undetermined;
    std::optional<CrashEvent> event;

    // The handler sets all the fields under one lock, so a true answer means that status and event
    // are written as well.
    bool wasCalled()
    {
        std::lock_guard lock(mutex);
        return called;
    }
};

bool startClient(const std::shared_ptr<LastRun> &lastRun, const std::shared_ptr<CrashTransport> &transport = {})
{
    return CrashClient::start([&](CrashClientOptions &options) {
        options.dsn = Dsn;
        options.environment = QStringLiteral("production");
        // A null transport leaves the client with its default, which puts events into the outbox
        // folder.
        options.transport = transport;
        // Holds the shared pointer by value: the handler runs on another thread, and some tests
        // pass a temporary that would otherwise be gone by then.
        options.onLastRunStatus = [lastRun](CrashLastRunStatus status, const std::optional<CrashEvent> &event) {
            std::lock_guard lock(lastRun->mutex);
            lastRun->called = true;
            lastRun->status = status;
            lastRun->event = event;
        };
    });
}

// Starts the client, waits for its word on the last run and closes it again.
std::shared_ptr<LastRun> lastRunOfAStart(const std::shared_ptr<CrashTransport> &transport = {})
{
    auto lastRun = std::make_shared<LastRun>();
    EXPECT_TRUE(startClient(lastRun, transport));
    EXPECT_TRUE(waitUntil([&] { return lastRun->wasCalled(); }));
    // Closing marks this run as ended in order, so the next start can answer DidNotCrash. It must
    // wait for the answer, which comes from the running client.
    CrashClient::close();
    return lastRun;
}

QString pendingFolder()
{
    return CrashClient::reportsFolder() + QStringLiteral("/Pending");
}

QStringList pendingReports()
{
    // A folder that does not exist yet gives an empty list, the same as one without reports.
    return QDir(pendingFolder()).entryList({ QStringLiteral("*.crash") }, QDir::Files);
}

// Runs this test program again as a child that starts the client and then ends as kind
// says (see CrashChild below).
QProcess::ExitStatus runChild(const QString &kind)
{
    QProcess child;
    // A copy of the current environment, temporary home included, so the child's report lands
    // where pendingReports() looks.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KL_CRASH_CHILD"), kind);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The child's test output is dropped so that it does not mix with the parent's results; its
    // error output still comes through.
    child.setStandardOutputFile(QProcess::nullDevice());
    // The filter confines the child to the one test that obeys the variable, so a child starts no
    // children of its own.
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=CrashChild.*") });
    EXPECT_TRUE(child.waitForFinished(30000)) << kind.toStdString();
    // Qt reports CrashExit for a process ended by a signal, so callers can tell a death by signal
    // from a plain exit, whatever its code.
    return child.exitStatus();
}

[[noreturn]] void crashAs(const QString &kind)
{
    if (kind == QLatin1String("segv")) {
        // volatile keeps the compiler from dropping a store whose result nobody reads.
        volatile int *nowhere = nullptr;
        *nowhere = 1;
    } else if (kind == QLatin1String("abort")) {
        std::abort();
    } else if (kind == QLatin1String("ill")) {
        __builtin_trap();
    } else if (kind == QLatin1String("exception")) {
        // GoogleTest catches exceptions thrown in a test body. Leaving a thread's function
        // uncaught goes to std::terminate instead, and on a thread other than the main one.
        std::thread([] { throw std::runtime_error("broken"); }).join();
    } else if (kind == QLatin1String("kill")) {
        // SIGKILL cannot be caught, so no handler runs and no report is written.
        std::raise(SIGKILL);
    }
    // The remaining kinds are raised directly; a name that is neither "fpe" nor "bus" becomes
    // SIGTRAP.
    const int signal = kind == QLatin1String("fpe") ? SIGFPE : kind == QLatin1String("bus") ? SIGBUS : SIGTRAP;
    std::raise(signal);
    // Reached only if the signal did not end the process. This counts as a normal exit, so the
    // parent's check for CrashExit fails.
    std::_Exit(3);
}
} // namespace

// The child side of the crash round trips: does nothing unless the parent asked for it.
TEST(CrashChild, RunsAsAskedByTheParent)
{
    const QString kind = qEnvironmentVariable("KL_CRASH_CHILD");
    if (kind.isEmpty())
        GTEST_SKIP() << "only run as a child of the crash round trips";
    ASSERT_TRUE(CrashClient::start([](CrashClientOptions &options) {
        options.dsn = Dsn;
        options.environment = QStringLiteral("production");
    }));
    // For "clean" the test simply returns without closing the client, so the process ends by the
    // ordinary way out; that must count as no crash as well.
    if (kind != QLatin1String("clean"))
        crashAs(kind);
}

// One way to die and what the report must say of it: the signal's name and the type of the
// uncaught exception, empty when a signal alone ended the run.
struct CrashCase
{
    const char *kind;
    const char *signalName;
    const char *exceptionType;
};

// Test output names the row, not its bytes.
inline void PrintTo(const CrashCase &row, std::ostream *os)
{
    *os << row.kind;
}

class CrashRoundTripTest : public ::testing::TestWithParam<CrashCase>
{ };

// A real crash in a child process leaves one report; the next start reports Crashed with
// that report's event, sends it (without the user's or the machine's name, frames by file
// name only) and removes the report.
TEST_P(CrashRoundTripTest, IsReportedAtTheNextStart)
{
    const CrashCase &crash = GetParam();
    // Comes before the child is started, which inherits the home folder from here.
    TemporaryHome home;
    EXPECT_EQ(runChild(QString::fromLatin1(crash.kind)), QProcess::CrashExit);
    const QStringList reports = pendingReports();
    ASSERT_EQ(reports.size(), 1);
    // The file's base name is the event identifier. It links the report on disk, the event told to
    // the handler and the envelope sent.
    const QUuid eventId = QUuid::fromString(QFileInfo(reports.first()).completeBaseName());
    ASSERT_FALSE(eventId.isNull());
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(pendingFolder() + QLatin1Char('/') + reports.first()).constData(), &status), 0);
    // Read and write for the owner, nothing for group or others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    LoopbackCrashEndpoint endpoint;
    const auto lastRun = lastRunOfAStart(endpoint.transport());
    ASSERT_EQ(lastRun->status, CrashLastRunStatus::Crashed);
    ASSERT_TRUE(lastRun->event);
    const CrashEvent &event = *lastRun->event;
    EXPECT_EQ(event.eventId, eventId);
    EXPECT_EQ(event.signalName, QLatin1String(crash.signalName));
    EXPECT_EQ(event.exceptionType, QLatin1String(crash.exceptionType));
    EXPECT_EQ(event.environment, QLatin1String("production"));
    EXPECT_FALSE(event.incomplete);
    EXPECT_FALSE(event.frames.isEmpty());
    // Allows two minutes either way between the crash in the child and this check.
    EXPECT_LT(qAbs(event.timestamp.secsTo(QDateTime::currentDateTimeUtc())), 120);
    for (const QString &frame : event.frames)
        EXPECT_FALSE(frame.contains(QLatin1Char('/'))) << frame.toStdString();

    // Hearing about the last run does not mean that the event has been sent, so the envelope is
    // waited for separately.
    ASSERT_TRUE(waitUntil([&] { return endpoint.received().size() == 1; }));
    const CrashEnvelope sent = endpoint.received().first();
    EXPECT_EQ(sent.type, QLatin1String("event"));
    EXPECT_EQ(sent.identifier, eventId);
    const QJsonObject document = QJsonDocument::fromJson(sent.body).object();
    EXPECT_EQ(document.value(QLatin1String("event_id")).toString(), eventId.toString(QUuid::WithoutBraces));
    EXPECT_EQ(document.value(QLatin1String("exception")).toObject().value(QLatin1String("name")).toString(),
        QLatin1String(crash.signalName));
    const QByteArray user = qgetenv("USER");
    // A name of one or two letters could occur in the body by chance, and an empty one is
    // contained in any text, so the search starts at three.
    if (user.size() >= 3) {
        EXPECT_FALSE(sent.body.contains(user));
    }
    EXPECT_FALSE(sent.body.contains(QSysInfo::machineHostName().toUtf8()));
    EXPECT_FALSE(sent.body.contains(QFile::encodeName(home.path())));
    // A report left behind would be found again by the following start.
    EXPECT_TRUE(pendingReports().isEmpty());
}

// An uncaught exception ends in abort, so the last row shares SIGABRT with the "abort" row, and
// only the exception type tells them apart.
INSTANTIATE_TEST_SUITE_P(Kinds, CrashRoundTripTest,
    ::testing::Values(CrashCase { "segv", "SIGSEGV", "" }, CrashCase { "abort", "SIGABRT", "" },
        CrashCase { "ill", "SIGILL", "" }, CrashCase { "fpe", "SIGFPE", "" }, CrashCase { "bus", "SIGBUS", "" },
        CrashCase { "trap", "SIGTRAP", "" }, CrashCase { "exception", "SIGABRT", "std::runtime_error" }),
    [](const ::testing::TestParamInfo<CrashCase> &info) { return std::string(info.param.kind); });

// Undetermined on the first start and after a run that was killed, DidNotCrash after a
// run that closed the client or ended normally.
TEST(CrashClientTest, TellsHowThePreviousRunEnded)
{
    TemporaryHome home;
    // A first start finds no trace of an earlier run. Its own orderly close is what lets the
    // second answer DidNotCrash.
    EXPECT_EQ(lastRunOfAStart()->status, CrashLastRunStatus::Undetermined);
    EXPECT_EQ(lastRunOfAStart()->status, CrashLastRunStatus::DidNotCrash);
    // The killed child leaves neither a report nor an orderly end, so the DidNotCrash known before
    // it must not be carried over.
    EXPECT_EQ(runChild(QStringLiteral("kill")), QProcess::CrashExit);
    EXPECT_EQ(lastRunOfAStart()->status, CrashLastRunStatus::Undetermined);
    EXPECT_EQ(runChild(QStringLiteral("clean")), QProcess::NormalExit);
    const auto lastRun = lastRunOfAStart();
    EXPECT_EQ(lastRun->status, CrashLastRunStatus::DidNotCrash);
    EXPECT_FALSE(lastRun->event);
}

// Reports the handler did not write, or wrote only in part: a line each and no crash,
// except a report cut off in its frames, which still tells of the crash.
TEST(CrashClientTest, BadReportsAreLoggedAndRemoved)
{
    TemporaryHome home;
    const QUuid cut = QUuid::createUuid();
    const auto id = [](const QUuid &uuid) { return uuid.toString(QUuid::WithoutBraces); };
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const auto header = [&](const QUuid &uuid, const QString &name) {
        // The opening lines a report needs: format, event identifier and program. The rows below
        // spoil one thing at a time.
        return "KLCrashReport 1\nEvent: " + id(uuid).toLatin1() + "\nProgram: " + name.toUtf8() + "\n";
    };
    struct Row
    {
        // Names the file; the contents may carry a different identifier, as in the "misnamed" row.
        QUuid uuid;
        QByteArray contents;
        QString why;
    };
    const QUuid empty = QUuid::createUuid(), foreign = QUuid::createUuid(), other = QUuid::createUuid(),
                huge = QUuid::createUuid(), headless = QUuid::createUuid(), misnamed = QUuid::createUuid();
    // The padding of "huge" alone equals the size limit, so its header takes it over. "headless"
    // breaks off after ten characters of its identifier, and "misnamed" has a complete header
    // whose identifier differs from the file name.
    const QList<Row> rows {
        { empty, QByteArray(), QStringLiteral("empty") },
        { foreign, "MZ\x90\x00 not ours", QStringLiteral("not a crash report") },
        { other, header(other, QStringLiteral("Elsewhere")) + "Signal: 11 SIGSEGV\nFrames:\nEnd\n",
            QStringLiteral("a report of another program (Elsewhere)") },
        { huge, header(huge, program) + QByteArray(CrashEvent::MaximumReportSize, 'x'),
            QStringLiteral("larger than 262144 bytes") },
        { headless, "KLCrashReport 1\nEvent: " + id(headless).toLatin1().left(10), QStringLiteral("no event identifier of its own") },
        { misnamed, header(QUuid::createUuid(), program) + "Signal: 11 SIGSEGV\n", QStringLiteral("no event identifier of its own") },
    };
    for (const Row &row : rows)
        ASSERT_TRUE(home.writeFile(QStringLiteral("Library/Application Support/com.korvane.Keylooms/CrashReports/Pending/")
                + id(row.uuid) + QStringLiteral(".crash"),
            row.contents));
    // Refused for its name, which is no identifier, so the log line speaks of the name and not of
    // the contents.
    ASSERT_TRUE(home.writeFile(QStringLiteral("Library/Application Support/com.korvane.Keylooms/CrashReports/Pending/notes.crash"), "x"));
    // Breaks off after its first frame, without the End line. The signal is already known by then,
    // so it counts as a crash and is marked incomplete.
    ASSERT_TRUE(home.writeFile(QStringLiteral("Library/Application Support/com.korvane.Keylooms/CrashReports/Pending/")
            + id(cut) + QStringLiteral(".crash"),
        header(cut, program) + "Time: 1700000000.5\nSignal: 11 SIGSEGV\nFrames:\n/home/someone/Keylooms(+0x10) [0x1]\n"));

    // Capturing begins before the start, so lines logged while the client reads the folder are
    // caught.
    SystemLogCapture log;
    const auto lastRun = lastRunOfAStart();
    for (const Row &row : rows)
        EXPECT_TRUE(log.contains(QStringLiteral("CrashClient: crash report %1.crash ignored: %2").arg(id(row.uuid), row.why)))
            << row.why.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("CrashClient: crash report notes.crash ignored: not named by an event identifier")));
    ASSERT_EQ(lastRun->status, CrashLastRunStatus::Crashed);
    EXPECT_EQ(lastRun->event->eventId, cut);
    EXPECT_TRUE(lastRun->event->incomplete);
    // The frame was written with a full path and keeps only its last part, so the folder naming a
    // user is gone.
    EXPECT_EQ(lastRun->event->frames, QStringList { QStringLiteral("Keylooms(+0x10) [0x1]") });
    EXPECT_TRUE(pendingReports().isEmpty());
    // Sent to the default outbox, private to the user.
    const QString outbox = CrashClient::reportsFolder() + QStringLiteral("/Outbox/event-") + id(cut) + QStringLiteral(".json");
    EXPECT_TRUE(QFileInfo::exists(outbox));
    EXPECT_EQ(QFileInfo(outbox).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

TEST(CrashClientTest, DoesNotStartWithoutAUsableConnectionString)
{
    TemporaryHome home;
    for (const QString &dsn : { QString(), QStringLiteral("not a url"), QStringLiteral("ftp://host/1") }) {
        SystemLogCapture log;
        EXPECT_FALSE(CrashClient::start([&](CrashClientOptions &options) { options.dsn = dsn; })) << dsn.toStdString();
        EXPECT_FALSE(CrashClient::isEnabled());
        // Compares the whole log, so a second line would fail the test as well.
        EXPECT_EQ(log.lines(),
            QStringList { QStringLiteral("CrashClient: the connection string is not an http or https URL; not started") });
    }
}

namespace {
void earlierHandler(int) { }
// A terminate handler must not return, so this one aborts. The test only compares its address.
void earlierTerminate()
{
    std::abort();
}
} // namespace

// Closing puts back the signal actions and terminate handler that were there before.
TEST(CrashClientTest, CloseRestoresTheEarlierHandlers)
{
    TemporaryHome home;
    struct sigaction earlier {};
    earlier.sa_handler = earlierHandler;
    sigemptyset(&earlier.sa_mask);
    struct sigaction saved[2] {};
    // Puts in a known handler and keeps the process's own action, which is set again at the end so
    // that later tests run with it.
    sigaction(SIGSEGV, &earlier, &saved[0]);
    sigaction(SIGABRT, &earlier, &saved[1]);
    const std::terminate_handler savedTerminate = std::set_terminate(earlierTerminate);

    ASSERT_TRUE(startClient(std::make_shared<LastRun>()));
    struct sigaction now {};
    sigaction(SIGSEGV, nullptr, &now);
    EXPECT_NE(now.sa_handler, earlierHandler);
    // With this flag the handler runs on the alternate signal stack if one is set up; after a
    // stack overflow the normal one has no room left.
    EXPECT_TRUE(now.sa_flags & SA_ONSTACK);
    EXPECT_NE(std::get_terminate(), earlierTerminate);
    CrashClient::close();
    for (const int signal : { SIGSEGV, SIGABRT }) {
        sigaction(signal, nullptr, &now);
        EXPECT_EQ(now.sa_handler, earlierHandler) << signal;
    }
    EXPECT_EQ(std::get_terminate(), earlierTerminate);

    sigaction(SIGSEGV, &saved[0], nullptr);
    sigaction(SIGABRT, &saved[1], nullptr);
    std::set_terminate(savedTerminate);
}

// Feedback goes through the transport tied to its event; a stopped client takes none.
TEST(CrashClientTest, SendsFeedbackTiedToAnEvent)
{
    TemporaryHome home;
    LoopbackCrashEndpoint endpoint;
    CrashFeedback feedback;
    feedback.message = QStringLiteral("It crashed when I saved.");
    feedback.name = QStringLiteral("Ann");
    feedback.email = QStringLiteral("ann@example.com");
    feedback.associatedEventId = QUuid::createUuid();
    // No client is running yet, so the feedback is refused and not kept for later: only one
    // envelope arrives in the end.
    EXPECT_FALSE(CrashClient::captureFeedback(feedback));

    ASSERT_TRUE(startClient(std::make_shared<LastRun>(), endpoint.transport()));
    EXPECT_TRUE(CrashClient::captureFeedback(feedback));
    CrashFeedback unattached = feedback;
    unattached.associatedEventId = QUuid();
    // Feedback that names no event is refused even while the client runs.
    EXPECT_FALSE(CrashClient::captureFeedback(unattached));
    // Closed before the wait, so feedback already accepted must still be delivered.
    CrashClient::close();

    ASSERT_TRUE(waitUntil([&] { return endpoint.received().size() == 1; }));
    const CrashEnvelope sent = endpoint.received().first();
    EXPECT_EQ(sent.type, QLatin1String("feedback"));
    const QJsonObject document = QJsonDocument::fromJson(sent.body).object();
    EXPECT_EQ(document.value(QLatin1String("event_id")).toString(), feedback.associatedEventId.toString(QUuid::WithoutBraces));
    // Feedback has an identifier of its own, the envelope's, beside that of the event it belongs
    // to.
    EXPECT_EQ(document.value(QLatin1String("feedback_id")).toString(), sent.identifier.toString(QUuid::WithoutBraces));
    EXPECT_EQ(document.value(QLatin1String("message")).toString(), feedback.message);
    EXPECT_EQ(document.value(QLatin1String("name")).toString(), QLatin1String("Ann"));
    EXPECT_EQ(document.value(QLatin1String("email")).toString(), QLatin1String("ann@example.com"));
    EXPECT_EQ(document.value(QLatin1String("source")).toString(), QLatin1String("custom"));
    EXPECT_EQ(document.value(QLatin1String("attachments")).toArray().size(), 0);
}

// The time line as the handler writes it, and lines it never writes: those leave the
// event undated, as any malformed field does, instead of overflowing into a wrong date.
TEST(CrashEventTest, TimesOutsideTheirRangeLeaveTheEventUndated)
{
    const QUuid id = QUuid::createUuid();
    // Fractions are cut to milliseconds, not rounded: .612708665 gives 612 and .999999999 gives
    // 999. Second 253402300799 is still dated, the next one is not. No fraction at all is fine,
    // but a bare point, ten digits or a sign is malformed. The largest 64-bit values would
    // overflow when multiplied by 1000.
    const struct
    {
        const char *time;
        qint64 milliseconds; // -1: undated
    } cases[] = {
        { "1797661639.612708665", 1797661639612 },
        { "1797661639", 1797661639000 },
        { "0.000000000", 0 },
        { "253402300799.999999999", 253402300799999 },
        { "253402300800.000000000", -1 },
        { "9223372036854775807.999999999", -1 },
        { "-1.000000000", -1 },
        { "-9223372036854775808.0", -1 },
        { "1797661639.-5", -1 },
        { "1797661639.9999999999", -1 },
        { "+1797661639.5", -1 },
        { "1797661639.", -1 },
        { "soon", -1 },
    };
    for (const auto &c : cases) {
        const QByteArray report = "KLCrashReport 1\nEvent: " + id.toString(QUuid::WithoutBraces).toLatin1()
            + "\nProgram: Keylooms\nTime: " + c.time + "\nSignal: 11 SIGSEGV\nFrames:\nEnd\n";
        QString problem;
        const std::optional<CrashEvent> event = CrashEvent::fromReport(report, id, QStringLiteral("Keylooms"), &problem);
        // A bad time costs the event its date and nothing else; the event itself must still be
        // read.
        ASSERT_TRUE(event) << c.time << ": " << problem.toStdString();
        // -1 cannot be mistaken for a real time, because times below zero are out of range.
        if (c.milliseconds < 0) {
            EXPECT_FALSE(event->timestamp.isValid()) << c.time;
        } else {
            EXPECT_EQ(event->timestamp.toMSecsSinceEpoch(), c.milliseconds) << c.time;
        }
    }
}

// The report fuzzer's seeds: reports of the event it reads as, each one an event.
TEST(CrashEventTest, FuzzSeedsAreReportsOfTheirEvent)
{
    // Fixed because fromReport() wants the report to carry the identifier it is given, as the
    // "misnamed" report above shows; a random one would not match the seeds.
    const QUuid id = QUuid::fromString(QLatin1String("899c68e2-0479-406d-960e-362deb605631"));
    for (const auto &[name, bytes] : kltest::runFuzzCorpus(QStringLiteral("crashreports"))) {
        QString problem;
        EXPECT_TRUE(CrashEvent::fromReport(bytes, id, QStringLiteral("Keylooms"), &problem))
            << name.toStdString() << ": " << problem.toStdString();
    }
}

// Links where the client keeps its folders and files: nothing is read, written, deleted
// or changed in mode through them. A linked folder leaves crash reporting off for that
// start with a line in the log; a linked marker or report is removed itself.
TEST(CrashClientTest, LinksInItsFoldersAreNeverFollowed)
{
    const QString support = QStringLiteral("Library/Application Support/com.korvane.Keylooms");
    const QString reports = support + QStringLiteral("/CrashReports");
    const QUuid id = QUuid::createUuid();
    const QString reportName = id.toString(QUuid::WithoutBraces) + QStringLiteral(".crash");
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // A complete report of this very program. If a link to it were followed, it would count as a
    // crash, which the status check below would show.
    const QByteArray report = "KLCrashReport 1\nEvent: " + id.toString(QUuid::WithoutBraces).toLatin1()
        + "\nProgram: " + program.toUtf8() + "\nSignal: 11 SIGSEGV\nFrames:\nEnd\n";
    const auto link = [](const QString &target, const QString &at) {
        // symlink() creates no missing folders, so the link's parent is made first.
        QDir().mkpath(QFileInfo(at).path());
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
    };
    const struct
    {
        const char *name;
        QString linked; // the link's place, relative to HOME
        QString target; // what it names, relative to HOME
        bool folder; // the link names a folder (else a file)
        bool starts;
        QString logLine; // %1: the link's absolute path, %2: the report's name
    } cases[] = {
        { "reports folder", reports, QStringLiteral("elsewhere"), true, false,
            QStringLiteral("CrashClient: no folder for crash reports (%1: a symbolic link or no folder); not started") },
        { "pending folder", reports + QStringLiteral("/Pending"), QStringLiteral("elsewhere"), true, false,
            QStringLiteral("CrashClient: no folder for crash reports (%1: a symbolic link or no folder); not started") },
        { "outbox folder", reports + QStringLiteral("/Outbox"), QStringLiteral("elsewhere"), true, false,
            QStringLiteral("CrashClient: no folder for crash reports (%1: a symbolic link or no folder); not started") },
        { "last-run marker", reports + QStringLiteral("/LastRun"), QStringLiteral("secret"), false, true,
            QStringLiteral("CrashClient: LastRun ignored and removed: a symbolic link") },
        { "pending report", reports + QStringLiteral("/Pending/") + reportName, QStringLiteral("elsewhere/") + reportName,
            false, true,
            QStringLiteral("CrashClient: crash report %2 ignored: a symbolic link") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each row, so that one row's link and leftovers cannot affect the next.
        TemporaryHome home;
        // What the link leads to: a folder of someone else's files, or a file of theirs.
        const QString elsewhere = home.filePath(QStringLiteral("elsewhere"));
        ASSERT_TRUE(home.writeFile(QStringLiteral("elsewhere/") + reportName, report));
        ASSERT_TRUE(home.writeFile(QStringLiteral("secret"), "secret\n"));
        ::chmod(QFile::encodeName(elsewhere).constData(), 0755);
        ASSERT_TRUE(link(home.filePath(c.target), home.filePath(c.linked)));

        SystemLogCapture log;
        auto lastRun = std::make_shared<LastRun>();
        EXPECT_EQ(startClient(lastRun), c.starts);
        EXPECT_EQ(CrashClient::isEnabled(), c.starts);
        // Only a started client calls the handler; waiting in a refused row would run into the
        // timeout.
        if (c.starts) {
            EXPECT_TRUE(waitUntil([&] { return lastRun->wasCalled(); }));
            EXPECT_NE(lastRun->status, CrashLastRunStatus::Crashed);
        }
        // Closed before the files are checked, so anything written while closing is covered too.
        CrashClient::close();
        // The markers are replaced by their text because arg() fills the lowest number present: in
        // the row that has only %2 it would put the path where the report's name belongs.
        const QString line = QString(c.logLine)
                                 .replace(QStringLiteral("%1"), home.filePath(c.linked))
                                 .replace(QStringLiteral("%2"), reportName);
        EXPECT_TRUE(log.contains(line)) << log.lines().join(QLatin1Char('\n')).toStdString();

        EXPECT_EQ(home.readFile(QStringLiteral("secret")), "secret\n");
        EXPECT_EQ(home.readFile(QStringLiteral("elsewhere/") + reportName), report);
        // Hidden entries are listed too, so anything created through the link would show beside
        // the one report placed there.
        EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList { reportName });
        // The mode 0755 set above lets others enter the folder. Making it private through the link
        // would clear this bit.
        EXPECT_EQ(QFileInfo(elsewhere).permissions() & QFile::ExeOther, QFile::ExeOther) << "mode left as it was";
        // isSymLink() looks at the place itself and not at the target. Testing for a link instead
        // of for absence also accepts an ordinary file written there afterwards.
        const QFileInfo place(home.filePath(c.linked));
        if (c.folder)
            EXPECT_TRUE(place.isSymLink()) << "a refused folder is left alone";
        else
            EXPECT_FALSE(place.isSymLink()) << "a linked file is removed";
    }
}
