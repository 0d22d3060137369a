#pragma once

#include "TellwickIOAttachment.h"
#include "TellwickIOMessage.h"

#include "platform/runtime/Error.h"
#include "platform/runtime/SharedService.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class Clock;
class QMenu;
class QNetworkAccessManager;
class TellwickIODelegate;
#include "TellwickSupportWindow.h"

// The support-messaging object: one per process, configured by the program, shows the
// support and feedback window. Sending stores the message with its attachments in the
// outbox folder (docs/tellwick-outbox.md) and then posts the outbox to the service's host;
// a message the host has not taken stays in the outbox for the next send. Main thread.
class TellwickIO : public QObject
{
    Q_OBJECT
public:
    static inline const QString TellwickIOSubjectQuestion = QStringLiteral("question");
    static inline const QString TellwickIOSubjectProblem = QStringLiteral("problem");
    static inline const QString TellwickIOSubjectFeatureRequest = QStringLiteral("featureRequest");
    static inline const QString TellwickIOSubjectOther = QStringLiteral("other");

    static inline const QString ErrorDomain = QStringLiteral("Tellwick");
    enum ErrorCode { AttachmentUnreadable = 1, OutboxUnwritable = 2 };

    TellwickIO();
    ~TellwickIO() override;

    static TellwickIO &sharedTellwick() { return SharedService<TellwickIO>::get(); }
    static std::shared_ptr<TellwickIO> makeDefaultService() { return std::make_shared<TellwickIO>(); }

    QString apiHost() const { return m_apiHost; }
    // A host name (the service is reached over https), or an origin such as
    // "http://127.0.0.1:8080" for a local service.
    void setAPIHost(const QString &host) { m_apiHost = host; }
    QString formIdentifier() const { return m_formIdentifier; }
    void setFormIdentifier(const QString &identifier) { m_formIdentifier = identifier; }
    QString productName() const { return m_productName; }
    void setProductName(const QString &name) { m_productName = name; }
    QUrl privacyPolicyURL() const { return m_privacyPolicyURL; }
    void setPrivacyPolicyURL(const QUrl &url) { m_privacyPolicyURL = url; }
    QStringList subjectTypes() const { return m_subjectTypes; }
    void setSubjectTypes(const QStringList &types) { m_subjectTypes = types; }
    QStringList supportedLanguages() const { return m_supportedLanguages; }
    void setSupportedLanguages(const QStringList &languages) { m_supportedLanguages = languages; }
    // The attachments menu of the window; the support object owns it from now on.
    QMenu *menu() const { return m_menu.get(); }
    void setMenu(std::unique_ptr<QMenu> menu);

    std::optional<QString> customWindowTitle() const { return m_customWindowTitle; }
    void setCustomWindowTitle(const std::optional<QString> &title) { m_customWindowTitle = title; }
    // Whether the user picks the subject; otherwise the window title is the subject.
    bool useUserSubject() const { return m_useUserSubject; }
    void setUseUserSubject(bool use) { m_useUserSubject = use; }
    QString body() const { return m_body; }
    void setBody(const QString &body) { m_body = body; }
    std::optional<QMap<QString, QString>> metaData() const { return m_metaData; }
    void setMetaData(const std::optional<QMap<QString, QString>> &metaData) { m_metaData = metaData; }
    // Held weakly; the object must implement TellwickIODelegate.
    TellwickIODelegate *delegate() const;
    QObject *delegateObject() const { return m_delegate; }
    void setDelegate(QObject *delegate) { m_delegate = delegate; }

    // Shows the support window (brings it forward when it is open), taking the title,
    // subject rule and body as they are now. A widget argument is the window to show it
    // for.
    void presentWindow(QObject *sender = nullptr);
    // Adds to the message being composed (to the next window when none is open).
    void addAttachment(const TellwickIOAttachment &attachment);
    QList<TellwickIOAttachment> attachments() const { return m_attachments; }
    void removeAttachment(qsizetype index);

    // Sends a message as the window does: reads the attachments, stores the message in
    // the outbox, tells the delegate and posts the outbox. False, with an error, when an
    // attachment cannot be read or the outbox cannot be written; nothing is stored then.
    bool sendMessage(const QString &subject, const QString &body, const QString &sender, const QString &email,
        Error *error = nullptr);

    // Where unsent messages wait: "Tellwick/Outbox" in the program's support folder.
    QString outboxPath() const;
    void setOutboxPath(const QString &path) { m_outboxPath = path; }
    // Posts every message of the outbox to the host; each one the host takes (status 2xx)
    // is removed. Only regular files of at most MaximumOutboxFileSize bytes are posted,
    // read without following a link; anything else there is removed with a log line.
    void flushOutbox();
    static constexpr qint64 MaximumOutboxFileSize = 32 * 1024 * 1024;

    // The clock that dates messages; none: the program's (Scheduler::main()).
    void setClock(const Clock *clock) { m_clock = clock; }
    bool isPosting() const { return m_posting > 0; }

    TellwickSupportWindow *window() const { return m_window; }

    // The subject's title as the window shows it.
    static QString titleForSubjectType(const QString &type);

signals:
    void attachmentsChanged();
    void outboxFlushed();

private:
    QUrl messagesURL() const;

    QString m_apiHost;
    QString m_formIdentifier;
    QString m_productName;
    QUrl m_privacyPolicyURL;
    QStringList m_subjectTypes;
    QStringList m_supportedLanguages;
    std::unique_ptr<QMenu> m_menu;
    std::optional<QString> m_customWindowTitle;
    bool m_useUserSubject = true;
    QString m_body;
    std::optional<QMap<QString, QString>> m_metaData;
    QPointer<QObject> m_delegate;
    QList<TellwickIOAttachment> m_attachments;
    QPointer<TellwickSupportWindow> m_window;
    QString m_outboxPath;
    std::unique_ptr<QNetworkAccessManager> m_network;
    const Clock *m_clock = nullptr;
    int m_posting = 0;
};
