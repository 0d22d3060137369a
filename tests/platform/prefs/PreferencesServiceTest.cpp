/*
 * Runs PreferencesService against real files in a temporary home. Most tests set up a file
 * directly or through the service, act through the other route, then compare what the service
 * answers with what the disk holds, so a stale cache or a lost key shows up. Two tables drive
 * parameterised tests: one changes a file behind the service's back, the other puts something
 * unreadable where the domain file belongs. The remaining tests cover refused domain names,
 * failing writes and container folders, where a domain is given as an absolute path.
 */
#include "platform/prefs/PreferencesService.h"

#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

const QString Domain = QStringLiteral("com.example.Editor");
// Relative to the temporary home. It is the domain name plus .plist inside the preferences folder,
// so it has to change together with Domain.
const QString DomainFile = QStringLiteral("Library/Preferences/com.example.Editor.plist");

// Parses the file straight from disk, past the service and anything it remembers. A root that is
// not a dictionary comes back as an empty dictionary, so a lookup in a test then finds a null
// value and the expectation fails instead of dereferencing null.
PropertyList::Dictionary readDictionary(
    const TemporaryHome &home, const QString &relative, PropertyList::Format *format = nullptr)
{
    const PropertyList root = PropertyList::parse(home.readFile(relative), nullptr, format);
    return root.asDictionary() ? *root.asDictionary() : PropertyList::Dictionary();
}

class PreferencesServiceTest : public ::testing::Test
{
protected:
    // Declared before the service, so it is constructed first and destroyed last: the folder
    // exists for the whole life of the service. googletest builds a new fixture for each test, so
    // neither files nor cached values carry over.
    TemporaryHome home;
    PreferencesService service;
};

TEST_F(PreferencesServiceTest, SetValueKeepsEveryOtherKeyAndWritesBinary)
{
    ASSERT_TRUE(home.copyFixture(QStringLiteral("prefs/com.example.Editor.plist"), DomainFile));
    const PropertyList::Dictionary before = readDictionary(home, DomainFile);
    // Guards the comparisons below: an unreadable fixture would give an empty dictionary, and
    // there would be no other keys whose survival could be checked.
    ASSERT_EQ(before.size(), 5);

    // A key holding ESC and private-use characters must survive the binary form.
    const QString pathKey = QStringLiteral("\x1b"
                                           "File\x1b"
                                           "Export\x1b"
                                           "PDF\uE000");
    // The key literal above is split after each \x1b because a hex escape swallows every hex digit
    // that follows. Joined up, "\x1bFile" would begin with the single character 0x1BF, and the E
    // of "Export" would be swallowed in the same way.
    PropertyList equivalents = before.value(QStringLiteral("NSUserKeyEquivalents"));
    equivalents.insert(pathKey, PropertyList(QStringLiteral("@~p")));
    Error error;
    ASSERT_TRUE(service.setValue(QStringLiteral("NSUserKeyEquivalents"), equivalents, Domain, &error))
        << error.description.toStdString();

    // Starts as the wrong answer, so the check for Binary passes only if parsing really set it.
    PropertyList::Format format = PropertyList::Format::Xml;
    PropertyList::Dictionary after = readDictionary(home, DomainFile, &format);
    EXPECT_EQ(format, PropertyList::Format::Binary);
    EXPECT_EQ(after.value(QStringLiteral("NSUserKeyEquivalents")), equivalents);
    after.remove(QStringLiteral("NSUserKeyEquivalents"));
    // The edited key is taken out of both copies, so one comparison covers everything else,
    // including keys that were added or dropped by mistake.
    PropertyList::Dictionary othersBefore = before;
    othersBefore.remove(QStringLiteral("NSUserKeyEquivalents"));
    EXPECT_EQ(after, othersBefore);

    // Removing one key leaves the rest.
    ASSERT_TRUE(service.setValue(QStringLiteral("WindowCount"), PropertyList(), Domain));
    // A null value passed to setValue means removal. The file is read afresh because the copy in
    // "after" has already had a key taken out by hand.
    after = readDictionary(home, DomainFile);
    EXPECT_FALSE(after.contains(QStringLiteral("WindowCount")));
    EXPECT_EQ(after.value(QStringLiteral("NSNavLastRootDirectory")), PropertyList(QStringLiteral("~/Documents")));
    // Goes through the service rather than the file, so the awkward key is also checked on the
    // copyValue path, after a second write.
    EXPECT_EQ(service.copyValue(QStringLiteral("NSUserKeyEquivalents"), Domain).value(pathKey),
        PropertyList(QStringLiteral("@~p")));
}

