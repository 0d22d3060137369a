// The menu-bar source's inline setter needs the complete QMenuBar.
#include <QMenuBar>

#include "app/KLXAppDelegate.h"
#include "app/KLXApplicationIcon.h"
#include "app/KLXDocumentReceiver.h"
#include "app/KLXMainWindowController.h"
#include "app/services/KLXSupportController.h"
#include "platform/accessibility/MenuBarAccessibilitySource.h"
#include "platform/bundle/Bundle.h"
#include "platform/log/SystemLog.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/ProcessSignals.h"
#include "platform/workspace/Workspace.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>

namespace {
// The application icon in every size the bundle carries (Contents/Resources/AppIcon/<n>.png),
// so that each window and the About window get a drawing made for their size.
QIcon bundleApplicationIcon()
{
    return KLXApplicationIcon::fromFolder(Bundle::mainBundle().resourcePath() + QStringLiteral("/AppIcon"));
}
} // namespace

int main(int argc, char **argv)
{
    ignoreFileSizeLimitSignal();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Keylooms"));
    QApplication::setOrganizationDomain(QStringLiteral("korvane.com"));
    QApplication::setQuitOnLastWindowClosed(false);
    // The program's own log file: the console log of support messages reads it.
    SystemLog::setLogFilePath(SystemLog::logFilePathForProcess(KLXSupportController::processName()));

    // Documents to open: the paths on the command line (Qt has taken its own options).
    QStringList paths;
    for (const QString &argument : app.arguments().mid(1))
        paths << QFileInfo(argument).absoluteFilePath();
    if (KLXDocumentReceiver::handOff(paths))
        return 0;
    // The sidebar's first list needs every running and installed application's Info.plist:
    // read them while the windows are built.
    Workspace::prefetchApplications();
    // The first widget needs the font database (the system's font configuration, read
    // once): read it meanwhile too.
    dispatchBackground([] { QFontDatabase::families(); });
    // Only a program that shows windows needs what they show it by.
    QApplication::setWindowIcon(bundleApplicationIcon());
    // Desktop shells match the windows to the installed desktop entry by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.korvane.Keylooms"));

    KLXAppDelegate delegate;
    ScopedOverride<KLXApplicationShell> shell(delegate);
    KLXDocumentReceiver receiver;
    receiver.listen();
    QObject::connect(&receiver, &KLXDocumentReceiver::filesReceived, &delegate, [&delegate](const QStringList &received) {
        delegate.openFiles(received);
        if (auto *window = delegate.mainWindowController())
            window->showWindow(&delegate);
    });
    QObject::connect(&receiver, &KLXDocumentReceiver::activationRequested, &delegate, [&delegate] {
        if (auto *window = delegate.mainWindowController())
            window->showWindow(&delegate);
    });
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &delegate, [&delegate] {
        if (delegate.applicationShouldTerminateAfterLastWindowClosed())
            QCoreApplication::quit();
    });
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &delegate, [](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            Workspace *workspace = Workspace::sharedWorkspace();
            workspace->noteApplicationActivated(workspace->currentApplication());
        }
    });

    delegate.applicationWillFinishLaunching();
    MenuBarAccessibilitySource::installIntoSharedSource(delegate.mainMenu());
    delegate.openFiles(paths);
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
