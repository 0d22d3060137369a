// An application that updates itself with the updater, for the end-to-end update test.
//
//   kl_e2e_update_host <feed-url> <public-key> <installer> <events-file>
//
// Checks the feed, answers Install to the offer and writes what happens as lines into
// the events file; quits when the installer asks it to.

#include "frameworks/velmira/VLAppcast.h"
#include "frameworks/velmira/VLUpdater.h"
#include "frameworks/velmira/VLUserDriver.h"

#include "platform/runtime/Scheduler.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

namespace {
// Lines are appended, so whatever an earlier run wrote to the same path stays in front of them.
// The flush after each line lets another process read it while this one is still running.
class Events
{
public:
    explicit Events(const QString &path)
        : m_file(path)
    {
        m_file.open(QIODevice::WriteOnly | QIODevice::Append);
    }
    void note(const QString &line)
    {
        m_file.write(line.toUtf8() + '\n');
        m_file.flush();
    }

private:
    QFile m_file;
};

// Stands in for the person at the screen: it accepts the offer at once and turns outcomes into
// exit codes, 3 when nothing newer is offered and 2 when the installation fails. Progress and news
// leave no trace in the events file.
class InstallingDriver : public VLUserDriver
{
public:
    explicit InstallingDriver(Events &events)
        : m_events(events)
    { }
    void showUpdateFound(const VLAppcastItem &item, const QString &, Reply reply) override
    {
        m_events.note(QStringLiteral("offer %1").arg(item.versionString));
        reply(Choice::Install);
    }
    void showUpToDate(const QString &, const QString &) override
    {
        m_events.note(QStringLiteral("up to date"));
        QCoreApplication::exit(3);
    }
    void showDownloadProgress(qint64, qint64) override { }
    void showInstalling() override { m_events.note(QStringLiteral("installing")); }
    void showInstallationFailed(const QString &message) override
    {
        m_events.note(QStringLiteral("failed ") + message);
        QCoreApplication::exit(2);
    }
    void showNews(const VLNewsItem &, const QString &) override { }
    void showNoNews() override { }

private:
    Events &m_events;
};

class FailureDelegate : public VLUpdaterDelegate
{
public:
    explicit FailureDelegate(Events &events)
        : m_events(events)
    { }
    void updaterDidFailWithErrorUserInitiated(VLUpdater &, const Error &error, bool) override
    {
        m_events.note(QStringLiteral("check failed %1 %2").arg(error.code).arg(error.recoverySuggestion));
        QCoreApplication::exit(4);
    }

private:
    Events &m_events;
};
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The program name counts too, so the four arguments make 5.
    if (argc != 5)
        return 64;
    Events events(QString::fromUtf8(argv[4]));
    // The driver, the delegate and the termination handler keep references to events. It is
    // declared before them and before the updater, and destruction runs in reverse, so it outlives
    // them.
    auto driver = std::make_shared<InstallingDriver>(events);
    FailureDelegate delegate(events);
    VLUpdater updater(nullptr, driver);
    updater.setDelegate(&delegate);
    updater.setFeedURL(QUrl(QString::fromUtf8(argv[1])));
    updater.setPublicEDKey(QString::fromUtf8(argv[2]));
    updater.setInstallerPath(QString::fromUtf8(argv[3]));
    // A completed update ends here with exit code 0. A failed check gives 4 and the timer below 5,
    // so the code alone tells how the run ended.
    updater.setTerminationHandler([&events] {
        events.note(QStringLiteral("quit"));
        QCoreApplication::exit(0);
    });
    updater.checkForUpdates();
    // Never outlive a broken test.
    QTimer::singleShot(30000, &app, [] { QCoreApplication::exit(5); });
    return app.exec();
}