TEST_F(PreferencesServiceTest, DomainsMapToTheirFiles)
{
    // The same key gets a different value in each domain, so a write or read that lands in the
    // wrong file shows up as 1 in place of 2 or the reverse.
    ASSERT_TRUE(service.setValue(QStringLiteral("k"), PropertyList::integer(1), PreferencesService::GlobalDomain));
    ASSERT_TRUE(service.setValue(QStringLiteral("k"), PropertyList::integer(2), Domain));
    EXPECT_EQ(
        readDictionary(home, QStringLiteral("Library/Preferences/.GlobalPreferences.plist")).value(QStringLiteral("k")),
        PropertyList::integer(1));
    EXPECT_EQ(readDictionary(home, DomainFile).value(QStringLiteral("k")), PropertyList::integer(2));
    EXPECT_EQ(service.copyValue(QStringLiteral("k"), PreferencesService::GlobalDomain), PropertyList::integer(1));
    // A missing key and a domain without a file both answer null.
    EXPECT_TRUE(service.copyValue(QStringLiteral("absent"), Domain).isNull());
    EXPECT_TRUE(service.copyValue(QStringLiteral("k"), QStringLiteral("com.example.Nothing")).isNull());
}

TEST_F(PreferencesServiceTest, CreatesThePreferencesFolderAndAPrivateFile)
{
    // With the folder gone, the write below can succeed only by creating it.
    ASSERT_TRUE(QDir(home.preferencesPath()).removeRecursively());
    ASSERT_TRUE(service.setValue(QStringLiteral("k"), PropertyList(QStringLiteral("v")), Domain));
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(home.filePath(DomainFile)).constData(), &info), 0);
    // The mask drops the file type bits that st_mode also carries. What remains must be read and
    // write for the owner and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Removing a key that is not there writes nothing, not even a file.
    ASSERT_TRUE(service.setValue(QStringLiteral("k"), PropertyList(), QStringLiteral("com.example.Other")));
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("Library/Preferences/com.example.Other.plist"))));
}

TEST_F(PreferencesServiceTest, SeesChangesOtherWritersMakeInPlace)
{
    // Same size, rewritten in place within the file system's time granularity: a cache
    // keyed by times and sizes alone would answer the old value.
    const auto xml = [](const char *value) {
        return PropertyList(
            PropertyList::Dictionary { { QStringLiteral("k"), PropertyList(QString::fromLatin1(value)) } })
            .serialize(PropertyList::Format::Xml);
    };
    ASSERT_TRUE(home.writeFile(DomainFile, xml("aaaa")));
    // This read is part of the setup as well as a check: it gives the service the chance to
    // remember "aaaa" before the file changes underneath it.
    EXPECT_EQ(service.copyValue(QStringLiteral("k"), Domain), PropertyList(QStringLiteral("aaaa")));
    ASSERT_TRUE(home.writeFile(DomainFile, xml("bbbb")));
    EXPECT_EQ(service.copyValue(QStringLiteral("k"), Domain), PropertyList(QStringLiteral("bbbb")));
    // And a write through the service starts from what the file holds now.
    ASSERT_TRUE(service.setValue(QStringLiteral("j"), PropertyList::boolean(true), Domain));
    // This drops j again and changes k. Setting j to the value it had before must still write:
    // skipping it as unchanged would leave j missing, and writing from a remembered dictionary
    // would bring back "bbbb". The two checks below catch one case each.
    ASSERT_TRUE(home.writeFile(DomainFile, xml("cccc")));
    ASSERT_TRUE(service.setValue(QStringLiteral("j"), PropertyList::boolean(true), Domain));
    EXPECT_EQ(readDictionary(home, DomainFile).value(QStringLiteral("k")), PropertyList(QStringLiteral("cccc")));
    EXPECT_EQ(readDictionary(home, DomainFile).value(QStringLiteral("j")), PropertyList::boolean(true));
}

