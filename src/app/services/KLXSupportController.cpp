/*
 * Connects the application to the shared support object and to the system log. Opening the window
 * goes through sharedTellwick(), which sets every option again and installs a new attachments
 * menu; the menu's actions then come back to the attach methods by way of the responder chain.
 * Collecting the log runs an external command asynchronously and reports through a completion,
 * with a fixed text when there is nothing usable.
 */
#include "KLXSupportController.h"

#include "frameworks/tellwick/TellwickIO.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localized.h"
#include "platform/prefs/UserDefaults.h"
#include "platform/runtime/Dispatch.h"
#include "platform/ui/ResponderChain.h"
#include "platform/workspace/Workspace.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QStringDecoder>

KLXSupportController::KLXSupportController(KLXServiceSettings settings, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
{ }

TellwickIO &KLXSupportController::sharedTellwick()
{
    TellwickIO &tellwick = TellwickIO::sharedTellwick();
    tellwick.setAPIHost(m_settings.supportHost);
    tellwick.setFormIdentifier(m_settings.formIdentifier);
    tellwick.setProductName(QStringLiteral("Keylooms"));
    tellwick.setPrivacyPolicyURL(m_settings.makerURL(QStringLiteral("/privacy/")));
    tellwick.setSubjectTypes({ TellwickIO::TellwickIOSubjectQuestion, TellwickIO::TellwickIOSubjectProblem,
        TellwickIO::TellwickIOSubjectFeatureRequest, TellwickIO::TellwickIOSubjectOther });
    tellwick.setSupportedLanguages(
        { QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("lu") });

    // No target: the items' actions travel the responder chain to the application delegate.
    auto menu = std::make_unique<QMenu>(QString());
    // The menu owns the actions it creates. The action name is both the object name and what the
    // responder chain is bound to, so it has to match the name the handler is known by.
    const auto addItem = [&menu](const QString &title, const QString &action) {
        QAction *item = menu->addAction(KLLocalized(title));
        item->setObjectName(action);
        item->setShortcut(QKeySequence());
        ResponderChain::bindAction(item, action);
    };
    addItem(QStringLiteral("Preferences"), QStringLiteral("attachPreferences:"));
    addItem(QStringLiteral("Console Log"), QStringLiteral("attachConsoleLog:"));
    // Validated while this function still owns the menu; the move below leaves the local pointer
    // empty.
    ResponderChain::validateBeforeShowing(menu.get());
    tellwick.setMenu(std::move(menu));
    return tellwick;
}

void KLXSupportController::openSupportAndFeedbackWindow(QObject *argument)
{
    sharedTellwick().presentWindow(argument);
}

void KLXSupportController::showURL(QObject *sender)
{
    if (!sender)
        return;
    QString text;
    // Valid action data wins over the property, even if its text turns out empty.
    if (auto *action = qobject_cast<QAction *>(sender); action && action->data().isValid())
        text = action->data().toString();
    else
        text = sender->property("representedObject").toString();
    const QUrl url(text, QUrl::StrictMode);
    // Text without a scheme, such as "example.org/help", is dropped silently, as is anything
    // strict parsing rejects.
    if (text.isEmpty() || !url.isValid() || url.scheme().isEmpty())
        return;
    Workspace::sharedWorkspace()->openURL(url);
}

void KLXSupportController::attachPreferences(QObject *)
{
    // Takes the shared object directly: the configuring sharedTellwick() would replace the menu
    // whose item may be running this action.
    TellwickIO::sharedTellwick().addAttachment(
        TellwickIOAttachment::attachmentWithPreferencesForIdentifier(Bundle::mainBundle().bundleIdentifier()));
}

void KLXSupportController::attachConsoleLog(QObject *)
{
    TellwickIO::sharedTellwick().addAttachment(TellwickIOAttachment::attachmentWithApplicationLog());
}

QString KLXSupportController::crashReporterLogMessage() const
{
    return UserDefaults::standardUserDefaults().stringForKey(CrashReporterLogMessageKey).value_or(QString());
}

void KLXSupportController::setCrashReporterLogMessage(const QString &message)
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // Null and empty differ here: an empty but non-null string is stored. The getter answers a
    // null string when nothing is stored, so passing that back removes the key.
    if (message.isNull())
        defaults.removeObjectForKey(CrashReporterLogMessageKey);
    else
        defaults.setString(message, CrashReporterLogMessageKey);
}

QString KLXSupportController::processName()
{
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return executable.isEmpty() ? QCoreApplication::applicationName() : executable;
}

QStringList KLXSupportController::logArguments(const QString &processName)
{
    // The name is quoted inside the predicate, so its quotes and backslashes are escaped.
    QString escaped = processName;
    // Backslashes go first. In the other order, the backslash added before a quote would itself be
    // doubled and the quote would end the string early.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return { QStringLiteral("show"), QStringLiteral("--predicate"), QStringLiteral("sender == \"%1\"").arg(escaped),
        QStringLiteral("--info"), QStringLiteral("--debug"), QStringLiteral("--last"), QStringLiteral("24h") };
}

void KLXSupportController::gatherLogContent(std::function<void(const QString &)> completion)
{
    const QString name = processName();
    const QString command = m_settings.logCommandPath;
    // Without a command file the completion still gets an answer, queued so that it does not run
    // inside this call.
    if (command.isEmpty() || !QFileInfo(command).isFile()) {
        dispatchMain([completion] { completion(NoEntries); });
        return;
    }
    // QProcess reads both pipes while the command runs, so a large log never blocks it.
    auto *process = new QProcess(this);
    process->setProgram(command);
    process->setArguments(logArguments(name));
    // The copies of finish held by the two connections share this flag, so whichever signal comes
    // first delivers the only answer.
    auto done = std::make_shared<bool>(false);
    const auto finish = [process, completion, done](const QString &text) {
        if (std::exchange(*done, true))
            return;
        // Deferred, because this runs inside a signal of the same process object.
        process->deleteLater();
        completion(text);
    };
    connect(process, &QProcess::finished, this, [process, finish](int exitCode, QProcess::ExitStatus status) {
        // When the command fails, its error output becomes the text, so the reader sees why there
        // is no log.
        const bool succeeded = status == QProcess::NormalExit && exitCode == 0;
        const QByteArray bytes = succeeded ? process->readAllStandardOutput() : process->readAllStandardError();
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The decoder converts only on assignment to a QString, so hasError() has to be read after
        // this line. Output that is not valid UTF-8 is replaced by the fixed text.
        const QString text = decoder(bytes);
        finish(text.isEmpty() || decoder.hasError() ? NoEntries : text);
    });
    connect(process, &QProcess::errorOccurred, this, [finish](QProcess::ProcessError error) {
        // Only a failed start is answered here, since finished() does not follow it. After a crash
        // finished() does arrive, and the handler above answers.
        if (error == QProcess::FailedToStart)
            finish(NoEntries);
    });
    // Started after both connections are made, so an early failure is not missed.
    process->start();
}
