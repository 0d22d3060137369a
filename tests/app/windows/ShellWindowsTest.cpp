#include "app/windows/KLXHelpWindowController.h"
#include "app/windows/KLXPopUpButtonMenu.h"
#include "app/windows/KLXPreferencesViewController.h"
#include "app/windows/KLXPreferencesWindowController.h"
#include "app/windows/KLXVisualEffectView.h"
#include "app/windows/KLXWelcomeViewController.h"
#include "app/windows/KLXWelcomeWindowController.h"
#include "app/windows/KLXWhiteView.h"
#include "app/windows/KVAboutWindowController.h"
#include "app/windows/KVAboutWindowDelegate.h"

#include "ManualScheduler.h"
#include "Screenshot.h"
#include "frameworks/permora/Permora.h"
#include "frameworks/permora/PermoraPrivacySettingsWindow.h"
#include "frameworks/permora/PermoraRequestStatusCenter.h"
#include "platform/bundle/Bundle.h"
#include "platform/runtime/SharedService.h"
#include "platform/ui/WindowDragging.h"
#include "platform/workspace/Workspace.h"
#include "support/TemporaryHome.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A bundle of the test's own making: Info.plist with name and version, and the texts asked for.
class TestBundle
{
public:
    // Writes the whole bundle to disk first and makes the Bundle object from it last. Each entry
    // of texts becomes one RTF file, so leaving a name out gives a bundle that lacks that text.
    // With "Help" the file is Help.rtf, which the help test reads back as "The Help text." and a
    // newline.
    explicit TestBundle(const QStringList &texts)
    {
        // mkpath also creates Contents on the way, which the Info.plist opened next needs.
        QDir().mkpath(m_dir.filePath(QStringLiteral("Test.app/Contents/Resources")));
        QFile info(m_dir.filePath(QStringLiteral("Test.app/Contents/Info.plist")));
        info.open(QIODevice::WriteOnly);
        info.write(R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.example.Test</string><key>CFBundleName</key><string>Testlooms</string>
<key>CFBundleShortVersionString</key><string>2.1</string><key>CFBundleVersion</key><string>215</string>
<key>NSHumanReadableCopyright</key><string>Rights reserved.</string></dict></plist>)");
        // Closing flushes the buffer, so the property list is complete on disk before the Bundle
        // is built from it.
        info.close();
        for (const QString &text : texts) {
            QFile file(m_dir.filePath(QStringLiteral("Test.app/Contents/Resources/") + text + QStringLiteral(".rtf")));
            file.open(QIODevice::WriteOnly);
            // The closing \par is why the expected plain texts end in a newline; Own.rtf further
            // down has none and reads back without one.
            file.write("{\\rtf1 The " + text.toUtf8() + " text.\\par}");
        }
        m_guard.emplace(std::make_shared<Bundle>(m_dir.filePath(QStringLiteral("Test.app"))));
    }

private:
    // Declared before the guard on purpose: members are destroyed in reverse order, so the
    // override ends before the directory with its files is deleted.
    QTemporaryDir m_dir;
    // Optional because the override can only be made once the constructor body has written the
    // files.
    std::optional<ScopedOverride<Bundle>> m_guard;
};

// Declared ahead of the controller in the test, so the pointer given to setDelegate stays valid
// for the controller's whole life.
struct CountingDelegate : KVAboutWindowDelegate
{
    void noteLicenseAgreementDisplay() override { ++count; }
    int count = 0;
};

