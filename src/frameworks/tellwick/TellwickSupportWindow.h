#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class TellwickIO;

// The support and feedback window: subject, message, name and e-mail, the attachments
// with the program's attachments menu, and Send.
class TellwickSupportWindow : public QWidget
{
    Q_OBJECT
public:
    explicit TellwickSupportWindow(TellwickIO &tellwick, QWidget *parent = nullptr);

    // Takes the support object's title, subject rule and body as they are now.
    void prepare();
    void refreshAttachments();

    QComboBox *subjectBox() const { return m_subject; }
    QPlainTextEdit *messageEdit() const { return m_message; }
    QLineEdit *nameEdit() const { return m_name; }
    QLineEdit *emailEdit() const { return m_email; }
    QListWidget *attachmentList() const { return m_attachments; }
    QToolButton *attachButton() const { return m_attach; }
    QPushButton *sendButton() const { return m_send; }
    QString statusText() const;
    // The subject the message would be sent with.
    QString subject() const;

    void send();

private:
    void updateSendButton();

    TellwickIO &m_tellwick;
    QString m_fixedSubject;
    bool m_useUserSubject = true;
    QLabel *m_subjectLabel;
    QComboBox *m_subject;
    QPlainTextEdit *m_message;
    QLineEdit *m_name;
    QLineEdit *m_email;
    QListWidget *m_attachments;
    QToolButton *m_attach;
    QPushButton *m_remove;
    QLabel *m_privacy;
    QLabel *m_status;
    QPushButton *m_cancel;
    QPushButton *m_send;
};
