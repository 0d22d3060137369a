/*
 * Builds the help window in two stages: the constructor sets only the title and size, and
 * windowDidLoad creates the text view and fills it from the bundle. Until then textView() answers
 * null unless one has been set.
 */
#include "app/windows/KLXHelpWindowController.h"

#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localized.h"
#include "platform/rtf/RtfReader.h"

#include <QTextBrowser>
#include <QVBoxLayout>

KLXHelpWindowController::KLXHelpWindowController(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("KLXHelpWindowController"));
    setWindowTitle(KLFormat(KLLocalized(QStringLiteral("%@ Help")), QStringLiteral("Keylooms")));
    resize(560, 640);
}

void KLXHelpWindowController::windowDidLoad()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_textView = new QTextBrowser(this);
    // Web links open in the system's browser instead of replacing the help text.
    m_textView->setOpenExternalLinks(true);
    m_textView->setFrameShape(QFrame::NoFrame);
    m_textView->document()->setDocumentMargin(16);
    layout->addWidget(m_textView);

    // A missing or unreadable help text leaves the window empty rather than failing.
    const QString path = Bundle::mainBundle().pathForResource(QStringLiteral("Help"), QStringLiteral("rtf"));
    if (!path.isEmpty())
        RtfReader::readFile(path, m_textView->document());
    // A new cursor stands at position 0, so the window opens at the top of the text.
    QTextCursor start(m_textView->document());
    m_textView->setTextCursor(start);
    m_textView->ensureCursorVisible();
    m_textView->setReadOnly(true);
}
