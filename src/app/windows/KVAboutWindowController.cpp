/*
 * Builds the About window at its first load and shows one of three text panes at a time in a
 * shared placeholder. Values set by the caller before loading win over those of the bundle. The
 * show methods choose a pane through selectPane(), which sets the buttons and hands the view to
 * showView() for the swap. A licence or acknowledgments button that was deleted marks its pane as
 * unavailable. The delegate hears of the licence text from two places, the pane swap and the
 * window's activation.
 */
#include "app/windows/KVAboutWindowController.h"

#include "app/windows/KVAboutWindowDelegate.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localized.h"
#include "platform/rtf/RtfReader.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

// A pane: the text background colour of the current palette in a gray frame. The window
// keeps its margin below the pane, so the frame is closed on all four sides.
class AboutPane : public QWidget
{
public:
    explicit AboutPane(QWidget *parent)
        : QWidget(parent)
    {
        auto *layout = new QVBoxLayout(this);
        // One pixel on each side stays free for the frame that paintEvent() draws; without it the
        // text view would cover the line.
        layout->setContentsMargins(1, 1, 1, 1);
        textView = new QTextBrowser(this);
        textView->setFrameShape(QFrame::NoFrame);
        textView->setOpenExternalLinks(true);
        // Neither the browser nor its viewport fills itself, so the background painted by the pane
        // shows through.
        textView->viewport()->setAutoFillBackground(false);
        textView->setAutoFillBackground(false);
        layout->addWidget(textView);
    }

    QTextBrowser *textView;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Base));
        painter.setPen(QColor(Qt::gray));
        // An outline drawn with a one-pixel pen reaches one pixel past the rectangle's width and
        // height. For a pane of 100 by 50 the adjusted size is 99 by 49, which puts the right and
        // bottom lines on column 99 and row 49, the last visible ones.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

// The pane button on screen is disabled, so that clicking it again does nothing; it is
// drawn as the checked button of the three, in the colours of an enabled one, so that it
// reads as the selected pane rather than as an unavailable one.
void paintSelectedLikeEnabled(QPushButton *button)
{
    // Copies the active colours into the disabled group. The copy is a snapshot, so changeEvent()
    // has to make it again when the palette or style changes.
    QPalette palette = button->palette();
    for (QPalette::ColorRole role : { QPalette::Button, QPalette::ButtonText, QPalette::Window, QPalette::WindowText,
             QPalette::Light, QPalette::Midlight, QPalette::Mid, QPalette::Dark, QPalette::Shadow })
        palette.setColor(QPalette::Disabled, role, palette.color(QPalette::Active, role));
    button->setPalette(palette);
}

// Yields an empty string when the bundle has no text for the key.
QString infoString(const QString &key)
{
    return Bundle::mainBundle().objectForInfoDictionaryKey(key).asString().value_or(QString());
}

// An empty URL stands for a missing file: the URL setters then remove the button, and readText()
// reads nothing.
QUrl bundleResource(const QString &name)
{
    const QString path = Bundle::mainBundle().pathForResource(name, QStringLiteral("rtf"));
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

} // namespace

KVAboutWindowController::KVAboutWindowController(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(nibName());
}

KVAboutWindowController::~KVAboutWindowController() = default;