// What another process does to a file the service has just read or written, each step
// right after the last: the service's next read must see it.
struct LaterChange
{
    // Becomes the last part of the test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *name;
    bool writtenByTheService; // else first read from a file put there by another writer
    // Returns false if the change itself could not be made, which stops the test before it judges
    // the service.
    std::function<bool(const QString &path)> change;
    PropertyList expected; // null: unreadable or absent
    // Whether copyDomain should return a dictionary at all. A removed file counts as readable with
    // a null value, because a domain without a file is simply empty; a damaged file gives no
    // dictionary.
    bool readable;
};

// Values of equal length, such as "aaaa" and "bbbb", give files of equal size, so the size cannot
// reveal a rewrite.
QByteArray domainWith(const char *value)
{
    return PropertyList(PropertyList::Dictionary { { QStringLiteral("k"), PropertyList(QString::fromLatin1(value)) } })
        .serialize(PropertyList::Format::Binary);
}

// ReadWrite does not truncate on opening, so the same file is overwritten from its start and keeps
// its inode. The resize then cuts off whatever is left of a longer old content.
bool rewriteInPlace(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.write(bytes) == bytes.size() && file.resize(bytes.size());
}

// Writes a sibling file and renames it over the path, so the path then names a different inode.
// The sibling is in the same folder because rename cannot cross file systems, and the flush puts
// the bytes in the file before it takes over the name.
bool replaceByRename(const QString &path, const QByteArray &bytes)
{
    QFile file(path + QStringLiteral(".new"));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush()
        && ::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) == 0;
}

// Truncating to 10 bytes keeps the eight-byte "bplist00" header but loses the trailer needed to
// find any object, so the file looks right only at its start. The FIFO has no writer: an ordinary
// blocking open for reading would wait for ever and hang the test.
const LaterChange laterChanges[] = {
    { "WrittenThenRewrittenInPlace", true, [](const QString &p) { return rewriteInPlace(p, domainWith("bbbb")); },
        PropertyList(QStringLiteral("bbbb")), true },
    { "ReadThenRewrittenInPlace", false, [](const QString &p) { return rewriteInPlace(p, domainWith("bbbb")); },
        PropertyList(QStringLiteral("bbbb")), true },
    { "WrittenThenReplaced", true, [](const QString &p) { return replaceByRename(p, domainWith("cccc")); },
        PropertyList(QStringLiteral("cccc")), true },
    { "ReadThenReplaced", false, [](const QString &p) { return replaceByRename(p, domainWith("cccc")); },
        PropertyList(QStringLiteral("cccc")), true },
    { "WrittenThenTruncated", true, [](const QString &p) { return QFile::resize(p, 10); }, PropertyList(), false },
    { "WrittenThenMadeAFifo", true,
        [](const QString &p) { return QFile::remove(p) && ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; },
        PropertyList(), false },
    { "ReadThenRemoved", false, [](const QString &p) { return QFile::remove(p); }, PropertyList(), true },
};

// googletest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// type. Without it a failure would print the raw bytes of the struct.
void PrintTo(const LaterChange &change, std::ostream *os)
{
    *os << change.name;
}

class LaterChangeTest : public ::testing::TestWithParam<LaterChange>
{
};

TEST_P(LaterChangeTest, IsSeenByTheNextRead)
{
    const LaterChange &change = GetParam();
    TemporaryHome home;
    PreferencesService service;
    const QString path = home.filePath(DomainFile);
    if (change.writtenByTheService) {
        // No read in between: whatever the service remembers here comes from its own write.
        ASSERT_TRUE(service.setValue(QStringLiteral("k"), PropertyList(QStringLiteral("aaaa")), Domain));
    } else {
        ASSERT_TRUE(home.writeFile(DomainFile, domainWith("aaaa")));
        // Makes the service load the other writer's file, so that there is something to go stale.
        ASSERT_EQ(service.copyValue(QStringLiteral("k"), Domain), PropertyList(QStringLiteral("aaaa")));
    }
    ASSERT_TRUE(change.change(path));
    Error error;
    const std::optional<PropertyList::Dictionary> domain = service.copyDomain(Domain, &error);
    ASSERT_EQ(domain.has_value(), change.readable) << error.description.toStdString();
    if (domain) {
        // For the removed file the dictionary has no such key, and the null value that the lookup
        // yields equals the expected one.
        EXPECT_EQ(domain->value(QStringLiteral("k")), change.expected);
    }
}

