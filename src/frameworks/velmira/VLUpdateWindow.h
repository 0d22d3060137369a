#pragma once

#include "VLUserDriver.h"

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// The offered-update window: the new version, its release notes as plain text, and
// Install / Skip This Version / Remind Me Later. After Install it shows the download's
// progress and, when installing fails, why, with a Close button.
class VLUpdateWindow : public QWidget
{
    Q_OBJECT
public:
    explicit VLUpdateWindow(QWidget *parent = nullptr);

    void showOffer(const QString &applicationName, const QString &newVersion, const QString &currentVersion,
        const QString &releaseNotes, VLUserDriver::Reply reply);
    void showProgress(qint64 received, qint64 expected);
    void showInstalling();
    void showFailure(const QString &message);

    QString headlineText() const;
    QString informativeText() const;
    QString releaseNotesText() const;
    QString statusText() const;
    QPushButton *installButton() const { return m_install; }
    QPushButton *skipButton() const { return m_skip; }
    QPushButton *laterButton() const { return m_later; }
    QPushButton *closeButton() const { return m_close; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void answer(VLUserDriver::Choice choice);

    QLabel *m_headline;
    QLabel *m_informative;
    QLabel *m_notesLabel;
    QPlainTextEdit *m_notes;
    QLabel *m_status;
    QProgressBar *m_progress;
    QPushButton *m_skip;
    QPushButton *m_later;
    QPushButton *m_install;
    QPushButton *m_close;
    VLUserDriver::Reply m_reply;
};