// Runs once, before the window is first shown. The order matters: the widgets come first, then the
// texts, because the URL setters write into the text views and may delete buttons, and the first
// pane is chosen last.
void KVAboutWindowController::windowDidLoad()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(6);

    const QIcon icon = QApplication::windowIcon();
    if (!icon.isNull()) {
        auto *iconLabel = new QLabel(this);
        iconLabel->setPixmap(icon.pixmap(64, 64));
        iconLabel->setAlignment(Qt::AlignHCenter);
        layout->addWidget(iconLabel);
    }
    m_nameLabel = new QLabel(this);
    QFont nameFont = m_nameLabel->font();
    nameFont.setBold(true);
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.6);
    m_nameLabel->setFont(nameFont);
    m_versionLabel = new QLabel(this);
    m_versionLabel->setObjectName(QStringLiteral("versionLabel"));
    m_versionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_copyrightLabel = new QLabel(this);
    QFont small = m_copyrightLabel->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_copyrightLabel->setFont(small);
    for (QLabel *label : { m_nameLabel, m_versionLabel, m_copyrightLabel }) {
        label->setAlignment(Qt::AlignHCenter);
        layout->addWidget(label);
    }
    layout->addSpacing(10);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    buttons->addStretch(1);
    m_creditsButton = new QPushButton(this);
    m_licenseAgreementButton = new QPushButton(this);
    m_acknowledgmentsButton = new QPushButton(this);
    // The buttons are held in QPointers, hence data() to get a list of plain pointers.
    for (QPushButton *button : { m_creditsButton.data(), m_licenseAgreementButton.data(), m_acknowledgmentsButton.data() }) {
        button->setCheckable(true);
        paintSelectedLikeEnabled(button);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // An empty frame for the pane on screen; its stretch of 1 gives it the extra height when the
    // window grows.
    m_placeHolderView = new QWidget(this);
    m_placeHolderView->setObjectName(QStringLiteral("placeHolderView"));
    m_placeHolderView->setMinimumSize(440, 240);
    auto *placeholderLayout = new QVBoxLayout(m_placeHolderView);
    placeholderLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_placeHolderView, 1);

    // Each pane starts as a child of the window outside any layout, and showView() moves it into
    // the placeholder when it is chosen. It is hidden explicitly, as otherwise showing the window
    // would show all three panes at once. The pane's browser is returned through the parameter.
    auto makePane = [this](QTextBrowser **textView) {
        auto *pane = new AboutPane(this);
        pane->hide();
        *textView = pane->textView;
        return pane;
    };
    m_creditsView = makePane(&m_creditsTextView);
    m_licenseAgreementView = makePane(&m_licenseAgreementTextView);
    m_acknowledgmentsView = makePane(&m_acknowledgmentsTextView);

    connect(m_creditsButton, &QPushButton::clicked, this, [this] { showCredits(m_creditsButton); });
    connect(m_licenseAgreementButton, &QPushButton::clicked, this, [this] { showLicenseAgreement(m_licenseAgreementButton); });
    connect(m_acknowledgmentsButton, &QPushButton::clicked, this, [this] { showAcknowledgments(m_acknowledgmentsButton); });

    // The bundle fills in only what the caller left empty. For a short version 2.1 and a bundle
    // version 345, the untranslated format gives "Version 2.1 (Build 345)".
    if (m_appName.isEmpty())
        m_appName = infoString(QStringLiteral("CFBundleName"));
    if (m_appVersion.isEmpty()) {
        m_appVersion = KLFormat(KLLocalized(QStringLiteral("Version %@ (Build %@)")),
            infoString(QStringLiteral("CFBundleShortVersionString")), infoString(QStringLiteral("CFBundleVersion")));
    }
    if (m_appCopyright.isEmpty())
        m_appCopyright = infoString(QStringLiteral("NSHumanReadableCopyright"));
    refreshLabels();
    // The titles are set while all three buttons still exist; the URL setters below may delete two
    // of them.
    m_creditsButton->setText(KLLocalized(QStringLiteral("Credits")));
    m_licenseAgreementButton->setText(KLLocalized(QStringLiteral("License Agreement")));
    m_acknowledgmentsButton->setText(KLLocalized(QStringLiteral("Acknowledgments")));

    // Without a URL of the caller's, the bundle's file; without that, no pane.
    setLicenseAgreementURL(m_licenseAgreementURL.isEmpty() ? bundleResource(QStringLiteral("License")) : m_licenseAgreementURL);
    setAcknowledgmentsURL(m_acknowledgmentsURL.isEmpty() ? bundleResource(QStringLiteral("Acknowledgments")) : m_acknowledgmentsURL);
    // Without a credits file this stays null and the pane is empty, but its button remains.
    if (!m_appCredits)
        m_appCredits = readText(bundleResource(QStringLiteral("Credits")), nullptr);
    if (m_appCredits)
        m_creditsTextView->setDocument(m_appCredits);

    for (QTextBrowser *view : { m_creditsTextView, m_licenseAgreementTextView, m_acknowledgmentsTextView })
        view->setReadOnly(true);
    setWindowTitle(KLFormat(KLLocalized(QStringLiteral("About %@")), m_appName));
    resize(500, 520);
    // The window is not visible yet, so this first choice of a pane cannot notify the delegate.
    showCredits(this);
}