TEST(KVAboutWindowControllerTest, ShowsTheVersionLineAndTellsTheDelegateOnlyForTheLicencePane)
{
    TestBundle bundle({ QStringLiteral("Credits"), QStringLiteral("License"), QStringLiteral("Acknowledgments") });
    CountingDelegate delegate;
    KVAboutWindowController about;
    // Set before the first pane is shown, so a call made while showing the credits would be
    // counted and break the expected 0.
    about.setDelegate(&delegate);
    about.showCreditsWindow(nullptr);
    EXPECT_EQ(about.appName(), QStringLiteral("Testlooms"));
    EXPECT_EQ(about.versionLabel()->text(), QStringLiteral("Version 2.1 (Build 215)"));
    EXPECT_EQ(about.appCopyright(), QStringLiteral("Rights reserved."));
    EXPECT_EQ(about.activeView(), about.creditsView());
    // The button of the pane on display is disabled and the others stay usable; the same pattern
    // is checked again after the switch to the licence.
    EXPECT_FALSE(about.creditsButton()->isEnabled());
    EXPECT_TRUE(about.licenseAgreementButton()->isEnabled());
    EXPECT_EQ(delegate.count, 0);
    EXPECT_EQ(about.appCredits()->toPlainText(), QStringLiteral("The Credits text.\n"));

    QTest::mouseClick(about.licenseAgreementButton(), Qt::LeftButton);
    EXPECT_EQ(about.activeView(), about.licenseAgreementView());
    EXPECT_EQ(delegate.count, 1);
    EXPECT_FALSE(about.licenseAgreementButton()->isEnabled());
    EXPECT_EQ(about.licenseAgreementString()->toPlainText(), QStringLiteral("The License text.\n"));
    // The button of the pane on screen does nothing; becoming key again tells once more.
    QTest::mouseClick(about.licenseAgreementButton(), Qt::LeftButton);
    EXPECT_EQ(delegate.count, 1);
    QEvent activation(QEvent::ActivationChange);
    about.activateWindow();
    QApplication::sendEvent(&about, &activation);
    // The window system may refuse to activate the window, so the expected count follows the real
    // state: 2 when the window is active, 1 when it is not.
    EXPECT_EQ(delegate.count, about.isActiveWindow() ? 2 : 1);

    about.showAcknowledgmentsWindow(nullptr);
    EXPECT_EQ(about.activeView(), about.acknowledgmentsView());
    // Three panes have been involved by now, yet the placeholder's layout holds one item: a new
    // pane replaces the former one instead of joining it.
    EXPECT_EQ(about.placeHolderView()->layout()->count(), 1);
}

// The bundle has no License.rtf, so asking for the licence pane must neither show it nor leave its
// button behind. The bundle does have an Acknowledgments.rtf, which proves that the caller's URL
// takes precedence over an existing file and is not just a fallback.
TEST(KVAboutWindowControllerTest, AMissingLicenceRemovesItsButtonAndACallersUrlWins)
{
    TestBundle bundle({ QStringLiteral("Credits"), QStringLiteral("Acknowledgments") });
    QTemporaryDir other;
    QFile own(other.filePath(QStringLiteral("Own.rtf")));
    own.open(QIODevice::WriteOnly);
    own.write("{\\rtf1 Our own thanks.}");
    own.close();

    KVAboutWindowController about;
    // Given before the first pane is shown; the text is read back only after that.
    about.setAcknowledgmentsURL(QUrl::fromLocalFile(own.fileName()));
    about.showLicenseAgreementWindow(nullptr);
    EXPECT_EQ(about.licenseAgreementButton(), nullptr);
    EXPECT_NE(about.activeView(), about.licenseAgreementView());
    EXPECT_EQ(about.acknowledgmentsString()->toPlainText(), QStringLiteral("Our own thanks."));
}

TEST(KVAboutWindowControllerTest, TheShownPaneButtonIsCheckedAndDrawnInEnabledColours)
{
    TestBundle bundle({ QStringLiteral("Credits"), QStringLiteral("License"), QStringLiteral("Acknowledgments") });
    KVAboutWindowController about;
    about.showCreditsWindow(nullptr);
    QTest::mouseClick(about.acknowledgmentsButton(), Qt::LeftButton);
    // Compares each button with the one clicked, so exactly one may be checked; the credits
    // button, checked earlier, has to lose its mark.
    for (QPushButton *button : { about.creditsButton(), about.licenseAgreementButton(), about.acknowledgmentsButton() })
        EXPECT_EQ(button->isChecked(), button == about.acknowledgmentsButton()) << button->text().toStdString();
    const QPalette palette = about.acknowledgmentsButton()->palette();
    EXPECT_FALSE(about.acknowledgmentsButton()->isEnabled());
    // The button is disabled while its pane is shown, so Qt paints it with the Disabled colours.
    // Making them equal to the Active ones keeps its label from looking greyed.
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::ButtonText), palette.color(QPalette::Active, QPalette::ButtonText));
    QDir().mkpath(QStringLiteral(KL_SCREENSHOTS_DIR));
    about.grab().save(QStringLiteral(KL_SCREENSHOTS_DIR "/about-window.png"));
}

