#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class PermoraPrivacySettingsWindow;
class QWindow;

// The guide to the privacy settings: opens them at a permission and shows the guidance
// there until the user is done (the settings window closes, loses focus, or the
// program's own windows come forward, as the options say). Main thread.
class Permora : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isOverlayShown READ isOverlayShown NOTIFY isOverlayShownChanged)
public:
    explicit Permora(QObject *parent = nullptr);
    ~Permora() override;

    // The process-wide kit; tests install their own with ScopedOverride<Permora>.
    static Permora *sharedKit();
    static std::shared_ptr<Permora> makeDefaultService();

    void setStopOnQuitOfSystemPreferences(bool stop) { m_stopOnQuit = stop; }
    void setStopOnDeactivateOfSystemPreferences(bool stop) { m_stopOnDeactivate = stop; }
    void setStopOnActivateOfHostApplication(bool stop) { m_stopOnActivateHost = stop; }
    bool stopOnQuitOfSystemPreferences() const { return m_stopOnQuit; }
    bool stopOnDeactivateOfSystemPreferences() const { return m_stopOnDeactivate; }
    bool stopOnActivateOfHostApplication() const { return m_stopOnActivateHost; }

    void askAccessForPanelIdentifier(const QString &identifier);
    bool isOverlayShown() const { return m_overlayShown; }
    // Ends the guidance now.
    void stopGuidance();

    // Opens the privacy settings, at the permission named by the anchor when there is one.
    static void openPrivacyPreferencesWithAnchor(const QString &anchor);
    // The shared kit's settings window, made on first use.
    static PermoraPrivacySettingsWindow *privacySettingsWindow();
    PermoraPrivacySettingsWindow *settingsWindow();

signals:
    void isOverlayShownChanged(bool shown);

private:
    void setOverlayShown(bool shown);
    void focusWindowChanged(QWindow *window);

    bool m_stopOnQuit = false;
    bool m_stopOnDeactivate = false;
    bool m_stopOnActivateHost = false;
    bool m_overlayShown = false;
    QPointer<PermoraPrivacySettingsWindow> m_window;
};