// Names each case after its row, giving for example
// Changes/LaterChangeTest.IsSeenByTheNextRead/ReadThenRemoved.
INSTANTIATE_TEST_SUITE_P(Changes, LaterChangeTest, ::testing::ValuesIn(laterChanges),
    [](const ::testing::TestParamInfo<LaterChange> &info) { return std::string(info.param.name); });

// Files that must never be replaced: each read answers nothing with a reason, each write
// fails and leaves the file as it was.
struct HostileFile
{
    const char *name;
    // Creates the obstacle at the path of the domain file. False means the setup failed, not the
    // service.
    std::function<bool(const QString &path)> make;
};

// Builds well-formed XML at any depth, so the nesting is what gets tested. A depth of 2 gives the
// key k the value <array><array></array></array>.
QByteArray nested(int depth)
{
    QByteArray xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key>";
    for (int i = 0; i < depth; ++i)
        xml += "<array>";
    for (int i = 0; i < depth; ++i)
        xml += "</array>";
    return xml + "</dict></plist>";
}

// Creates or truncates the file. The QFile is closed, and so flushed, when the function returns,
// before the service looks at the path.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The rows cover content that cannot be used, content beyond a limit, and paths that are not
// regular files. An empty file counts as unreadable, unlike an absent one, which is an empty
// domain. /dev/zero supplies bytes without end, so a reader that waits for the end of the file
// would never finish.
const HostileFile hostileFiles[] = {
    { "Garbage", [](const QString &p) { return writeBytes(p, "\x00\xff\xfe garbage \x80\x81"); } },
    { "Empty", [](const QString &p) { return writeBytes(p, QByteArray()); } },
    { "TruncatedBinary",
        [](const QString &p) {
            // The binary form ends in a 32-byte trailer; cutting 10 bytes leaves 22 of them, so
            // the offsets can no longer be read from the right place.
            const QByteArray full = PropertyList(
                PropertyList::Dictionary { { QStringLiteral("k"), PropertyList(QStringLiteral("value")) } })
                                        .serialize(PropertyList::Format::Binary);
            return writeBytes(p, full.left(full.size() - 10));
        } },
    { "TruncatedXml",
        [](const QString &p) { return writeBytes(p, "<?xml version=\"1.0\"?><plist><dict><key>k</key><str"); } },
    { "NotUtf8Xml",
        [](const QString &p) {
            // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte, and 0xFF never
            // occurs in UTF-8. The markup around them is well formed.
            return writeBytes(p,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                "<key>\xc3\x28</key><string>\xff</string></dict></plist>");
        } },
    { "ArrayAtTheRoot",
        [](const QString &p) {
            // A valid property list, but an array has no keys to read or set, so it cannot serve
            // as a domain.
            return writeBytes(
                p, PropertyList::array({ PropertyList(QStringLiteral("x")) }).serialize(PropertyList::Format::Xml));
        } },
    { "DeeplyNested", [](const QString &p) { return writeBytes(p, nested(PropertyList::MaximumDepth + 100)); } },
    { "Huge",
        [](const QString &p) {
            // Growing the file by resize reaches one byte over the limit without writing that much
            // data.
            QFile file(p);
            return file.open(QIODevice::WriteOnly) && file.resize(PropertyList::MaximumInputSize + 1);
        } },
    { "Directory", [](const QString &p) { return QDir().mkpath(p); } },
    { "Fifo", [](const QString &p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; } },
    { "LinkToDevice", [](const QString &p) { return QFile::link(QStringLiteral("/dev/zero"), p); } },
};

void PrintTo(const HostileFile &file, std::ostream *os)
{
    *os << file.name;
}

class HostileFileTest : public ::testing::TestWithParam<HostileFile>
{
};