TEST(KLXWelcomeViewControllerTest, ButtonsFollowTheStatusATenthOfASecondAfterAnActivation)
{
    TemporaryHome home;
    ManualScheduler scheduler;
    ScopedOverride<PermoraRequestStatusCenter> center(PermoraRequestStatusCenter::makeDefaultService());
    ScopedOverride<Workspace> workspace(std::make_shared<Workspace>());
    // As the checks after showWindow establish, status 2 gives a disabled button reading
    // "Permission Granted" and status 1 an enabled one reading "Grant Permission".
    center->setStatusOverride(PermoraPrivacyFullDiskAccess, 2);
    center->setStatusOverride(PermoraPrivacyAssistive, 1);
    KLXWelcomeWindowController window(&scheduler);
    window.showWindow(nullptr);
    KLXWelcomeViewController *view = window.welcomeViewController();
    EXPECT_EQ(view->fdaButton()->text(), QStringLiteral("Permission Granted"));
    EXPECT_FALSE(view->fdaButton()->isEnabled());
    EXPECT_EQ(view->accessibilityButton()->text(), QStringLiteral("Grant Permission"));
    EXPECT_TRUE(view->accessibilityButton()->isEnabled());

    center->setStatusOverride(PermoraPrivacyAssistive, 2);
    RunningApplication other;
    other.processIdentifier = 42;
    other.bundleIdentifier = QStringLiteral("com.example.Other");
    other.localizedName = QStringLiteral("Other");
    workspace->noteApplicationActivated(other);
    // Stops 40 ms short of the delay, so the refresh is still waiting when the second activation
    // arrives.
    scheduler.advance(std::chrono::milliseconds(60));
    workspace->noteApplicationActivated(other); // pushes the refresh back
    // The second activation came at 60 ms, so the refresh is due at 160. This step reaches 159,
    // where the old text must stand, and the next millisecond brings the new one. Had the delay
    // not restarted, the refresh would have run at 100.
    scheduler.advance(std::chrono::milliseconds(99));
    EXPECT_EQ(view->accessibilityButton()->text(), QStringLiteral("Grant Permission"));
    scheduler.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(view->accessibilityButton()->text(), QStringLiteral("Permission Granted"));
    EXPECT_FALSE(view->accessibilityButton()->isEnabled());

    // An unknown status leaves a button as it is; a hidden window no longer listens.
    center->setStatusOverride(PermoraPrivacyFullDiskAccess, 7);
    view->updateAuthorizationButtons();
    EXPECT_EQ(view->fdaButton()->text(), QStringLiteral("Permission Granted"));
    scheduler.advance(KLXWelcomeViewController::RefreshDelay); // the refresh the change asked for
    EXPECT_EQ(view->fdaButton()->text(), QStringLiteral("Permission Granted"));
    window.hide();
    workspace->noteApplicationActivated(other);
    // The earlier refresh has already run, so a pending entry here could only come from the
    // activation sent after hiding.
    EXPECT_EQ(scheduler.pendingCount(), 0);
}

TEST(KLXWelcomeViewControllerTest, AGrantInThePrivacySettingsWindowRefreshesTheButtonsATenthOfASecondLater)
{
    // Coming back from a window of this same process is no activation: the status
    // centre's change is what tells the welcome window.
    TemporaryHome home;
    ManualScheduler scheduler;
    ScopedOverride<PermoraRequestStatusCenter> center(PermoraRequestStatusCenter::makeDefaultService());
    ScopedOverride<Workspace> workspace(std::make_shared<Workspace>());
    // The probe answers true for each identifier, yet the button first reads "Grant Permission":
    // the recorded denial outweighs the probe until the switch is clicked.
    center->setProbe([](const QString &) { return true; });
    ASSERT_TRUE(center->setUserDecision(PermoraPrivacyAssistive, PermoraRequestStatusCenter::Decision::Denied));
    KLXWelcomeWindowController window(&scheduler);
    window.showWindow(nullptr);
    KLXWelcomeViewController *view = window.welcomeViewController();
    ASSERT_EQ(view->accessibilityButton()->text(), QStringLiteral("Grant Permission"));

    PermoraPrivacySettingsWindow settings;
    settings.showPanel(PermoraPrivacyAssistive, false);
    QCheckBox *toggle = settings.switchForIdentifier(PermoraPrivacyAssistive);
    ASSERT_NE(toggle, nullptr);
    ASSERT_FALSE(toggle->isChecked());
    // A check box reacts only to clicks on its indicator or label, and the layout may stretch the
    // widget wider than both. A point near the left edge at half height hits the indicator, where
    // the default centre point could miss.
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(4, toggle->height() / 2));
    settings.close();
    scheduler.advance(std::chrono::milliseconds(99));
    EXPECT_EQ(view->accessibilityButton()->text(), QStringLiteral("Grant Permission"));
    scheduler.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(view->accessibilityButton()->text(), QStringLiteral("Permission Granted"));
    EXPECT_FALSE(view->accessibilityButton()->isEnabled());

    // Hidden, the window no longer follows the centre either.
    window.hide();
    center->invalidate();
    EXPECT_EQ(scheduler.pendingCount(), 0);
}

