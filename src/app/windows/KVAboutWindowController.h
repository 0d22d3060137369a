#pragma once

#include "app/windows/KLXWindowController.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

class KVAboutWindowDelegate;
class QLabel;
class QPushButton;
class QTextBrowser;
class QTextDocument;

// The About window: name, version line and rights notice over one of three panes (the
// credits, the licence agreement, the acknowledgments), each an RTF text of the bundle,
// chosen with three buttons. Tells its delegate whenever the licence pane is on screen.
class KVAboutWindowController : public QWidget, public KLXWindowController
{
    Q_OBJECT
public:
    explicit KVAboutWindowController(QWidget *parent = nullptr);
    ~KVAboutWindowController() override;

    static QString nibName() { return QStringLiteral("KVAboutWindowController"); }

    void showCreditsWindow(QObject *sender);
    void showLicenseAgreementWindow(QObject *sender);
    void showAcknowledgmentsWindow(QObject *sender);
    void showCredits(QObject *sender);
    void showLicenseAgreement(QObject *sender);
    void showAcknowledgments(QObject *sender);
    void showView(QWidget *view);
    void updateBackgroundColor(QWidget *view);
    void noteLicenseAgreementDisplay();

    // A URL set before the window loads replaces the bundle's file; none removes the pane's
    // button once the window has loaded.
    QUrl licenseAgreementURL() const { return m_licenseAgreementURL; }
    void setLicenseAgreementURL(const QUrl &url);
    QUrl acknowledgmentsURL() const { return m_acknowledgmentsURL; }
    void setAcknowledgmentsURL(const QUrl &url);

    QString appName() const { return m_appName; }
    void setAppName(const QString &name);
    QString appVersion() const { return m_appVersion; }
    void setAppVersion(const QString &version);
    QString appCopyright() const { return m_appCopyright; }
    void setAppCopyright(const QString &copyright);

    QTextDocument *appCredits() const { return m_appCredits; }
    QTextDocument *licenseAgreementString() const { return m_licenseAgreementString; }
    QTextDocument *acknowledgmentsString() const { return m_acknowledgmentsString; }

    // The delegate outlives the window (it owns it).
    KVAboutWindowDelegate *delegate() const { return m_delegate; }
    void setDelegate(KVAboutWindowDelegate *delegate) { m_delegate = delegate; }

    // Outlets, for tests and screenshots.
    QWidget *placeHolderView() const { return m_placeHolderView; }
    QWidget *creditsView() const { return m_creditsView; }
    QWidget *licenseAgreementView() const { return m_licenseAgreementView; }
    QWidget *acknowledgmentsView() const { return m_acknowledgmentsView; }
    QPushButton *creditsButton() const { return m_creditsButton; }
    QPushButton *licenseAgreementButton() const { return m_licenseAgreementButton; }
    QPushButton *acknowledgmentsButton() const { return m_acknowledgmentsButton; }
    QWidget *activeView() const { return m_activeView; }
    QLabel *versionLabel() const { return m_versionLabel; }

protected:
    void windowDidLoad() override;
    QWidget *windowWidget() override { return this; }
    void changeEvent(QEvent *event) override;

private:
    QTextDocument *readText(const QUrl &url, QTextDocument *into);
    void selectPane(QWidget *view, QPushButton *button);
    void refreshLabels();

    QString m_appName;
    QString m_appVersion;
    QString m_appCopyright;
    QUrl m_licenseAgreementURL;
    QUrl m_acknowledgmentsURL;
    QTextDocument *m_appCredits = nullptr;
    QTextDocument *m_licenseAgreementString = nullptr;
    QTextDocument *m_acknowledgmentsString = nullptr;
    KVAboutWindowDelegate *m_delegate = nullptr;

    QWidget *m_placeHolderView = nullptr;
    QWidget *m_creditsView = nullptr;
    QWidget *m_licenseAgreementView = nullptr;
    QWidget *m_acknowledgmentsView = nullptr;
    QTextBrowser *m_creditsTextView = nullptr;
    QTextBrowser *m_licenseAgreementTextView = nullptr;
    QTextBrowser *m_acknowledgmentsTextView = nullptr;
    QPointer<QPushButton> m_creditsButton;
    QPointer<QPushButton> m_licenseAgreementButton;
    QPointer<QPushButton> m_acknowledgmentsButton;
    QWidget *m_activeView = nullptr;
    QLabel *m_nameLabel = nullptr;
    QLabel *m_versionLabel = nullptr;
    QLabel *m_copyrightLabel = nullptr;
};
