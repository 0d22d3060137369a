// The start-up prefetch runs once per process, so each of its cases has a program of its own.
#include "CountingProcessTable.h"

#include "platform/workspace/Workspace.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

// A first look after the start's turn of the event loop lists the table itself: what the
// prefetch listed may have changed since.
TEST(WorkspaceLatePrefetchTest, FirstLookAfterTheStartListsAgain)
{
    TemporaryHome home;
    const auto table = tableWithOneRunningApplication(home);

    Workspace::prefetchApplications(table);
    ASSERT_TRUE(waitUntil([&table] { return table->listings() == 1; }, std::chrono::seconds(10)));
    QCoreApplication::processEvents();
    Workspace workspace(table);
    const QList<RunningApplication> running = workspace.runningApplications();
    ASSERT_EQ(running.size(), 1);
    EXPECT_EQ(running.first().bundleIdentifier, QStringLiteral("com.example.Running"));
    EXPECT_EQ(table->listings(), 2);
}
