#include "platform/plist/PropertyList.h"
#include "support/TemporaryHome.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Whether the running process ignores the signal, from its status in /proc.
bool ignoresSignal(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigIgn:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

QByteArray request(const char *title)
{
    return QByteArray(R"({"kind":"request","version":1,"bundleIdentifier":"com.example.Editor","title":")") + title
        + "\"}";
}

class ShellEndToEndTest : public ::testing::Test
{
protected:
    TemporaryHome home;

    std::unique_ptr<QProcess> start(const QStringList &arguments)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(KL_E2E_KEYLOOMS_PATH), arguments);
        EXPECT_TRUE(process->waitForStarted(5000));
        return process;
    }

    QJsonObject state() const
    {
        return QJsonDocument::fromJson(home.readFile(QStringLiteral("probe.json"))).object();
    }

    bool command(const QString &text) { return home.writeFile(QStringLiteral("probe-command"), text.toUtf8()); }

    static void stop(QProcess &process)
    {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

TEST_F(ShellEndToEndTest, LaunchOpensDocumentsTheInboxAndTheWindows)
{
    const QString inbox = QStringLiteral("Library/Application Support/com.korvane.Keylooms/EditRequests/queued.keylooms");
    ASSERT_TRUE(home.writeFile(inbox, request("From the inbox")));
    ASSERT_TRUE(home.writeFile(QStringLiteral("Downloads/first.keylooms"), request("From the command line")));
    // The user has turned Accessibility off in the privacy settings.
    ASSERT_TRUE(home.writeFile(QStringLiteral("Library/Application Support/com.korvane.Keylooms/PrivacySettings.json"),
        R"({"Privacy_Accessibility":"denied"})"));
    auto first = start({ home.filePath(QStringLiteral("Downloads/first.keylooms")) });

    ASSERT_TRUE(waitUntil([&] { return state().value(QStringLiteral("mainWindowVisible")).toBool(); }));
    EXPECT_TRUE(state().value(QStringLiteral("editor")).toBool());
    // Past the file-size limit its saves fail and say so, instead of ending the program.
    EXPECT_TRUE(ignoresSignal(first->processId(), SIGXFSZ));

    const PropertyList preferences
        = PropertyList::readFile(home.filePath(QStringLiteral("Library/Preferences/com.korvane.Keylooms.plist")));
    EXPECT_EQ(preferences.value(QStringLiteral("KVDaysUsed")).asInteger(), 1);
    EXPECT_TRUE(preferences.value(QStringLiteral("KVDateLastUsed")).isDate());

    // The document of the command line reaches the editor; the inbox is looked into once
    // the main window is the active one again (the welcome window took that at launch).
    ASSERT_TRUE(waitUntil([&] { return state().value(QStringLiteral("welcomeVisible")).toBool(); }));
    ASSERT_TRUE(command(QStringLiteral("main")));
    auto requests = [&] {
        QStringList titles;
        for (const QJsonValue &title : state().value(QStringLiteral("requests")).toArray())
            titles << title.toString();
        return titles;
    };
    ASSERT_TRUE(waitUntil([&] { return requests().size() >= 2; }));
    EXPECT_TRUE(requests().contains(QStringLiteral("From the command line")));
    EXPECT_TRUE(requests().contains(QStringLiteral("From the inbox")));
    EXPECT_FALSE(QFile::exists(home.filePath(inbox)));
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral("Downloads/first.keylooms"))));

    // A second start hands its document to the first and ends.
    ASSERT_TRUE(home.writeFile(QStringLiteral("Downloads/second.keylooms"), request("From a second start")));
    auto second = start({ home.filePath(QStringLiteral("Downloads/second.keylooms")) });
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 0);
    ASSERT_TRUE(waitUntil([&] { return requests().contains(QStringLiteral("From a second start")); }));
    EXPECT_EQ(first->state(), QProcess::Running);

    // The missing permission brings the welcome window, its buttons titled by status.
    const QJsonObject now = state();
    EXPECT_EQ(now.value(QStringLiteral("accessibilityStatus")).toInt(), 0);
    EXPECT_TRUE(now.value(QStringLiteral("welcomeVisible")).toBool());
    EXPECT_EQ(now.value(QStringLiteral("accessibilityButton")).toString(), QStringLiteral("Grant Permission"));
    EXPECT_EQ(now.value(QStringLiteral("fdaButton")).toString(),
        now.value(QStringLiteral("fdaStatus")).toInt() == 2 ? QStringLiteral("Permission Granted")
                                                            : QStringLiteral("Grant Permission"));

    ASSERT_TRUE(command(QStringLiteral("about")));
    ASSERT_TRUE(waitUntil([&] { return state().contains(QStringLiteral("aboutVersion")); }));
    EXPECT_EQ(state().value(QStringLiteral("aboutVersion")).toString(), QStringLiteral("Version 1.0.0 (Build 100)"));

    // Shot into this run's own folder (runs of the suite at the same time would remove each
    // other's), then copied to the build folder for people to look at.
    const QDir shots(home.filePath(QStringLiteral("shots")));
    QDir().mkpath(shots.path());
    ASSERT_TRUE(command(QStringLiteral("shoot ") + shots.path()));
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(shots.filePath(QStringLiteral("about-window.png"))); }));
    const QDir kept(QStringLiteral(KL_E2E_SCREENSHOTS_DIR));
    QDir().mkpath(kept.path());
    for (const char *name : { "main-window.png", "about-window.png", "welcome-window.png" }) {
        EXPECT_TRUE(QFile::exists(shots.filePath(QLatin1String(name)))) << name;
        QFile::remove(kept.filePath(QLatin1String(name)));
        QFile::copy(shots.filePath(QLatin1String(name)), kept.filePath(QLatin1String(name)));
    }
    stop(*first);
}