// Reads a local RTF file into the given document, or into a new one owned by the window when there
// is none. For any other URL, an empty one included, it returns the document it was given, which
// may be null. Reusing the document keeps a text view that already shows it attached.
QTextDocument *KVAboutWindowController::readText(const QUrl &url, QTextDocument *into)
{
    if (!url.isLocalFile())
        return into;
    if (!into)
        into = new QTextDocument(this);
    into->setDocumentMargin(12);
    // Colours of the file are dropped, so the text follows the palette.
    RtfReader::readFile(url.toLocalFile(), into);
    return into;
}

// Does nothing before the window loads: the name label stands for all three, which are made
// together. The values wait in their members until windowDidLoad() calls this.
void KVAboutWindowController::refreshLabels()
{
    if (!m_nameLabel)
        return;
    m_nameLabel->setText(m_appName);
    m_versionLabel->setText(m_appVersion);
    m_copyrightLabel->setText(m_appCopyright);
}

void KVAboutWindowController::setAppName(const QString &name)
{
    m_appName = name;
    refreshLabels();
}

void KVAboutWindowController::setAppVersion(const QString &version)
{
    // This is the whole line as displayed, not a bare number; it takes the place of the text
    // composed in windowDidLoad().
    m_appVersion = version;
    refreshLabels();
}

void KVAboutWindowController::setAppCopyright(const QString &copyright)
{
    m_appCopyright = copyright;
    refreshLabels();
}

// Works before and after loading. Before it, a file is read into the document but there is no view
// to attach it to; windowDidLoad() calls this again with the stored URL and attaches it. An empty
// URL before loading leaves the choice to the bundle, while after loading it removes the button,
// which a later URL does not bring back.
void KVAboutWindowController::setLicenseAgreementURL(const QUrl &url)
{
    m_licenseAgreementURL = url;
    if (!url.isEmpty()) {
        m_licenseAgreementString = readText(url, m_licenseAgreementString);
        if (m_licenseAgreementTextView && m_licenseAgreementString)
            m_licenseAgreementTextView->setDocument(m_licenseAgreementString);
    } else if (m_licenseAgreementButton) {
        // Deleting the button also clears its QPointer, which is what showLicenseAgreement() and
        // selectPane() test.
        delete m_licenseAgreementButton.data();
    }
}

// Follows the same course as setLicenseAgreementURL(), with its own document, view and button.
void KVAboutWindowController::setAcknowledgmentsURL(const QUrl &url)
{
    m_acknowledgmentsURL = url;
    if (!url.isEmpty()) {
        m_acknowledgmentsString = readText(url, m_acknowledgmentsString);
        if (m_acknowledgmentsTextView && m_acknowledgmentsString)
            m_acknowledgmentsTextView->setDocument(m_acknowledgmentsString);
    } else if (m_acknowledgmentsButton) {
        delete m_acknowledgmentsButton.data();
    }
}

// The window comes first because loading it makes the panes. Choosing the credits afterwards
// matters when the window is reopened with another pane still active.
void KVAboutWindowController::showCreditsWindow(QObject *sender)
{
    showWindow(sender);
    showCredits(sender);
}

void KVAboutWindowController::showLicenseAgreementWindow(QObject *sender)
{
    // The window must be visible before the pane is chosen, since noteLicenseAgreementDisplay()
    // ignores a hidden window. If the button was removed, the window still opens and keeps the
    // pane it had.
    showWindow(sender);
    showLicenseAgreement(sender);
}

