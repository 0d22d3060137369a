// The sidebar's list of applications: the two fixed rows, rebuilding the list, naming an
// application bundle, and choosing an application by path or in an open panel.
#include "editor/KLXShortcutsViewController.h"

#include "editor/core/KLXApplicationList.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localized.h"
#include "platform/log/SystemLog.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Panels.h"

#include <QDir>
#include <QFileInfo>

// Has to run before loadApplications(), which hands these two objects on to every rebuild of the
// list.
void KLXShortcutsViewController::loadStaticApplicationss()
{
    m_allApplicationsApplication = KLXApplicationList::makeAllApplicationsApplication();
    m_separatorApplication = KLXApplicationList::makeSeparatorApplication();
    setApplications({ m_allApplicationsApplication, m_separatorApplication });
}

// The rebuild starts from the current list and is also given the edited application. It runs again
// whenever the workspace reports a launch, and after an application was chosen by path.
void KLXShortcutsViewController::loadApplications()
{
    setApplications(KLXApplicationList::rebuiltApplications(
        m_applications, m_allApplicationsApplication, m_separatorApplication, m_application));
}

QString KLXShortcutsViewController::localizedNameForApplicationBundle(const Bundle &bundle)
{
    return KLXApplicationList::localizedNameForApplicationBundle(bundle);
}

QIcon KLXShortcutsViewController::iconForApplicationBundle(const Bundle &bundle)
{
    return KLXApplicationList::iconForApplicationBundle(bundle);
}

// Ends either with the application at this path being edited or with a beep and nothing changed; a
// bundle without an identifier is refused because the identifier is what the list is searched by.
void KLXShortcutsViewController::selectApplicationWithPath(const QString &path)
{
    const Bundle bundle(path);
    const QString bundleIdentifier = bundle.bundleIdentifier();
    if (bundleIdentifier.isEmpty()) {
        beep();
        return;
    }
    // An application already in the list is reused as the same object, so choosing it again adds
    // no second row.
    if (ApplicationPointer listed
        = KLXApplicationList::findApplicationWithBundleIdentifier(m_applications, bundleIdentifier)) {
        setApplication(listed);
        return;
    }
    ApplicationPointer application = KLXApplicationList::applicationForChosenBundle(bundle);
    if (!application) {
        beep();
        return;
    }
    // The order matters: the new application joins the list first, because loadApplications()
    // rebuilds from the current list, and it becomes the edited one last, when its row is in
    // place.
    Applications applications = m_applications;
    applications.append(application);
    setApplications(applications);
    loadApplications();
    setApplication(application);
}

void KLXShortcutsViewController::selectOtherApplication(QObject *)
{
    OpenPanelOptions options;
    const QString localApplications = QStringLiteral("/Applications");
    // The start directory is set only where this folder exists; elsewhere the panel has just the
    // directory kind to go by.
    if (QFileInfo(localApplications).isDir())
        options.directory = QDir::cleanPath(localApplications);
    options.directoryKind = PanelDirectory::Applications;
    options.allowedFileExtensions = { QStringLiteral("app") };
    options.canChooseFiles = true;
    options.canChooseDirectories = false;
    options.allowsMultipleSelection = false;
    options.prompt = KLLocalized(QStringLiteral("Select"));
    options.message = KLLocalized(QStringLiteral("Select an application"));
    // The answer arrives in a callback, by which time the controller may be gone; the guarded
    // pointer then reads as null and the choice is dropped, as it is when no path comes back.
    QPointer<KLXShortcutsViewController> guard(this);
    PanelPresenter::shared().beginOpenPanel(options, window(), [guard](std::optional<QStringList> paths) {
        if (!guard || !paths || paths->isEmpty() || paths->first().isEmpty())
            return;
        const QString &path = paths->first();
        // The panel lets any folder named *.app through; one without an identifier is
        // refused in words here rather than with the path routine's bare beep.
        if (Bundle(path).bundleIdentifier().isEmpty())
            guard->presentNotAnApplicationAlert(path);
        else
            guard->selectApplicationWithPath(path);
    });
}

void KLXShortcutsViewController::presentNotAnApplicationAlert(const QString &path)
{
    const Bundle bundle(path);
    const PropertyList info = bundle.infoDictionary();
    // An empty dictionary counts as a missing one, so the message about the identifier appears
    // only when there are entries but none of them gives an identifier.
    const bool hasInfo = info.asDictionary() && !info.asDictionary()->isEmpty();
    const QString reason = hasInfo
        ? KLLocalized(QStringLiteral("Its Info.plist names no bundle identifier, under which its shortcuts "
                                     "would be stored."))
        : KLLocalized(QStringLiteral("It is not an application bundle: it has no Contents/Info.plist."));
    SystemLog::write(KLFormat(QStringLiteral("Other application: %@ is not an application: %@"), path, reason));
    // Shared ownership lets the alert outlive this function while the sheet is open. The single
    // button needs no handling, hence the empty callback.
    auto alert = std::make_shared<Alert>();
    alert->setAlertStyle(Alert::Style::Warning);
    alert->setMessageText(
        KLFormat(KLLocalized(QStringLiteral("“%@” is not an application.")), QFileInfo(path).fileName()));
    alert->setInformativeText(reason);
    alert->addButtonWithTitle(KLLocalized(QStringLiteral("OK")));
    Alert::beginSheet(alert, window(), [](int) {});
}
