/*
 * Compares what a running process says about its own signature with what the test sees from
 * outside. The fixture puts the probe program into a bundle, starts it and reads the line it
 * prints about itself; the test then looks up the same process by its identifier and checks it
 * against requirements. A test that starts a process also has to stop it, because the probe lives
 * until its standard input closes. The last test starts no process and covers which path an
 * executable is judged by.
 */
#include "platform/codesign/Code.h"
#include "support/codesign/TestCodeSigning.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

using namespace codesign;

namespace {

const QString TeamARequirement
    = QStringLiteral("anchor apple generic and certificate leaf[subject.OU] = \"TEAMAAAAAA\"");
const QString TeamBRequirement
    = QStringLiteral("anchor apple generic and certificate leaf[subject.OU] = \"TEAMBBBBBB\"");

// A text that does not compile is recorded as a failure without ending the test, so the caller
// still gets a Requirement object back.
Requirement compile(const QString &text)
{
    Requirement requirement;
    EXPECT_EQ(Requirement::createWithString(text, kSecCSDefaultFlags, &requirement), errSecSuccess);
    return requirement;
}

class CodeTest : public ::testing::Test
{
protected:
    // A bundle whose main executable is the probe program.
    QString probeBundle(const QString &name)
    {
        const QString bundle = m_dir.filePath(name);
        EXPECT_TRUE(TestCodeSigning::makeBundle(bundle, QStringLiteral("com.example.Probe"), QStringLiteral("Probe")));
        const QString executable = bundle + QStringLiteral("/Contents/MacOS/Probe");
        // QFile::copy does not overwrite, so a file that makeBundle left at this path would make
        // the copy fail.
        QFile::remove(executable);
        EXPECT_TRUE(QFile::copy(QStringLiteral(KL_CODESIGN_PROBE), executable));
        return bundle;
    }

    // The probe prints after checking itself, so once the line has arrived the process is running
    // and its own check is over. The caller owns the process and passes it to stop() when done.
    std::unique_ptr<QProcess> start(const QString &executable, QString *firstLine)
    {
        auto process = std::make_unique<QProcess>();
        process->start(executable, {});
        EXPECT_TRUE(process->waitForStarted(5000));
        EXPECT_TRUE(process->waitForReadyRead(10000));
        *firstLine = QString::fromUtf8(process->readLine()).trimmed();
        return process;
    }

    void stop(QProcess &process)
    {
        // End of file on standard input ends the probe's read loop. The kill covers a process that
        // has not left after five seconds, and the last wait then collects it.
        process.closeWriteChannel();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }

    QTemporaryDir m_dir;
};

TEST_F(CodeTest, RunningProcessIsTiedToItsSignedBundle)
{
    const QString bundle = probeBundle(QStringLiteral("Probe.app"));
    ASSERT_TRUE(TestCodeSigning::signBundle(bundle, TestCodeSigning::identity(TestCodeSigning::TeamA)));
    QString line;
    auto process = start(bundle + QStringLiteral("/Contents/MacOS/Probe"), &line);
    // The probe sees its own bundle's signature.
    EXPECT_EQ(line, QStringLiteral("team=TEAMAAAAAA valid=0"));

    Code guest;
    ASSERT_EQ(
        Code::copyGuestWithProcessIdentifier(pid_t(process->processId()), kSecCSDefaultFlags, &guest), errSecSuccess);
    EXPECT_EQ(guest.staticCode().kind(), StaticCode::Kind::Bundle);
    EXPECT_EQ(QDir(guest.staticCode().path()).canonicalPath(), QDir(bundle).canonicalPath());
    const Requirement teamA = compile(TeamARequirement);
    const Requirement teamB = compile(TeamBRequirement);
    EXPECT_EQ(guest.checkValidity(kSecCSDefaultFlags, &teamA), errSecSuccess);
    EXPECT_EQ(guest.checkValidity(kSecCSDefaultFlags, &teamB), errSecCSReqFailed);

    // Another file put at the executable's path: what runs is no longer what is signed.
    const QString executable = bundle + QStringLiteral("/Contents/MacOS/Probe");
    // The rename swaps the directory entry in one step while the process keeps running from the
    // old file. The bytes are the same in both, so the results below depend on which file is
    // running, not on what it contains.
    ASSERT_TRUE(QFile::copy(executable, executable + QStringLiteral(".new")));
    ASSERT_EQ(::rename(QFile::encodeName(executable + QStringLiteral(".new")).constData(),
                  QFile::encodeName(executable).constData()),
        0);
    Error errors;
    EXPECT_EQ(guest.checkValidity(kSecCSDefaultFlags, &teamA, &errors), errSecCSGuestInvalid);
    EXPECT_EQ(errors.code, errSecCSGuestInvalid);
    // Even when asked afresh: the running image was deleted.
    EXPECT_EQ(Code::copyGuestWithProcessIdentifier(pid_t(process->processId()), kSecCSDefaultFlags, &guest),
        errSecCSGuestInvalid);
    stop(*process);
}

TEST_F(CodeTest, UnsignedAndForeignProcesses)
{
    const QString bundle = probeBundle(QStringLiteral("Unsigned.app"));
    QString line;
    auto process = start(bundle + QStringLiteral("/Contents/MacOS/Probe"), &line);
    // -67062 is errSecCSUnsigned, the same result the outside check gives below.
    EXPECT_EQ(line, QStringLiteral("team=(none) valid=-67062"));
    Code guest;
    ASSERT_EQ(
        Code::copyGuestWithProcessIdentifier(pid_t(process->processId()), kSecCSDefaultFlags, &guest), errSecSuccess);
    const Requirement teamA = compile(TeamARequirement);
    EXPECT_EQ(guest.checkValidity(kSecCSDefaultFlags, &teamA), errSecCSUnsigned);
    // Saved before stopping, because QProcess reports 0 once the process has ended, and 0 is
    // refused as an invalid value instead of being looked up.
    const qint64 pid = process->processId();
    stop(*process);
    // Gone, so there is nothing left to check.
    EXPECT_NE(guest.checkValidity(kSecCSDefaultFlags, &teamA), errSecSuccess);
    EXPECT_EQ(Code::copyGuestWithProcessIdentifier(pid_t(pid), kSecCSDefaultFlags, &guest), errSecCSNoSuchCode);

    EXPECT_EQ(Code::copyGuestWithProcessIdentifier(0, kSecCSDefaultFlags, &guest), errSecCSInvalidAttributeValues);
    EXPECT_EQ(Code::copyGuestWithProcessIdentifier(-1, kSecCSDefaultFlags, &guest), errSecCSInvalidAttributeValues);
}

TEST_F(CodeTest, ExecutableOutsideABundleIsItsOwnCode)
{
    // The test program is a plain, unsigned executable.
    Code self;
    ASSERT_EQ(Code::copySelf(kSecCSDefaultFlags, &self), errSecSuccess);
    EXPECT_EQ(self.staticCode().kind(), StaticCode::Kind::File);
    EXPECT_EQ(self.checkValidity(kSecCSDefaultFlags, nullptr), errSecCSUnsigned);

    // A helper in Contents/MacOS that is not the bundle's main executable is not the bundle.
    const QString bundle = probeBundle(QStringLiteral("Host.app"));
    const QString helper = bundle + QStringLiteral("/Contents/MacOS/Helper");
    ASSERT_TRUE(QFile::copy(QStringLiteral(KL_CODESIGN_PROBE), helper));
    EXPECT_EQ(Code::codePathForExecutable(helper), helper);
    EXPECT_EQ(
        Code::codePathForExecutable(bundle + QStringLiteral("/Contents/MacOS/Probe")), QDir(bundle).absolutePath());
}

} // namespace
