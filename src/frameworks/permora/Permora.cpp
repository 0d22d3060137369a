#include "frameworks/permora/Permora.h"

#include "frameworks/permora/PermoraPrivacySettingsWindow.h"

#include <QApplication>
#include <QWindow>

Permora::Permora(QObject *parent)
    : QObject(parent)
{
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::focusWindowChanged, this, &Permora::focusWindowChanged);
}

Permora *Permora::sharedKit()
{
    static Permora *kit = new Permora(QCoreApplication::instance());
    return kit;
}

PermoraPrivacySettingsWindow *Permora::privacySettingsWindow()
{
    static QPointer<PermoraPrivacySettingsWindow> window;
    if (!window) {
        window = new PermoraPrivacySettingsWindow;
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        connect(window, &PermoraPrivacySettingsWindow::closed, sharedKit(), [] {
            if (sharedKit()->m_overlayShown)
                sharedKit()->stopGuidance();
        });
        connect(qApp, &QCoreApplication::aboutToQuit, window, &QObject::deleteLater);
    }
    return window;
}

void Permora::askAccessForPanelIdentifier(const QString &identifier)
{
    privacySettingsWindow()->showPanel(identifier, true);
    setOverlayShown(true);
}

void Permora::stopGuidance()
{
    if (auto *window = privacySettingsWindow())
        window->setGuidanceShown(false);
    setOverlayShown(false);
}

void Permora::openPrivacyPreferencesWithAnchor(const QString &anchor)
{
    privacySettingsWindow()->showPanel(anchor, false);
}

void Permora::setOverlayShown(bool shown)
{
    if (m_overlayShown == shown)
        return;
    m_overlayShown = shown;
    emit isOverlayShownChanged(shown);
}

void Permora::focusWindowChanged(QWindow *window)
{
    if (!m_overlayShown)
        return;
    PermoraPrivacySettingsWindow *settings = privacySettingsWindow();
    const QWindow *settingsWindow = settings->windowHandle();
    if (window && window == settingsWindow)
        return;
    // Focus left the settings: to nothing (they were deactivated) or to one of this
    // program's own windows (the host came forward).
    if ((m_stopOnDeactivate) || (m_stopOnActivateHost && window))
        stopGuidance();
}