// Follows the permission view through show, hide and show again. The view controller must be the
// same object both times, while the pointer to the shared kit is held only between show and hide.
TEST(KLXPreferencesViewControllerTest, PermissionViewIsMadeOnceAndThePermoraKeptWhileOnScreen)
{
    TemporaryHome home;
    KLXPreferencesWindowController window;
    window.showWindow(nullptr);
    KLXPreferencesViewController *view = window.preferencesViewController();
    PermoraViewController *permissions = view->permoraViewController();
    ASSERT_NE(permissions, nullptr);
    EXPECT_TRUE(permissions->isVisible());
    EXPECT_EQ(permissions->requestedPrivacyCategoryIdentifiers(),
        (QStringList { PermoraPrivacyFullDiskAccess, PermoraPrivacyAssistive }));
    EXPECT_EQ(view->permora(), Permora::sharedKit());
    EXPECT_TRUE(Permora::sharedKit()->stopOnActivateOfHostApplication());
    saveScreenshot(&window, QStringLiteral("preferences-window.png"));
    window.hide();
    EXPECT_EQ(view->permora(), nullptr);
    window.showWindow(nullptr);
    EXPECT_EQ(view->permoraViewController(), permissions);

    int changes = 0;
    QObject::connect(view, &KLXPreferencesViewController::permoraBusyChanged, view, [&] { ++changes; });
    KLXPreferencesViewController::showAccessibilityInstructions();
    // Does not demand that an overlay appears, only that the view's flag agrees with the shared
    // kit.
    EXPECT_EQ(view->permoraBusy(), Permora::sharedKit()->isOverlayShown());
    Permora::sharedKit()->stopGuidance();
    EXPECT_FALSE(view->permoraBusy());
    // The flag starts and ends false, so its changes come in pairs: 0 if no overlay came up, 2 if
    // one did and was stopped.
    EXPECT_EQ(changes % 2, 0);
}

TEST(KLXHelpWindowControllerTest, OpensAtTheTopReadOnlyAndEmptyWithoutAText)
{
    {
        // The enclosing block ends this bundle's override before the empty bundle below is
        // installed.
        TestBundle bundle({ QStringLiteral("Help") });
        KLXHelpWindowController help;
        help.showWindow(nullptr);
        EXPECT_EQ(help.textView()->toPlainText(), QStringLiteral("The Help text.\n"));
        EXPECT_TRUE(help.textView()->isReadOnly());
        // Position 0 without a selection means that loading the text left the cursor at the start,
        // so the window opens at the top.
        EXPECT_EQ(help.textView()->textCursor().position(), 0);
        EXPECT_FALSE(help.textView()->textCursor().hasSelection());
    }
    TestBundle bundle({});
    KLXHelpWindowController help;
    help.showWindow(nullptr);
    EXPECT_TRUE(help.textView()->toPlainText().isEmpty());
    EXPECT_TRUE(help.textView()->isReadOnly());
}

// A template, so that both background views go through the same sequence: a press with dragging
// disallowed, then one with it allowed.
template <typename View> void checkBackgroundDrag()
{
    QWidget window;
    auto *view = new View(&window);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(view);
    window.resize(200, 120);
    window.show();

    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(view->movingWindow()); // not movable: the press goes to the base class
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(10, 10));

    setMovableByWindowBackground(&window, true);
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(view->movingWindow());
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(10, 10));
    // The release has to end the move, or the view would go on treating the window as being
    // dragged.
    EXPECT_FALSE(view->movingWindow());
}

TEST(BackgroundViewsTest, MoveTheWindowOnlyWhereTheWindowAllowsIt)
{
    checkBackgroundDrag<KLXWhiteView>();
    checkBackgroundDrag<KLXVisualEffectView>();
    EXPECT_TRUE(KLXVisualEffectView().mouseDownCanMoveWindow());
}

// The separator marker is matched exactly: other letter case, a second space or a leading space
// makes an ordinary item that keeps its title.
TEST(KLXPopUpButtonMenuTest, TheMarkerTitleBecomesASeparator)
{
    KLXPopUpButtonMenu menu;
    const struct
    {
        const char *title;
        bool separator;
    } cases[] = { { "First", false }, { "%:/ SEPARATOR", true }, { "%:/ separator", false }, { "%:/  SEPARATOR", false },
        { " %:/ SEPARATOR", false } };
    for (const auto &c : cases) {
        // Index 99 lies beyond the end of the menu in each pass, and the item is still added.
        // These five and "Front", inserted at 0, make the 6 actions counted at the end.
        QAction *item = menu.insertItemWithTitle(QString::fromUtf8(c.title), QStringLiteral("pick:"), QKeySequence(), 99);
        EXPECT_EQ(item->isSeparator(), c.separator) << c.title;
        EXPECT_EQ(item->text().isEmpty(), c.separator) << c.title;
    }
    QAction *front = menu.insertItemWithTitle(QStringLiteral("Front"), QString(), QKeySequence(), 0);
    EXPECT_EQ(menu.actions().first(), front);
    EXPECT_EQ(menu.actions().size(), 6);
}

} // namespace
