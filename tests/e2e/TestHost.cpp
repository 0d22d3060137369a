// A host application for the end-to-end tests of the installer service.
//
//   kl_e2e_test_host <service-name> <events-file> quit|stay|hold|idle
//   kl_e2e_test_host <service-name> <events-file> link|rename <folder> <other-folder>
//
// Connects to the service, asks for the installation and writes every report it gets as
// one line into the events file. "quit" quits once the update is prepared, as a host
// must; "stay" keeps running until the final report. Progress reports may still arrive
// after the prepare notice, so "quit" waits (a few seconds at most) until it has also
// seen the extract notice and a progress report, which the tests look for.
//
// "link" and "rename" quit like "quit", but first, as a hostile host that may write the
// folder holding its own folder would, put another folder where <folder> was: <folder>
// is moved to "<folder>.moved", then replaced by a link to <other-folder> ("link") or by
// <other-folder> itself, renamed ("rename").
// "hold" connects, writes "connected" and asks for nothing; "idle" does not connect at
// all and ends after three seconds.

#include "tools/installer/protocol/VLInstallerRequestProtocol.h"
#include "tools/installer/protocol/VLInstallerStatusProtocol.h"

#include "platform/ipc/IpcConnection.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {
class Host : public VLInstallerStatusProtocol
{
public:
    Host(const QString &eventsPath, bool quitWhenPrepared)
        : m_events(eventsPath)
        , m_quitWhenPrepared(quitWhenPrepared)
    {
        m_events.open(QIODevice::WriteOnly | QIODevice::Append);
    }
    // Done just before quitting once the update is prepared.
    void setRedirection(const QByteArray &mode, const QByteArray &folder, const QByteArray &other)
    {
        m_redirectMode = mode;
        m_folder = folder;
        m_other = other;
    }
    void note(const QString &line)
    {
        m_events.write(line.toUtf8() + '\n');
        m_events.flush();
    }
    void installerDidExtractUpdate() override
    {
        note(QStringLiteral("extract"));
        m_extracted = true;
        quitWhenDone();
    }
    void installerDidReportProgress(double progress) override
    {
        note(QStringLiteral("progress %1").arg(progress, 0, 'f', 2));
        m_progressed = true;
        quitWhenDone();
    }
    void installerDidPrepareUpdate() override
    {
        note(QStringLiteral("prepare"));
        m_prepared = true;
        if (m_quitWhenPrepared) {
            // Reports that never come leave the events without them, and the test fails.
            QTimer::singleShot(5000, QCoreApplication::instance(), [this] { leave(); });
            quitWhenDone();
        }
    }
    void installerDidFinishWithSuccess(bool success, const std::optional<Error> &error) override
    {
        note(success ? QStringLiteral("finish yes")
                     : QStringLiteral("finish no %1 %2")
                           .arg(error ? error->code : -1)
                           .arg(error ? error->description : QString()));
        QCoreApplication::exit(0);
    }

private:
    void quitWhenDone()
    {
        if (m_quitWhenPrepared && m_prepared && m_extracted && m_progressed)
            leave();
    }
    void leave()
    {
        if (!m_redirectMode.isEmpty() && !m_redirected) {
            m_redirected = true;
            const bool moved = std::rename(m_folder.constData(), (m_folder + ".moved").constData()) == 0;
            const bool replaced = m_redirectMode == "link"
                ? ::symlink(m_other.constData(), m_folder.constData()) == 0
                : std::rename(m_other.constData(), m_folder.constData()) == 0;
            note(moved && replaced ? QStringLiteral("redirected") : QStringLiteral("redirect failed"));
        }
        QCoreApplication::exit(0);
    }

    QFile m_events;
    bool m_quitWhenPrepared;
    bool m_prepared = false;
    bool m_extracted = false;
    bool m_progressed = false;
    QByteArray m_redirectMode;
    QByteArray m_folder;
    QByteArray m_other;
    bool m_redirected = false;
};
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray mode = argc > 3 ? QByteArray(argv[3]) : QByteArray();
    const bool redirects = mode == "link" || mode == "rename";
    if (argc != (redirects ? 6 : 4))
        return 64;
    if (mode == "idle") {
        QTimer::singleShot(3000, &app, [] { QCoreApplication::exit(0); });
        return app.exec();
    }
    const bool holds = mode == "hold";
    Host host(QString::fromUtf8(argv[2]), redirects || mode == "quit");
    if (redirects)
        host.setRedirection(mode, argv[4], argv[5]);
    Error error;
    auto connection = IpcConnection::connectToService(QString::fromUtf8(argv[1]), &app, &error);
    if (!connection) {
        host.note(QStringLiteral("connect failed: %1").arg(error.description));
        return 2;
    }
    connection->setMessageHandler([&host](const IpcMessage &message) {
        if (!VLInstallerStatusProtocol::dispatch(host, message))
            host.note(QStringLiteral("unexpected %1").arg(message.method));
    });
    connection->setInvalidationHandler([&host] {
        host.note(QStringLiteral("invalidated"));
        QCoreApplication::exit(3);
    });
    connection->resume();
    if (holds)
        host.note(QStringLiteral("connected"));
    else
        connection->send(VLInstallerRequestProtocol::startInstallationFromHostProcessMessage(getpid()));
    // Never outlive a broken test.
    QTimer::singleShot(30000, &app, [] { QCoreApplication::exit(4); });
    return app.exec();
}