void KVAboutWindowController::showAcknowledgmentsWindow(QObject *sender)
{
    showWindow(sender);
    showAcknowledgments(sender);
}

// Sets all the remaining buttons on each call, because a click has already toggled the checked
// state of a checkable button. With the licence chosen, its button ends up disabled and checked,
// the other two enabled and unchecked. Setting the state from code emits no clicked signal, so
// this does not call itself again.
void KVAboutWindowController::selectPane(QWidget *view, QPushButton *button)
{
    // The button of the pane on screen is the disabled one, shown checked.
    for (QPushButton *each : { m_creditsButton.data(), m_licenseAgreementButton.data(), m_acknowledgmentsButton.data() }) {
        if (each) {
            each->setEnabled(each != button);
            each->setChecked(each == button);
        }
    }
    showView(view);
}

// Needs no test of the button: before loading the view is null, and showView() ignores that.
void KVAboutWindowController::showCredits(QObject *)
{
    selectPane(m_creditsView, m_creditsButton);
}

// A pane whose text is missing (its button removed) is never shown, not even empty.
void KVAboutWindowController::showLicenseAgreement(QObject *)
{
    if (m_licenseAgreementButton)
        selectPane(m_licenseAgreementView, m_licenseAgreementButton);
}

void KVAboutWindowController::showAcknowledgments(QObject *)
{
    if (m_acknowledgmentsButton)
        selectPane(m_acknowledgmentsView, m_acknowledgmentsButton);
}

void KVAboutWindowController::showView(QWidget *view)
{
    // Choosing the active pane again does nothing, so it does not notify the delegate a second
    // time either.
    if (!view || view == m_activeView)
        return;
    if (m_activeView) {
        // Removing a widget from a layout neither hides it nor changes its parent, so without
        // hide() the old pane would stay visible in the placeholder.
        m_activeView->hide();
        if (m_placeHolderView)
            m_placeHolderView->layout()->removeWidget(m_activeView);
    }
    updateBackgroundColor(view);
    if (m_placeHolderView)
        m_placeHolderView->layout()->addWidget(view);
    // Needed because each pane was hidden explicitly, when it was made or when it was last
    // replaced.
    view->show();
    // Must be set before the call below, which compares the active view with the licence pane.
    m_activeView = view;
    noteLicenseAgreementDisplay();
}

void KVAboutWindowController::updateBackgroundColor(QWidget *view)
{
    // Panes paint the current palette's text background, so a repaint follows the palette.
    if (view)
        view->update();
}

void KVAboutWindowController::noteLicenseAgreementDisplay()
{
    // Seen means its text was on screen: an empty pane (no licence file) records nothing.
    const bool hasText = m_licenseAgreementString && !m_licenseAgreementString->isEmpty();
    // All conditions must hold, so a pane chosen while the window is still loading or hidden does
    // not count. The delegate is optional, and it may be told many times: at each swap to the
    // licence pane and at each activation with that pane active.
    if (isWindowLoaded() && isVisible() && m_activeView && m_activeView == m_licenseAgreementView && hasText
        && m_delegate)
        m_delegate->noteLicenseAgreementDisplay();
}

// Can run before the window has loaded; the buttons and the active view are then null, and each
// use below allows for that.
void KVAboutWindowController::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::ApplicationPaletteChange:
    case QEvent::StyleChange:
        for (QPushButton *each : { m_creditsButton.data(), m_licenseAgreementButton.data(), m_acknowledgmentsButton.data() }) {
            if (each) {
                // Clearing the button's own palette first lets it take up the new inherited
                // colours; otherwise the snapshot would be made from a palette that still holds
                // old entries.
                each->setPalette(QPalette());
                paintSelectedLikeEnabled(each);
            }
        }
        updateBackgroundColor(m_activeView);
        break;
    case QEvent::ActivationChange:
        // The event comes both when the window gains and when it loses activation; only the gain
        // counts. This catches a licence pane that was already active when the window came
        // forward, where showView() would return early.
        if (isActiveWindow())
            noteLicenseAgreementDisplay();
        break;
    default:
        break;
    }
}
