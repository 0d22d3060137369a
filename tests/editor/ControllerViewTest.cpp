#include "EditorEnvironment.h"

#include "editor/KLXShortcutsViewController.h"
#include "support/ui/Screenshot.h"

#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QTableView>

#include <gtest/gtest.h>

namespace {
} // namespace

// The real widget in a window: the placeholder text for no and for several selected
// applications, the table for one.
TEST(ControllerViewTest, DetailPaneShowsTheTableOrThePlaceholderText)
{
    EditorEnvironment environment;
    environment.addRunningApplication(QStringLiteral("com.example.Editor"), 4101, QStringLiteral("Editor"));
    environment.addRunningApplication(QStringLiteral("com.example.Viewer"), 4102, QStringLiteral("Viewer"));

    QMainWindow window;
    auto *controller = new KLXShortcutsViewController(&window, &environment.scheduler);
    window.setCentralWidget(controller);
    window.resize(760, 460);
    window.show();
    EditorEnvironment::settle();

    // First display: All Applications edited, its table visible.
    EXPECT_EQ(controller->application(), controller->allApplicationsApplication());
    EXPECT_TRUE(controller->showsShortcutDetails());
    EXPECT_TRUE(controller->keyloomsScrollView()->isVisible());
    EXPECT_FALSE(controller->detailPlaceholderTextField()->isVisible());
    window.grab().save(screenshotPath(QStringLiteral("editor-all-applications.png")));

    const auto applications = controller->applications();
    ASSERT_EQ(applications.size(), 4);
    controller->setSelectedSidebarApplications({ applications.at(2), applications.at(3) });
    EditorEnvironment::settle();
    EXPECT_FALSE(controller->showsShortcutDetails());
    EXPECT_EQ(controller->application(), nullptr);
    EXPECT_FALSE(controller->keyloomsScrollView()->isVisible());
    EXPECT_TRUE(controller->detailPlaceholderTextField()->isVisible());
    EXPECT_EQ(controller->detailPlaceholderTextField()->text(), QStringLiteral("Select one application to edit shortcuts."));
    window.grab().save(screenshotPath(QStringLiteral("editor-two-selected.png")));

    controller->updateDetailVisibilityForSelectionCount(0);
    EXPECT_EQ(controller->detailPlaceholderTextField()->text(),
        QStringLiteral("Select an application to edit its shortcuts."));
    window.grab().save(screenshotPath(QStringLiteral("editor-none-selected.png")));

    controller->setSelectedSidebarApplications({ applications.at(3) });
    EditorEnvironment::settle();
    EXPECT_EQ(controller->application(), applications.at(3));
    EXPECT_TRUE(controller->keyloomsScrollView()->isVisible());
    EXPECT_FALSE(controller->detailPlaceholderTextField()->isVisible());
}
