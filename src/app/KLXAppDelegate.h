#pragma once

#include "app/windows/KVAboutWindowDelegate.h"
#include "platform/runtime/Scheduler.h"
#include "platform/ui/ResponderChain.h"
#include "shared/KLXApplicationShell.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class KLXRfc3339DateFormatter;
class KLXDocumentQueue;
class KLXHelpWindowController;
class KLXLicenseNewsletterController;
class KLXSoftwareUpdateController;
class KLXSupportController;
class KLXMainWindowController;
class KLXPreferencesWindowController;
class KLXWelcomeWindowController;
class KVAboutWindowController;
class KVCrashReportingConsent;
class KVMainBundleWatcher;
class QAction;
class QMenu;
class QMenuBar;
class TellwickIO;
class VLUpdater;

// Runs the program's launch stages and owns its windows and long-lived service objects.
// The rest of the shell's work belongs to the controllers of app/services (updates,
// support, licence and newsletter) and to the consent, which this delegate makes and
// hands to the updater, the support window and the crash reporting; it keeps only the
// members the program's menu and the rest of the tree ask it for, and answers the main
// menu's actions that the editor does not. main() makes one and calls the stages in
// order; it is the last link of the responder chain and the shell the editor talks to.
class KLXAppDelegate : public QObject, public Responder, public KLXApplicationShell, public KVAboutWindowDelegate
{
    Q_OBJECT
public:
    explicit KLXAppDelegate(Scheduler *scheduler = nullptr, QObject *parent = nullptr);
    ~KLXAppDelegate() override;

    // The main menu of the main interface: the application menu first, File at index 1.
    // Made by loadMainMenu(); the main window shows it.
    QMenuBar *mainMenu() const;
    void loadMainMenu();
    // The menu item bound to an action, for tests and for the accessibility reader.
    QAction *menuItemForAction(const QString &action) const;

    // The application's display name: CFBundleDisplayName, else CFBundleName, else the
    // running application's name.
    static QString applicationName();

    // Launch stages, in this order: will finish (1), the documents given at launch, did
    // finish (2), then finishLaunching (3) on a later turn of the loop.
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void finishLaunching();
    bool applicationShouldTerminateAfterLastWindowClosed() const;

    // Documents.
    bool applicationOpenFile(const QString &path);
    bool openFileURL(const QUrl &url);
    QUrl takePendingShortcutBackupImportURL() override;
    void checkEditRequests();
    // The documents of the command line or of a second start: opened one at a time, each
    // once, a bounded number per message; one that is refused is reported in an alert.
    void openFiles(const QStringList &paths);

    // Main-menu actions of the shell itself.
    void quit(QObject *sender);
    void showPreferencesWindow(QObject *sender);
    void showHelpWindow(QObject *sender);
    void showAboutWindow(QObject *sender);

    // Crash-report consent wiring.
    void initializeCrashReporting();
    bool canPromptForCrashReportConsent() const;

    void loadMainBundleWatcher();

    // Properties.
    QUrl pendingShortcutBackupImportURL() const { return m_pendingShortcutBackupImportURL; }
    void setPendingShortcutBackupImportURL(const QUrl &url) { m_pendingShortcutBackupImportURL = url; }
    bool canImportPendingShortcutBackup() const { return m_canImportPendingShortcutBackup; }
    void setCanImportPendingShortcutBackup(bool can) { m_canImportPendingShortcutBackup = can; }
    KLXMainWindowController *mainWindowController() const;
    KLXPreferencesWindowController *preferencesWindowController() const;
    KLXHelpWindowController *helpWindowController() const;
    KLXWelcomeWindowController *welcomeWindowController() const;
    // Made on first use, named after the application and told to report to this delegate.
    KVAboutWindowController *aboutWindowController();
    void setAboutWindowController(KVAboutWindowController *controller);
    QDateTime launchDate() const { return m_launchDate; }
    QDateTime previousDateUsed() const { return m_previousDateUsed; }
    KVMainBundleWatcher *mainBundleWatcher() const { return m_mainBundleWatcher.get(); }
    KVCrashReportingConsent *crashReportingConsent() const { return m_crashReportingConsent.get(); }
    VLUpdater *updater() const;