TEST_F(ShellEndToEndTest, FloodsFromASecondStartOpenEachDocumentOnceAndOneAtATime)
{
    auto first = start({});
    ASSERT_TRUE(waitUntil([&] { return state().value(QStringLiteral("mainWindowVisible")).toBool(); }));
    const auto titles = [&](const QString &key) {
        QStringList found;
        for (const QJsonValue &value : state().value(key).toArray())
            found << value.toString();
        return found;
    };
    const auto handOff = [&](const QStringList &paths) {
        auto second = start(paths);
        ASSERT_TRUE(second->waitForFinished(10000));
        EXPECT_EQ(second->exitCode(), 0);
    };

    // One path, 20,000 times in one message: opened once.
    ASSERT_TRUE(home.writeFile(QStringLiteral("f.keylooms"), request("Flood")));
    handOff(QStringList(20000, home.filePath(QStringLiteral("f.keylooms"))));
    ASSERT_TRUE(waitUntil([&] { return titles(QStringLiteral("requests")).contains(QStringLiteral("Flood")); }));
    waitUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_EQ(titles(QStringLiteral("requests")).count(QStringLiteral("Flood")), 1);

    // Requests for applications that are not installed: each brings an alert, and the next
    // waits until it is answered, instead of opening inside it.
    QStringList missing;
    for (int i = 0; i < 30; ++i) {
        const QString name = QStringLiteral("m%1.keylooms").arg(i);
        ASSERT_TRUE(home.writeFile(name,
            QStringLiteral(R"({"kind":"request","version":1,"applications":[{"bundleIdentifier":"com.example.Missing%1",)"
                           R"("shortcuts":[{"title":"Save"}]}]})")
                .arg(i)
                .toUtf8()));
        missing << home.filePath(name);
    }
    handOff(missing);
    ASSERT_TRUE(waitUntil([&] { return !titles(QStringLiteral("dialogs")).isEmpty(); }));
    waitUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_EQ(titles(QStringLiteral("dialogs")).join(QStringLiteral(" | ")).toStdString(),
        "Cannot find application “com.example.Missing0”");
    EXPECT_EQ(first->state(), QProcess::Running)
        << "exit status " << int(first->exitStatus()) << ", code " << first->exitCode();
    stop(*first);
}

} // namespace
