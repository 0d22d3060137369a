/*
 * Keeps one privacy settings window and the state of the guidance shown with it. Asking for access
 * opens a panel with guidance and turns the overlay state on; closing the window or moving the
 * focus away, as far as the stop flags ask for it, turns it off through stopGuidance. Listeners
 * hear of each change through isOverlayShownChanged.
 */
#include "frameworks/permora/Permora.h"

#include "frameworks/permora/PermoraPrivacySettingsWindow.h"
#include "platform/runtime/SharedService.h"

#include <QApplication>
#include <QWindow>

Permora::Permora(QObject *parent)
    : QObject(parent)
{
    // The cast gives null under a plain QCoreApplication, which has no windows and no focus to
    // follow.
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::focusWindowChanged, this, &Permora::focusWindowChanged);
}

Permora::~Permora()
{
    // While the application itself is being destroyed a widget can no longer be deleted
    // safely; the process ends anyway.
    if (m_window && !QCoreApplication::closingDown())
        delete m_window.data();
}

Permora *Permora::sharedKit()
{
    return &SharedService<Permora>::get();
}

std::shared_ptr<Permora> Permora::makeDefaultService()
{
    return makeApplicationOwnedService<Permora>();
}

PermoraPrivacySettingsWindow *Permora::privacySettingsWindow()
{
    return sharedKit()->settingsWindow();
}

PermoraPrivacySettingsWindow *Permora::settingsWindow()
{
    if (!m_window) {
        m_window = new PermoraPrivacySettingsWindow;
        // Closing only hides the window, so the next request shows the same one again.
        m_window->setAttribute(Qt::WA_DeleteOnClose, false);
        connect(m_window, &PermoraPrivacySettingsWindow::closed, this, [this] {
            if (m_overlayShown)
                stopGuidance();
        });
        connect(qApp, &QCoreApplication::aboutToQuit, m_window, &QObject::deleteLater);
    }
    return m_window;
}

void Permora::askAccessForPanelIdentifier(const QString &identifier)
{
    // The window is shown before the state is set: on a first request, focus changes during
    // showing find the overlay off and are ignored by focusWindowChanged.
    settingsWindow()->showPanel(identifier, true);
    setOverlayShown(true);
}

void Permora::stopGuidance()
{
    if (auto *window = settingsWindow())
        window->setGuidanceShown(false);
    setOverlayShown(false);
}

void Permora::openPrivacyPreferencesWithAnchor(const QString &anchor)
{
    privacySettingsWindow()->showPanel(anchor, false);
}

void Permora::setOverlayShown(bool shown)
{
    // Repeated calls with the same value emit nothing, so stopGuidance may be called when no
    // guidance is shown.
    if (m_overlayShown == shown)
        return;
    m_overlayShown = shown;
    emit isOverlayShownChanged(shown);
}

void Permora::focusWindowChanged(QWindow *window)
{
    if (!m_overlayShown)
        return;
    PermoraPrivacySettingsWindow *settings = settingsWindow();
    const QWindow *settingsWindow = settings->windowHandle();
    // windowHandle is null until the widget has a native window; without the first test, a focus
    // lost to nothing would then match it and be taken for the settings.
    if (window && window == settingsWindow)
        return;
    // Focus left the settings: to nothing (they were deactivated) or to one of this
    // program's own windows (the host came forward).
    if ((m_stopOnDeactivate) || (m_stopOnActivateHost && window))
        stopGuidance();
}