TEST_P(HostileFileTest, IsReportedAndNeverReplaced)
{
    TemporaryHome home;
    PreferencesService service;
    const QString path = home.filePath(DomainFile);
    ASSERT_TRUE(GetParam().make(path));
    const QFileInfo info(path);
    // Content is read only from a plain file: reading the FIFO would block and the device would
    // never end. isFile() follows links, hence the separate check for one.
    const QByteArray before = info.isFile() && !info.isSymLink() ? home.readFile(DomainFile) : QByteArray();

    Error error;
    EXPECT_TRUE(service.copyValue(QStringLiteral("k"), Domain, &error).isNull());
    EXPECT_EQ(error.code, PreferencesService::UnreadableDomain);
    EXPECT_FALSE(error.description.isEmpty());
    EXPECT_FALSE(service.copyDomain(Domain).has_value());

    // Cleared so that the code checked next comes from the write and not from the earlier read.
    error = {};
    EXPECT_FALSE(service.setValue(QStringLiteral("k"), PropertyList(QStringLiteral("new")), Domain, &error));
    EXPECT_EQ(error.code, PreferencesService::UnreadableDomain);
    // Removal is refused too. On an absent file it would succeed without writing, but here the
    // service cannot know whether the key is there.
    EXPECT_FALSE(service.setValue(QStringLiteral("k"), PropertyList(), Domain));

    const QFileInfo afterInfo(path);
    EXPECT_EQ(afterInfo.isDir(), info.isDir());
    EXPECT_EQ(afterInfo.isSymLink(), info.isSymLink());
    if (info.isFile() && !info.isSymLink()) {
        EXPECT_EQ(afterInfo.size(), info.size());
        // Files of 1 MiB or more are compared by size alone.
        if (info.size() < 1024 * 1024) {
            EXPECT_EQ(home.readFile(DomainFile), before);
        }
    }
    // The obstacle must be the only entry, so a failed write may not leave a temporary or backup
    // file behind. The System flag is needed to list the FIFO, and Hidden would reveal names that
    // start with a dot.
    EXPECT_EQ(
        QDir(home.preferencesPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("com.example.Editor.plist") });
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFileTest, ::testing::ValuesIn(hostileFiles),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PreferencesDomainNames, HostileNamesAreRefusedBeforeTouchingAFile)
{
    TemporaryHome home;
    PreferencesService service;
    const QString containerPrefs = home.filePath(QStringLiteral("Library/Containers/com.a/Data/Library/Preferences"));
    // The folder really exists, so the container rows below are refused for their form and not
    // because a folder is missing.
    ASSERT_TRUE(QDir().mkpath(containerPrefs));
    // The container traversal row climbs six levels, from Preferences back up to the home folder,
    // and then enters the home's own Library/Preferences: a valid place reached through a path
    // that is not allowed. The too long row is one character over the limit, and the accepted
    // names further down include one exactly at it.
    const struct
    {
        const char *row;
        QString domain;
    } refused[] = {
        { "empty", QString() },
        { "leading dot", QStringLiteral(".GlobalPreferences") },
        { "parent", QStringLiteral("..") },
        { "slash", QStringLiteral("com.a/b") },
        { "traversal", QStringLiteral("../../../tmp/x") },
        { "space", QStringLiteral("com.a b") },
        { "nul", QStringLiteral("com.a") + QChar(0) + QStringLiteral("b") },
        { "newline", QStringLiteral("com.a\nb") },
        { "non-ASCII", QStringLiteral("com.\u00e9xample") },
        { "backslash", QStringLiteral("com\\a") },
        { "too long", QString(PreferencesService::MaximumDomainLength + 1, QLatin1Char('a')) },
        { "absolute outside containers", QStringLiteral("/tmp/com.a") },
        { "container traversal", containerPrefs + QStringLiteral("/../../../../../../Library/Preferences/com.a") },
        { "container not clean", containerPrefs + QStringLiteral("//com.a") },
        { "container wrong folder", home.filePath(QStringLiteral("Library/Containers/com.a/Data/com.a")) },
        { "container deeper", containerPrefs + QStringLiteral("/x/com.a") },
        { "container bad name", containerPrefs + QStringLiteral("/.hidden") },
    };
    for (const auto &row : refused) {
        SCOPED_TRACE(row.row);
        EXPECT_FALSE(PreferencesService::isValidDomainName(row.domain));
        EXPECT_TRUE(PreferencesService::fileForDomain(row.domain).isEmpty());
        Error error;
        EXPECT_FALSE(service.setValue(QStringLiteral("k"), PropertyList(QStringLiteral("v")), row.domain, &error));
        // A refused name has its own code, distinct from the one for a file that cannot be read.
        EXPECT_EQ(error.code, PreferencesService::InvalidDomain);
        EXPECT_TRUE(service.copyValue(QStringLiteral("k"), row.domain).isNull());
    }
    // Hidden entries count as well, since a name such as ".GlobalPreferences" would leave a file
    // that a plain listing misses.
    EXPECT_TRUE(QDir(home.preferencesPath()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_TRUE(QDir(containerPrefs).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/com.a.plist")));

    // Accepted names at the edges: a single letter, mixed case with hyphen and underscore, and the
    // greatest length. The write shows that the longest name still works as a file name once the
    // suffix is added.
    for (const QString &name :
        { QStringLiteral("com.apple.universalaccess"), QStringLiteral("a"), QStringLiteral("Com.Example-App_2"),
            QString(PreferencesService::MaximumDomainLength, QLatin1Char('b')) }) {
        EXPECT_TRUE(PreferencesService::isValidDomainName(name)) << name.toStdString();
        EXPECT_TRUE(service.setValue(QStringLiteral("k"), PropertyList(QStringLiteral("v")), name))
            << name.toStdString();
    }
}

TEST(PreferencesWriteFailure, IsReportedWhenTheFolderCannotBeMade)
{
    TemporaryHome home;
    PreferencesService service;
    ASSERT_TRUE(QDir(home.preferencesPath()).removeRecursively());
    // A regular file now occupies the folder's name, so the folder can be neither created nor
    // used.
    ASSERT_TRUE(home.writeFile(QStringLiteral("Library/Preferences"), "not a folder"));
    Error error;
    EXPECT_FALSE(service.setValue(QStringLiteral("k"), PropertyList(QStringLiteral("v")), Domain, &error));
    EXPECT_NE(error.code, 0);
    EXPECT_EQ(home.readFile(QStringLiteral("Library/Preferences")), QByteArray("not a folder"));
}

TEST(PreferencesWriteFailure, AFullDiskFailsTheWriteAndKeepsTheOldFile)
{
    TemporaryHome home;
    PreferencesService service;
    ASSERT_TRUE(service.setValue(QStringLiteral("k"), PropertyList(QStringLiteral("old")), Domain));
    const QString file = QStringLiteral("Library/Preferences/%1.plist").arg(Domain);
    const QByteArray before = home.readFile(file);
    // An empty result here would let the later comparison pass with nothing to compare.
    ASSERT_FALSE(before.isEmpty());

    // A file-size limit of zero makes every write short, as a full disk does.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // By default SIGXFSZ ends the process when a write passes the limit. With the signal ignored,
    // the write fails with an error that the service can report.
    rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit none = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
    Error error;
    // The result is stored and checked only after the limit is restored. An assertion in between
    // could return early and leave the limit at zero for later tests, or fail to print if the
    // output goes to a file.
    const bool written = service.setValue(QStringLiteral("k"), PropertyList(QStringLiteral("new")), Domain, &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Restored after the limit, so no write can meet the default action while the limit is still
    // zero.
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(written);
    EXPECT_NE(error.code, 0);
    EXPECT_EQ(home.readFile(file), before);
    // Forces the next read to come from the file; a remembered "old" would prove nothing about the
    // disk.
    service.clearCache();
    EXPECT_EQ(service.copyValue(QStringLiteral("k"), Domain), PropertyList(QStringLiteral("old")));
}

TEST(PreferencesContainers, MapListsContainerPreferenceFoldersAndCopiesAreWrittenByPath)
{
    TemporaryHome home;
    PreferencesService service;
    // arg() replaces both places at once, so the id names the container as well as the file inside
    // it.
    const auto containerFile = [](const QString &id) {
        return QStringLiteral("Library/Containers/%1/Data/Library/Preferences/%1.plist").arg(id);
    };
    const QByteArray existing
        = PropertyList(PropertyList::Dictionary { { QStringLiteral("Theme"), PropertyList(QStringLiteral("dark")) } })
              .serialize(PropertyList::Format::Xml);
    ASSERT_TRUE(home.writeFile(containerFile(QStringLiteral("com.example.Sandboxed")), existing));
    ASSERT_TRUE(home.writeFile(containerFile(QStringLiteral("com.example.Second")), existing));
    // A container whose application has not saved its settings yet, one without the
    // preferences folder, one whose folder is a file, and one whose name is no domain name.
    ASSERT_TRUE(
        QDir().mkpath(home.filePath(QStringLiteral("Library/Containers/com.example.Empty/Data/Library/Preferences"))));
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("Library/Containers/com.example.Bare/Data/Library"))));
    ASSERT_TRUE(home.writeFile(QStringLiteral("Library/Containers/com.example.Odd/Data/Library/Preferences"), "x"));
    ASSERT_TRUE(home.writeFile(containerFile(QStringLiteral("bad name")), existing));

    const QMap<QString, QList<QUrl>> map = service.copyApplicationMap();
    // QMap keeps its keys sorted, so the order is fixed. The container without a settings file is
    // listed because its folder is enough; the ones called Bare, Odd and "bad name" are left out.
    EXPECT_EQ(map.keys(),
        (QStringList { QStringLiteral("com.example.Empty"), QStringLiteral("com.example.Sandboxed"),
            QStringLiteral("com.example.Second") }));
    const QList<QUrl> urls = map.value(QStringLiteral("com.example.Sandboxed"));
    ASSERT_EQ(urls.size(), 1);
    ASSERT_TRUE(urls[0].isLocalFile());

    // A container's domain is the absolute path of its file without the .plist suffix, built from
    // the folder that the map returned.
    const QString domain = urls[0].toLocalFile() + QStringLiteral("/com.example.Sandboxed");
    ASSERT_TRUE(service.setValue(QStringLiteral("NSUserKeyEquivalents"),
        PropertyList::dictionary({ { QStringLiteral("Save"), PropertyList(QStringLiteral("@s")) } }), domain));
    const PropertyList::Dictionary written
        = readDictionary(home, containerFile(QStringLiteral("com.example.Sandboxed")));
    // The key that was already in the file survives, so the write merged into the container's
    // file.
    EXPECT_EQ(written.value(QStringLiteral("Theme")), PropertyList(QStringLiteral("dark")));
    EXPECT_EQ(written.value(QStringLiteral("NSUserKeyEquivalents")).value(QStringLiteral("Save")),
        PropertyList(QStringLiteral("@s")));
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("Library/Preferences/com.example.Sandboxed.plist"))));

    // A copy is created in a preferences folder that has none yet.
    const QList<QUrl> empty = map.value(QStringLiteral("com.example.Empty"));
    // Must stop the test on failure, because the next statement indexes the list.
    ASSERT_EQ(empty.size(), 1);
    ASSERT_TRUE(service.setValue(QStringLiteral("k"), PropertyList(QStringLiteral("v")),
        empty[0].toLocalFile() + QStringLiteral("/com.example.Empty")));
    EXPECT_EQ(readDictionary(home, containerFile(QStringLiteral("com.example.Empty"))).value(QStringLiteral("k")),
        PropertyList(QStringLiteral("v")));

    // Container folders are never created by a write.
    const QString missing = home.filePath(
        QStringLiteral("Library/Containers/com.example.Gone/Data/Library/Preferences/com.example.Gone"));
    // Differs from the home's own preferences folder, which a write does create when it is
    // missing.
    EXPECT_FALSE(service.setValue(QStringLiteral("k"), PropertyList(QStringLiteral("v")), missing));
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("Library/Containers/com.example.Gone"))));
}

TEST(PreferencesContainers, NoContainersFolderGivesAnEmptyMap)
{
    TemporaryHome home;
    // removeRecursively() also returns true for a folder that does not exist, so this holds
    // whether or not the temporary home comes with one.
    ASSERT_TRUE(QDir(home.filePath(QStringLiteral("Library/Containers"))).removeRecursively());
    EXPECT_TRUE(PreferencesService().copyApplicationMap().isEmpty());
}

} // namespace