    // KLXApplicationShell
    void showFullDiskAccessInstructions() override;
    void showAccessibilityInstructions() override;
    bool isApplicationDelegate() const override { return true; }

    // Responder: the actions of the main menu this delegate handles.
    bool respondsToAction(const QString &action) const override;
    void performAction(const QString &action, QObject *sender) override;
    bool validateAction(const QString &action) const override;

    Scheduler &scheduler() const { return m_scheduler; }

    // Software updates, the support window, the licence and the newsletter: the program's
    // menu actions and the calls other parts make on the delegate, each answered by the
    // controller that does the work (KLXAppDelegate+Services.cpp). The updater reports to
    // the software-update controller itself; the services' members that other parts ask
    // of the delegate (the update identifier, the feed headers' parts, the console log,
    // the prompt dates) answer through their controller.
    void loadUpdater();
    void checkForUpdates(QObject *sender);
    void checkForNews(QObject *sender);
    // Enabled state of the update and news items; every other action is enabled.
    bool validateMenuItem(const QString &action) const;
    QMap<QString, QString> httpHeadersForUpdaterRequests();
    QString updateUUID();
    static KLXRfc3339DateFormatter createRfc3339DateFormatter();
    void processResponseHeaders(const QMap<QString, QString> &headers);

    TellwickIO *sharedTellwick();
    void openSupportAndFeedbackWindow(QObject *sender);
    void contactSupport(QObject *sender);
    void showURL(QObject *sender);
    void attachPreferences(QObject *sender);
    void attachConsoleLog(QObject *sender);
    QString crashReporterLogMessage() const;
    void setCrashReporterLogMessage(const QString &message);
    void gatherLogContent(std::function<void(const QString &)> completion);

    void noteLicenseAgreementDisplay() override;
    void showLicenseAgreement(QObject *sender);
    void showLicenseAgreementIfNeeded();
    void promptNewsletterIfAppropriate();
    bool mayPrompt() const;
    void didPrompt();
    static qint64 calendarDaysFromTo(const QDateTime &from, const QDateTime &to);
    void signUpForNews(QObject *sender);

    // The controllers, made on first use with the build's settings.
    KLXSoftwareUpdateController &softwareUpdateController() const;
    KLXSupportController &supportController() const;
    KLXLicenseNewsletterController &licenseNewsletterController() const;

private:
    using Action = std::function<void(KLXAppDelegate &, QObject *)>;
    static const QHash<QString, Action> &actions();
    QAction *addMenuItem(QMenu *menu, const QString &title, const QString &action, const QKeySequence &key);
    // False with *refusal (when given) saying why, unless the user was told already.
    bool openDocument(const QUrl &url, QString *refusal);
    void openFileFromOutside(const QString &path);
    bool isOpeningDocument() const;
    bool isInsideSupportFolder(const QString &path) const;
    // The support folder; when it cannot be made, the error is shown and the program ends.
    QString supportDirectory();

    Scheduler &m_scheduler;
    QPointer<QMenuBar> m_mainMenu;
    QHash<QString, QPointer<QAction>> m_menuItems;

    QUrl m_pendingShortcutBackupImportURL;
    bool m_canImportPendingShortcutBackup = false;
    std::unique_ptr<KLXDocumentQueue> m_documentQueue;
    int m_requestsInFlight = 0;
    bool m_supportDirectoryFailed = false;
    QPointer<KLXMainWindowController> m_mainWindowController;
    QPointer<KLXPreferencesWindowController> m_preferencesWindowController;
    QPointer<KLXHelpWindowController> m_helpWindowController;
    QPointer<KLXWelcomeWindowController> m_welcomeWindowController;
    QPointer<KVAboutWindowController> m_aboutWindowController;
    mutable std::unique_ptr<KLXSoftwareUpdateController> m_softwareUpdateController;
    mutable std::unique_ptr<KLXSupportController> m_supportController;
    mutable std::unique_ptr<KLXLicenseNewsletterController> m_licenseNewsletterController;
    QDateTime m_launchDate;
    QDateTime m_previousDateUsed;
    std::shared_ptr<KVMainBundleWatcher> m_mainBundleWatcher;
    std::shared_ptr<KVCrashReportingConsent> m_crashReportingConsent;
};
