/*
 * Turns a support message into a JSON file in an outbox folder and posts that folder's files to a
 * web service. sendMessage reads the attachments, stores the message, tells the delegate and then
 * calls flushOutbox, so its success means stored, not delivered. A file is deleted once its post
 * succeeds, and m_posting keeps two flushes from overlapping. The replies arrive through the event
 * loop, long after flushOutbox has returned. One support window is created on first use and shown
 * again afterwards.
 */
#include "TellwickIO.h"

#include "TellwickIODelegate.h"
#include "TellwickSupportWindow.h"

#include "platform/bundle/Localized.h"
#include "platform/files/AtomicWrite.h"
#include "platform/files/RegularFile.h"
#include "platform/files/SupportDirectory.h"
#include "platform/log/SystemLog.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Scheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QToolButton>
#include <QUuid>

#include <cerrno>

#include <fcntl.h>

namespace {
// Qt counts this from the last progress of a transfer, so a slow but moving upload isn't cut off.
// An expired post finishes with an error and its file stays in the outbox.
constexpr int PostTimeoutMilliseconds = 30'000;

} // namespace

// JSON has no binary type, so attachment contents travel as base64 text. The date is converted to
// UTC and written in ISO form with a trailing Z.
QByteArray TellwickIOMessage::toJson() const
{
    QJsonObject meta;
    for (auto it = metaData.cbegin(); it != metaData.cend(); ++it)
        meta.insert(it.key(), it.value());
    QJsonArray files;
    for (const Attachment &attachment : attachments)
        files.append(QJsonObject { { QStringLiteral("fileName"), attachment.fileName },
            { QStringLiteral("data"), QString::fromLatin1(attachment.contents.toBase64()) } });
    const QJsonObject object {
        { QStringLiteral("version"), 1 },
        { QStringLiteral("identifier"), identifier },
        { QStringLiteral("form"), formIdentifier },
        { QStringLiteral("product"), productName },
        { QStringLiteral("subject"), subject },
        { QStringLiteral("body"), body },
        { QStringLiteral("sender"), sender },
        { QStringLiteral("email"), email },
        { QStringLiteral("language"), language },
        { QStringLiteral("date"), date.toUTC().toString(Qt::ISODate) },
        { QStringLiteral("metaData"), meta },
        { QStringLiteral("attachments"), files },
    };
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

TellwickIO::TellwickIO() = default;

TellwickIO::~TellwickIO()
{
    // The window has no parent and m_window doesn't own it. Deleting it here, before the members
    // go, means it is gone before m_menu, which its attach button may still point to.
    delete m_window.data();
}

void TellwickIO::setMenu(std::unique_ptr<QMenu> menu)
{
    // The open window may still show the old menu until it is prepared again.
    if (m_window)
        m_window->attachButton()->setMenu(menu.get());
    // This destroys the previous menu, so it has to follow the switch of the button above.
    m_menu = std::move(menu);
}

TellwickIODelegate *TellwickIO::delegate() const
{
    // A cross-cast from QObject to the interface: null when no delegate is set, when it has been
    // destroyed, or when it doesn't implement the interface.
    return dynamic_cast<TellwickIODelegate *>(m_delegate.data());
}

QString TellwickIO::titleForSubjectType(const QString &type)
{
    if (type == TellwickIOSubjectQuestion)
        return KLLocalized(QStringLiteral("Question"));
    if (type == TellwickIOSubjectProblem)
        return KLLocalized(QStringLiteral("Problem"));
    if (type == TellwickIOSubjectFeatureRequest)
        return KLLocalized(QStringLiteral("Feature Request"));
    if (type == TellwickIOSubjectOther)
        return KLLocalized(QStringLiteral("Other"));
    // An unknown type is its own title, so a program can list subjects of its own, shown
    // untranslated.
    return type;
}

void TellwickIO::presentWindow(QObject *sender)
{
    // The delegate goes first, so that a title, subject rule or body it sets here is in place when
    // the window is prepared.
    if (TellwickIODelegate *target = delegate())
        target->tellwickWillPresentWindow(*this);
    if (!m_window) {
        m_window = new TellwickSupportWindow(*this);
        // Closing merely hides the window, which lets the next call reuse it.
        m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    // Centres the window over the sender's window. A sender inside the support window itself
    // leaves it where it is.
    if (auto *widget = qobject_cast<QWidget *>(sender); widget && widget->window() != m_window)
        m_window->move(widget->window()->geometry().center() - m_window->rect().center());
    m_window->prepare();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void TellwickIO::addAttachment(const TellwickIOAttachment &attachment)
{
    if (m_attachments.contains(attachment))
        return;
    m_attachments.append(attachment);
    emit attachmentsChanged();
}

void TellwickIO::removeAttachment(qsizetype index)
{
    if (index < 0 || index >= m_attachments.size())
        return;
    m_attachments.removeAt(index);
    emit attachmentsChanged();
}

QString TellwickIO::outboxPath() const
{
    return m_outboxPath.isEmpty() ? applicationSupportPath() + QStringLiteral("/Tellwick/Outbox") : m_outboxPath;
}

bool TellwickIO::sendMessage(
    const QString &subject, const QString &body, const QString &sender, const QString &email, Error *error)
{
    TellwickIOMessage message;
    message.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    message.formIdentifier = m_formIdentifier;
    message.productName = m_productName;
    message.subject = subject;
    message.body = body;
    message.sender = sender;
    message.email = email;
    // A locale name such as "de_AT" gives "de". If the supported list is "en", "fr", that isn't in
    // it and the first entry, "en", is used.
    const QString systemLanguage = QLocale::system().name().left(2);
    message.language = m_supportedLanguages.contains(systemLanguage) ? systemLanguage
        : m_supportedLanguages.isEmpty()                             ? QStringLiteral("en")
                                                                     : m_supportedLanguages.first();
    message.date = (m_clock ? *m_clock : Scheduler::main().clock()).now().toUTC();
    message.metaData = m_metaData.value_or(QMap<QString, QString>());
    // Every attachment is read before anything is written, so an unreadable one leaves both the
    // outbox and the attachment list as they were.
    for (const TellwickIOAttachment &attachment : m_attachments) {
        Error readError;
        const std::optional<QByteArray> contents = attachment.readContents(&readError);
        if (!contents) {
            if (error)
                *error = readError;
            return false;
        }
        message.attachments.append({ attachment.fileName(), *contents });
    }

    const QString folder = outboxPath();
    // The time runs from year down to second in UTC, so sorting by name sorts by age. The
    // identifier keeps two messages of the same second apart.
    const QString path = folder + QLatin1Char('/') + message.date.toString(QStringLiteral("yyyyMMdd-HHmmss"))
        + QLatin1Char('-') + message.identifier + QStringLiteral(".json");
    Error writeError;
    if (!QDir().mkpath(folder) || !writeFileAtomically(path, message.toJson(), &writeError)) {
        if (error) {
            *error = Error::make(
                ErrorDomain, OutboxUnwritable, KLLocalized(QStringLiteral("The message could not be saved.")));
            error->recoverySuggestion
                = KLFormat(KLLocalized(QStringLiteral("Nothing was sent. The folder %@ cannot be written.")), folder);
        }
        SystemLog::write(
            QStringLiteral("Tellwick: could not write the outbox %1: %2").arg(folder, writeError.description));
        return false;
    }
    // Cleared only once the message is on disk; after a failure the attachments are still there
    // for another try.
    m_attachments.clear();
    emit attachmentsChanged();
    if (TellwickIODelegate *target = delegate())
        target->tellwickDidSendMessage(*this, message);
    flushOutbox();
    return true;
}

QUrl TellwickIO::messagesURL() const
{
    static const QRegularExpression form(QStringLiteral("^[a-z0-9]{1,64}$"));
    if (m_apiHost.isEmpty() || !form.match(m_formIdentifier).hasMatch())
        return {};
    // Without a scheme, a bare host name would be parsed as a path and leave the URL's host empty.
    QUrl base(m_apiHost.contains(QStringLiteral("://")) ? m_apiHost : QStringLiteral("https://") + m_apiHost);
    const QString scheme = base.scheme().toLower();
    if (!base.isValid() || base.host().isEmpty()
        || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return {};
    // Replaces any path given with the host. The form "support" yields
    // /api/v1/forms/support/messages.
    base.setPath(QStringLiteral("/api/v1/forms/%1/messages").arg(m_formIdentifier));
    return base;
}

void TellwickIO::flushOutbox()
{
    const QUrl url = messagesURL();
    // While replies are outstanding their files are still in the folder, and a second pass would
    // post them again. A message stored meanwhile waits for a later flush.
    if (!url.isValid() || m_posting > 0)
        return;
    const QDir outbox(outboxPath());
    // QDir::System brings in FIFOs, devices and dangling links, which the loop below then clears
    // away.
    const QStringList files = outbox.entryList(
        { QStringLiteral("*.json") }, QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    if (files.isEmpty())
        return;
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    for (const QString &name : files) {
        Error error;
        const std::optional<QByteArray> body
            = readRegularFile(outbox.filePath(name), MaximumOutboxFileSize, &error, O_NOFOLLOW);
        if (!body) {
            // What is no message of ours (a link, a FIFO, a device, a huge file) goes, and
            // a link goes itself: what it names is neither read nor touched.
            SystemLog::write(QStringLiteral("Tellwick: outbox entry %1 removed: %2")
                                 .arg(name, error.code == ELOOP ? QStringLiteral("a symbolic link") : error.description));
            QFile::remove(outbox.filePath(name));
            continue;
        }
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // A redirect to another scheme, host or port fails the post, so the message isn't carried
        // there.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
        request.setTransferTimeout(PostTimeoutMilliseconds);
        QNetworkReply *reply = m_network->post(request, *body);
        ++m_posting;
        const QString path = outbox.filePath(name);
        connect(reply, &QNetworkReply::finished, this, [this, reply, path] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // With no HTTP response the status is 0. Anything but a 2xx answer keeps the file for
            // a later flush.
            if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300)
                QFile::remove(path);
            reply->deleteLater();
            // Emitted after the last reply, failed ones included: it means that nothing is in
            // transit, not that the outbox is empty.
            if (--m_posting == 0)
                emit outboxFlushed();
        });
    }
}
