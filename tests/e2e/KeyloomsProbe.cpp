// Linked only into the end-to-end build of Keylooms: every 100 ms it writes what the test
// checks (windows, welcome buttons, requests that reached the editor, the dialogs on
// screen, the About window's version line) to $HOME/probe.json, and it runs the commands
// the test leaves in $HOME/probe-command ("main", "about", "shoot <folder>").
#include "app/KLXAppDelegate.h"
#include "app/KLXMainWindowController.h"
#include "app/windows/KLXWelcomeViewController.h"
#include "app/windows/KLXWelcomeWindowController.h"
#include "app/windows/KVAboutWindowController.h"
#include "editor/KLXShortcutsViewController.h"
#include "frameworks/permora/PermoraRequestStatusCenter.h"
#include "platform/notify/NotificationCenter.h"
#include "shared/KLXShellNotifications.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

namespace {

// The static is built on first use and handed out by reference, so the notification observer
// appends to the same array that writeState puts in the JSON. Titles stay for the life of the
// process, in order of arrival and with repeats kept.
QJsonArray &requestTitles()
{
    static QJsonArray titles;
    return titles;
}

// Gives null when the application responder is absent or of another type; runCommand and
// writeState then do nothing for that call.
KLXAppDelegate *delegate()
{
    return dynamic_cast<KLXAppDelegate *>(ResponderChain::applicationResponder());
}

// Text that matches no command is dropped without a reply.
void runCommand(const QString &command)
{
    KLXAppDelegate *d = delegate();
    if (!d)
        return;
    if (command == QLatin1String("main")) {
        d->mainWindowController()->showWindow(nullptr);
    } else if (command == QLatin1String("about")) {
        d->showAboutWindow(nullptr);
    } else if (command.startsWith(QLatin1String("shoot "))) {
        // mid(6) cuts off the six characters of "shoot ", so "shoot /tmp/a b" gives the folder
        // "/tmp/a b", inner spaces kept.
        const QDir folder(command.mid(6).trimmed());
        // The format is named because the suffix ".part" would tell QPixmap nothing. QFile::rename
        // does not replace an existing file, so each run needs a folder without earlier shots.
        auto shoot = [&](QWidget *window, const QString &name) {
            // Written under another name first, so a file that exists is complete.
            if (window && window->isVisible() && window->grab().save(folder.filePath(name + QStringLiteral(".part")), "PNG"))
                QFile::rename(folder.filePath(name + QStringLiteral(".part")), folder.filePath(name));
        };
        // The About window comes last: the test waits for about-window.png and then expects the
        // other two to be there already.
        shoot(d->mainWindowController(), QStringLiteral("main-window.png"));
        shoot(d->welcomeWindowController(), QStringLiteral("welcome-window.png"));
        shoot(d->aboutWindowController(), QStringLiteral("about-window.png"));
    }
}

void writeState()
{
    KLXAppDelegate *d = delegate();
    if (!d)
        return;
    QJsonObject state;
    if (KLXMainWindowController *main = d->mainWindowController()) {
        state[QStringLiteral("mainWindowVisible")] = main->isVisible();
        state[QStringLiteral("editor")] = main->shortcutsViewController() != nullptr
            && main->centralWidget() == main->shortcutsViewController();
    }
    if (KLXWelcomeWindowController *welcome = d->welcomeWindowController()) {
        state[QStringLiteral("welcomeVisible")] = welcome->isVisible();
        if (KLXWelcomeViewController *view = welcome->welcomeViewController()) {
            state[QStringLiteral("fdaButton")] = view->fdaButton()->text();
            state[QStringLiteral("accessibilityButton")] = view->accessibilityButton()->text();
        }
    }
    auto *status = PermoraRequestStatusCenter::sharedRequestStatusCenter();
    state[QStringLiteral("fdaStatus")] = status->privacyAuthorizationStatusForIdentifier(PermoraPrivacyFullDiskAccess);
    state[QStringLiteral("accessibilityStatus")] = status->privacyAuthorizationStatusForIdentifier(PermoraPrivacyAssistive);
    KVAboutWindowController *about = d->aboutWindowController();
    if (about->isWindowLoaded() && about->isVisible())
        state[QStringLiteral("aboutVersion")] = about->versionLabel()->text();
    state[QStringLiteral("requests")] = requestTitles();
    // The alerts and sheets on screen, by message.
    QJsonArray dialogs;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog *>(window) && window->isVisible())
            dialogs.append(window->windowTitle());
    }
    state[QStringLiteral("dialogs")] = dialogs;

    const QString home = QDir::homePath();
    QFile file(home + QStringLiteral("/probe.json.tmp"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(state).toJson());
        file.close();
        QFile::remove(home + QStringLiteral("/probe.json"));
        file.rename(home + QStringLiteral("/probe.json"));
    }
    QFile command(home + QStringLiteral("/probe-command"));
    if (command.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(command.readAll()).trimmed();
        command.close();
        command.remove();
        runCommand(text);
    }
}

// Marks the moment the main window is first shown ($HOME/probe-shown), for the launch
// benchmark.
class ShownWatcher : public QObject
{
protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<KLXMainWindowController *>(object)) {
            // Opening for writing creates the empty file, and its existence is the whole signal.
            QFile(QDir::homePath() + QStringLiteral("/probe-shown")).open(QIODevice::WriteOnly);
            // Only the first show counts; hiding and showing the window later leaves the file
            // alone.
            qApp->removeEventFilter(this);
        }
        // False lets the event travel on to its receiver.
        return false;
    }
};

void startProbe()
{
    // Installed at once, not in the deferred part below, so that a window shown before the event
    // loop runs is still noticed.
    qApp->installEventFilter(new ShownWatcher);
    // After the editor, so that a request seen here has reached it too.
    QTimer::singleShot(0, qApp, [] {
        NotificationCenter::defaultCenter().addObserver(qApp, KeyloomRequestNotificationName, nullptr,
            [](const Notification &n) { requestTitles().append(n.userInfo.value(QStringLiteral("title")).toString()); });
        auto *timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, qApp, &writeState);
        timer->start(100);
    });
}

} // namespace

// Qt calls startProbe from the QCoreApplication constructor, so linking this file in is enough and
// main() needs no call.
Q_COREAPP_STARTUP_FUNCTION(startProbe)
