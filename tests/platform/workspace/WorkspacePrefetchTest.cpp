// The start-up prefetch runs once per process, so each of its cases has a program of its own.
#include "CountingProcessTable.h"

#include "platform/workspace/Workspace.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

// The process table is listed once for the start: the first look, in the same turn of
// the event loop, takes the prefetch's listing; a look in a later turn lists again.
TEST(WorkspacePrefetchTest, FirstLookOfTheStartTakesThePrefetchsListing)
{
    TemporaryHome home;
    const auto table = tableWithOneRunningApplication(home);

    Workspace::prefetchApplications(table);
    Workspace workspace(table);
    const QList<RunningApplication> running = workspace.runningApplications();
    ASSERT_EQ(running.size(), 1);
    EXPECT_EQ(running.first().bundleIdentifier, QStringLiteral("com.example.Running"));
    EXPECT_EQ(running.first().processIdentifier, 4242);
    EXPECT_EQ(table->listings(), 1);

    QCoreApplication::processEvents();
    workspace.runningApplications();
    EXPECT_EQ(table->listings(), 2);
}
