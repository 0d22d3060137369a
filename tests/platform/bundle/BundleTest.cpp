/*
 * Checks how an application bundle is read from disk and how its text reaches the user: the info
 * dictionary, resource lookup, localized strings, names, and the parser and formatter beneath
 * them. Most tests walk a table of rows and stream the row's name into each failure, so a new case
 * is usually one more row. Bundles come either from the Sample.app fixture or from a temporary
 * folder that must outlive the reads made from it. Tests of the main bundle swap the shared
 * instance through a scoped override, and tests of logging start the capture before the bundle is
 * made.
 */
#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localized.h"
#include "platform/bundle/StringsFile.h"
#include "platform/log/SystemLog.h"
#include "platform/runtime/SharedService.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Readable failure messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// KL_FIXTURES_DIR has to be a string literal from the build, because it is joined to the rest of
// the path while compiling.
const QString SampleApp = QStringLiteral(KL_FIXTURES_DIR "/bundle/Sample.app");

// Joins text only and never looks at the disk, so a comparison with its result also pins the exact
// spelling of the path that the bundle returns.
QString resource(const QString &relative)
{
    return SampleApp + QStringLiteral("/Contents/Resources/") + relative;
}

TEST(Bundle, ReadsInfoPlistAndLocalizesItsStrings)
{
    const Bundle bundle(SampleApp);
    EXPECT_EQ(bundle.bundleIdentifier(), QStringLiteral("com.example.Sample"));
    EXPECT_EQ(bundle.infoPlistPath(), SampleApp + QStringLiteral("/Contents/Info.plist"));
    EXPECT_EQ(bundle.resourcePath(), SampleApp + QStringLiteral("/Contents/Resources"));
    EXPECT_EQ(bundle.executablePath(), SampleApp + QStringLiteral("/Contents/MacOS/Sample"));
    // This lookup prefers the value from the bundle's localized strings, while infoDictionary()
    // below gives the value as the property list spells it. The same key therefore answers "Sample
    // Localized" here and "Sample" there.
    EXPECT_EQ(bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).asString(),
        QStringLiteral("Sample Localized"));
    EXPECT_EQ(bundle.infoDictionary().value(QStringLiteral("CFBundleName")).asString(), QStringLiteral("Sample"));
    EXPECT_EQ(bundle.objectForInfoDictionaryKey(QStringLiteral("LSMinimumSystemVersion")).asInteger(), 11);
    EXPECT_TRUE(bundle.objectForInfoDictionaryKey(QStringLiteral("Missing")).isNull());
}

// Only an Info.plist old enough for its stamp to vouch for it lets a bundle made earlier
// stand for one made now.
TEST(Bundle, IsUnchangedOnlyWhileItsSettledInfoPlistStays)
{
    // Relies on the fixture's Info.plist having been written well before the run; a fixture tree
    // created moments earlier would fail here.
    EXPECT_TRUE(Bundle(SampleApp).isUnchanged());

    QTemporaryDir folder;
    const QString fresh = folder.filePath(QStringLiteral("Fresh.app"));
    ASSERT_TRUE(QDir().mkpath(fresh + QStringLiteral("/Contents")));
    ASSERT_TRUE(QFile::copy(SampleApp + QStringLiteral("/Contents/Info.plist"), fresh + QStringLiteral("/Contents/Info.plist")));
    // The copy has the same bytes as the fixture and reads just as well, so its recent stamp is
    // what makes the answer below differ from the one above.
    const Bundle young(fresh);
    EXPECT_EQ(young.bundleIdentifier(), QStringLiteral("com.example.Sample"));
    EXPECT_FALSE(young.isUnchanged());

    ASSERT_TRUE(QFile::remove(fresh + QStringLiteral("/Contents/Info.plist")));
    // With the file gone there is no stamp to compare, and two absences do not count as unchanged.
    // The same holds for a bundle folder that never existed.
    EXPECT_FALSE(Bundle(fresh).isUnchanged());
    EXPECT_FALSE(Bundle(folder.filePath(QStringLiteral("Missing.app"))).isUnchanged());
}

TEST(Bundle, FindsResourcesRootFirstThenEnglish)
{
    const Bundle bundle(SampleApp);
    // The two subpath rows aim at a file that exists: "../Info" with "plist" leads from
    // Contents/Resources to Contents/Info.plist, and so does "icon" with "png/../../Info.plist".
    // An empty result therefore shows that the name was refused, not that the file was missing.
    // Name and extension are both checked, since either can carry a separator.
    struct Row
    {
        const char *name;
        QString resourceName;
        QString ext;
        // An empty string means not found. "both" with "txt" has to give the en.lproj file, while
        // "both" with "rtf" stops at the root before the language folders count.
        QString expected;
    } rows[] = {
        { "Root", QStringLiteral("icon"), QStringLiteral("png"), resource(QStringLiteral("icon.png")) },
        { "DottedExtension", QStringLiteral("icon"), QStringLiteral(".png"), resource(QStringLiteral("icon.png")) },
        { "NameWithExtension", QStringLiteral("icon.png"), QString(), resource(QStringLiteral("icon.png")) },
        { "RootBeforeLanguages", QStringLiteral("both"), QStringLiteral("rtf"), resource(QStringLiteral("both.rtf")) },
        { "EnglishBeforeFrench", QStringLiteral("both"), QStringLiteral("txt"),
            resource(QStringLiteral("en.lproj/both.txt")) },
        { "BaseFolder", QStringLiteral("MainMenu"), QStringLiteral("ui"),
            resource(QStringLiteral("Base.lproj/MainMenu.ui")) },
        { "OtherLanguageLast", QStringLiteral("only-fr"), QStringLiteral("txt"),
            resource(QStringLiteral("fr.lproj/only-fr.txt")) },
        { "Missing", QStringLiteral("none"), QStringLiteral("txt"), QString() },
        { "Empty", QString(), QString(), QString() },
        { "ParentFolder", QStringLiteral(".."), QString(), QString() },
        { "Subpath", QStringLiteral("../Info"), QStringLiteral("plist"), QString() },
        { "ExtensionSubpath", QStringLiteral("icon"), QStringLiteral("png/../../Info.plist"), QString() },
    };
    for (const Row &row : rows)
        EXPECT_EQ(bundle.pathForResource(row.resourceName, row.ext), row.expected) << row.name;
}

TEST(Bundle, HostileInfoPlistGivesAnEmptyDictionary)
{
    struct Row
    {
        const char *name;
        QByteArray contents; // empty: no Info.plist at all
        // Whether reading must leave a line in the system log. An absent file is an ordinary state
        // and stays silent, and so does a well-formed dictionary whose values have the wrong
        // types; contents that do not parse, or whose top level is not a dictionary, are reported.
        bool logged;
    } rows[] = {
        { "Missing", QByteArray(), false },
        { "Array", PropertyList::array({ PropertyList(QStringLiteral("x")) }).serialize(PropertyList::Format::Xml),
            true },
        { "String", PropertyList(QStringLiteral("x")).serialize(PropertyList::Format::Binary), true },
        { "Garbage", QByteArray("\x01\x02 not a plist \xff"), true },
        { "Truncated",
            PropertyList::dictionary({ { QStringLiteral("CFBundleIdentifier"), PropertyList(QStringLiteral("a.b")) } })
                .serialize(PropertyList::Format::Binary)
                .left(20),
            true },
        { "WrongTypes",
            PropertyList::dictionary(
                { { QStringLiteral("CFBundleIdentifier"), PropertyList::integer(3) },
                    { QStringLiteral("CFBundleExecutable"), PropertyList(QStringLiteral("../x")) } })
                .serialize(PropertyList::Format::Xml),
            false },
    };
    for (const Row &row : rows) {
        QTemporaryDir dir;
        const QString app = dir.filePath(QStringLiteral("X.app"));
        ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("/Contents")));
        if (!row.contents.isEmpty()) {
            // The file lives in this inner block so that its destructor flushes and closes it
            // before the bundle reads the path.
            QFile file(app + QStringLiteral("/Contents/Info.plist"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(row.contents);
        }
        // Has to exist before the bundle does, or a message logged while the bundle loads would be
        // missed.
        SystemLogCapture log;
        const Bundle bundle(app);
        // Even after a failed read the result is a dictionary, not null, so callers can look up
        // keys without checking first.
        EXPECT_TRUE(bundle.infoDictionary().isDictionary()) << row.name;
        // In the "WrongTypes" row the identifier is the integer 3; it reads as no text instead of
        // becoming "3". The executable "../x" in that row is text, but is refused as a file name.
        EXPECT_EQ(bundle.bundleIdentifier(), QString()) << row.name;
        EXPECT_EQ(bundle.executablePath(), QString()) << row.name;
        EXPECT_EQ(!log.lines().isEmpty(), row.logged) << row.name;
    }
}

TEST(Bundle, MainBundleComesFromTheExecutablePath)
{
    // The one answer to which bundle holds an executable: by name only, its main folder.
    struct Row
    {
        const char *name;
        // Nothing at these paths needs to exist. The path is made absolute and cleaned first, then
        // its last three parts are judged: "/opt/x/../K.app/Contents/MacOS/K" becomes
        // "/opt/K.app/Contents/MacOS/K", and dropping K, MacOS and Contents leaves "/opt/K.app".
        // The file name itself is free, which is why the " (deleted)" that Linux appends to a
        // replaced executable does no harm.
        QString executable;
        // Empty when the executable is not directly inside Contents/MacOS of a named folder.
        // "/Contents/MacOS/K" has the right parents, but nothing is left to name the bundle.
        QString expected;
    } rows[] = {
        { "application", QStringLiteral("/opt/K.app/Contents/MacOS/K"), QStringLiteral("/opt/K.app") },
        { "replaced executable", QStringLiteral("/opt/K.app/Contents/MacOS/K (deleted)"),
            QStringLiteral("/opt/K.app") },
        { "any bundle name", QStringLiteral("/opt/K/Contents/MacOS/K"), QStringLiteral("/opt/K") },
        { "unclean path", QStringLiteral("/opt/./K.app//Contents/MacOS/K"), QStringLiteral("/opt/K.app") },
        { "climbing path", QStringLiteral("/opt/x/../K.app/Contents/MacOS/K"), QStringLiteral("/opt/K.app") },
        { "climbing out of MacOS", QStringLiteral("/opt/K.app/Contents/MacOS/Helpers/../K"),
            QStringLiteral("/opt/K.app") },
        { "relative path", QStringLiteral("K.app/Contents/MacOS/K"), QDir::current().filePath(QStringLiteral("K.app")) },
        { "MacOS itself", QStringLiteral("/opt/K.app/Contents/MacOS/"), QString() },
        { "Contents named alike", QStringLiteral("/opt/K.app/XContents/MacOS/K"), QString() },
        { "plain folder", QStringLiteral("/opt/bin/tool"), QString() },
        { "MacOS without Contents", QStringLiteral("/opt/MacOS/tool"), QString() },
        { "deeper inside MacOS", QStringLiteral("/opt/K.app/Contents/MacOS/Helpers/h"), QString() },
        { "at the root", QStringLiteral("/Contents/MacOS/K"), QString() },
        { "empty", QString(), QString() },
    };
    for (const Row &row : rows)
        EXPECT_EQ(Bundle::bundlePathForExecutable(row.executable), row.expected) << row.name;

    // The test program runs outside a bundle: its folder, with an empty Info.plist.
    const Bundle own = Bundle::mainBundle();
    EXPECT_EQ(own.bundlePath(), QCoreApplication::applicationDirPath());
    EXPECT_EQ(own.infoDictionary().count(), 0);

    {
        // While this override stands, mainBundle() and the KLLocalized functions all answer from
        // the sample. The inner braces end it before the last check, which proves that the
        // previous main bundle is back.
        ScopedOverride<Bundle> sample(std::make_shared<Bundle>(SampleApp));
        EXPECT_EQ(Bundle::mainBundle().bundleIdentifier(), QStringLiteral("com.example.Sample"));
        EXPECT_EQ(KLLocalized(QStringLiteral("Hello")), QStringLiteral("Hello there"));
        EXPECT_EQ(KLLocalized(QStringLiteral("Not translated")), QStringLiteral("Not translated"));
        // The "Broken" table stops at a fault, yet entries read before that point still translate.
        EXPECT_EQ(KLLocalizedFromTable(QStringLiteral("first"), QStringLiteral("Broken")), QStringLiteral("kept"));
    }
    EXPECT_EQ(Bundle::mainBundle().bundlePath(), QCoreApplication::applicationDirPath());
}

TEST(Bundle, LocalizedStringFallsBackToDefaultThenKey)
{
    const Bundle bundle(SampleApp);
    // Stands for "no default" or "no table named", depending on the argument it fills. Without a
    // table name the lookup uses the bundle's default table, and without a default a missing key
    // returns itself.
    const QString none;
    EXPECT_EQ(
        bundle.localizedString(QStringLiteral("Hello"), QStringLiteral("unused"), none), QStringLiteral("Hello there"));
    EXPECT_EQ(
        bundle.localizedString(QStringLiteral("Absent"), QStringLiteral("Default"), none), QStringLiteral("Default"));
    EXPECT_EQ(bundle.localizedString(QStringLiteral("Absent"), none, none), QStringLiteral("Absent"));
    EXPECT_EQ(
        bundle.localizedString(QStringLiteral("Hello"), none, QStringLiteral("NoSuchTable")), QStringLiteral("Hello"));
    // From en.lproj this name leads straight back to the real Localizable table, where "Hello" is
    // translated. Getting the bare key back shows that a table name holding a path is refused.
    EXPECT_EQ(bundle.localizedString(QStringLiteral("Hello"), none, QStringLiteral("../en.lproj/Localizable")),
        QStringLiteral("Hello"));
    EXPECT_EQ(bundle.localizedString(QStringLiteral("Glyph"), none, QStringLiteral("Localizable")),
        QStringLiteral("⌘ \U0001F600"));

    // A table with a fault keeps what came before it, and says where it stopped.
    SystemLogCapture log;
    // A new bundle makes the table be read while the capture is running; the bundle above was made
    // before the capture.
    const Bundle fresh(SampleApp);
    EXPECT_EQ(fresh.localizedString(QStringLiteral("first"), none, QStringLiteral("Broken")), QStringLiteral("kept"));
    // This entry is not among those kept before the fault, so the lookup falls through to the key
    // itself.
    EXPECT_EQ(fresh.localizedString(QStringLiteral("third"), none, QStringLiteral("Broken")), QStringLiteral("third"));
    // Two lookups in the same faulty table give one log line: the fault is reported once for this
    // bundle, not once per lookup.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().contains(QStringLiteral("line 3"))) << log.lines().first().toStdString();
}

// Writes X.app with the given Info.plist entries and, when given, the English InfoPlist.strings.
QString writeBundle(const QTemporaryDir &dir, const PropertyList::Dictionary &info, const QByteArray &strings = {})
{
    // The folder name matters to the callers: displayName() falls back to "Sample" when the
    // dictionary offers no usable name. The folder belongs to the caller's temporary directory and
    // disappears with it.
    const QString app = dir.filePath(QStringLiteral("Sample.app"));
    QDir().mkpath(app + QStringLiteral("/Contents/Resources/en.lproj"));
    QFile plist(app + QStringLiteral("/Contents/Info.plist"));
    // The ASSERT macros need a function returning void, so they cannot be used here. A file that
    // fails to open shows up as a mismatch in the caller's expectations.
    if (plist.open(QIODevice::WriteOnly))
        plist.write(PropertyList::dictionary(info).serialize(PropertyList::Format::Xml));
    if (!strings.isEmpty()) {
        QFile table(app + QStringLiteral("/Contents/Resources/en.lproj/InfoPlist.strings"));
        if (table.open(QIODevice::WriteOnly))
            table.write(strings);
    }
    return app;
}

// Builds a table as UTF-16 with its byte order mark, low byte first: "Ü", U+00DC, becomes the
// bytes DC 00. A character beyond U+FFFF is already two QChar units and goes out as those two in
// order.
QByteArray utf16LittleEndian(const QString &text)
{
    QByteArray bytes("\xff\xfe");
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

TEST(Bundle, DisplayNameAndActivationPolicy)
{
    const auto text = [](const char *value) { return PropertyList(QString::fromUtf8(value)); };
    struct Row
    {
        const char *name;
        PropertyList::Dictionary info;
        // Contents of the English InfoPlist.strings; empty means that no table is written. In the
        // "localized value first" row the file holds a backslash, a "u" and four hex digits, so it
        // is the table reader that turns them into "é", not the C++ literal.
        QByteArray strings;
        QString expectedName;
        // Regular unless a key says otherwise: LSUIElement gives Accessory and LSBackgroundOnly
        // gives Prohibited. The last row sets its flag as the text "1", which has to count like a
        // boolean true.
        ApplicationActivationPolicy expectedPolicy;
    } rows[] = {
        { "display name first", { { "CFBundleDisplayName", text("Shown") }, { "CFBundleName", text("Plain") } }, {},
            QStringLiteral("Shown"), ApplicationActivationPolicy::Regular },
        { "bundle name", { { "CFBundleName", text("Plain") } }, {}, QStringLiteral("Plain"),
            ApplicationActivationPolicy::Regular },
        { "localized value first", { { "CFBundleDisplayName", text("Shown") } },
            "/* names */\n\"CFBundleDisplayName\" = \"Gez\\u00E9igt\";\n", QStringLiteral("Gezéigt"),
            ApplicationActivationPolicy::Regular },
        { "localized in UTF-16", { { "CFBundleName", text("Plain") } },
            utf16LittleEndian(QStringLiteral("CFBundleName = \"Übersetzt\";")), QStringLiteral("Übersetzt"),
            ApplicationActivationPolicy::Regular },
        { "empty names fall to the file name", { { "CFBundleDisplayName", text("") }, { "CFBundleName", text("") } },
            {}, QStringLiteral("Sample"), ApplicationActivationPolicy::Regular },
        { "agent", { { "CFBundleName", text("Agent") }, { "LSUIElement", PropertyList::boolean(true) } }, {},
            QStringLiteral("Agent"), ApplicationActivationPolicy::Accessory },
        { "background only as string", { { "CFBundleName", text("Daemon") }, { "LSBackgroundOnly", text("1") } }, {},
            QStringLiteral("Daemon"), ApplicationActivationPolicy::Prohibited },
    };
    for (const Row &row : rows) {
        QTemporaryDir dir;
        const Bundle bundle(writeBundle(dir, row.info, row.strings));
        EXPECT_EQ(bundle.displayName(), row.expectedName) << row.name;
        EXPECT_EQ(bundle.activationPolicy(), row.expectedPolicy) << row.name;
    }
    // The fallback to the file name needs a bundle that is there: this path would offer "Gone",
    // but a missing bundle has no name.
    EXPECT_EQ(Bundle(QStringLiteral("/nonexistent/Gone.app")).displayName(), QString());
}

// The name a program gives itself: a key's localized value decides for that key even
// when empty, so the plain value under it is not consulted; no folder name here.
TEST(Bundle, NameFromInfoDictionaryTakesEachKeysLocalizedValueFirst)
{
    const auto text = [](const char *value) { return PropertyList(QString::fromUtf8(value)); };
    struct Row
    {
        const char *name;
        PropertyList::Dictionary info;
        QByteArray strings;
        // Empty asks for the default keys, where CFBundleDisplayName comes before CFBundleName. A
        // list given here replaces them entirely, so asking for the display name alone finds
        // nothing even though CFBundleName is set.
        QStringList keys;
        // In the row with the empty localized value, CFBundleDisplayName resolves to "" and its
        // plain "Shown" is passed over; the search moves to CFBundleName, which has no localized
        // value, and ends at "Plain". An integer is not a name, so 7 yields nothing.
        QString expected;
    } rows[] = {
        { "display name", { { "CFBundleDisplayName", text("Shown") }, { "CFBundleName", text("Plain") } }, {}, {},
            QStringLiteral("Shown") },
        { "bundle name", { { "CFBundleName", text("Plain") } }, {}, {}, QStringLiteral("Plain") },
        { "localized display name", { { "CFBundleDisplayName", text("Shown") } },
            "\"CFBundleDisplayName\" = \"Gezeigt\";\n", {}, QStringLiteral("Gezeigt") },
        { "an empty localized value skips the plain one",
            { { "CFBundleDisplayName", text("Shown") }, { "CFBundleName", text("Plain") } },
            "\"CFBundleDisplayName\" = \"\";\n", {}, QStringLiteral("Plain") },
        { "a localized value stands in for a missing one", {}, "\"CFBundleName\" = \"Only here\";\n", {},
            QStringLiteral("Only here") },
        { "no name", { { "CFBundleDisplayName", PropertyList::integer(7) } }, {}, {}, QString() },
        { "the keys asked for only", { { "CFBundleName", text("Plain") } }, {},
            { QStringLiteral("CFBundleDisplayName") }, QString() },
    };
    for (const Row &row : rows) {
        QTemporaryDir dir;
        const Bundle bundle(writeBundle(dir, row.info, row.strings));
        const QString name
            = row.keys.isEmpty() ? bundle.nameFromInfoDictionary() : bundle.nameFromInfoDictionary(row.keys);
        EXPECT_EQ(name, row.expected) << row.name;
    }

    // This program's name falls back to the running program's.
    QTemporaryDir dir;
    // The temporary folder is declared before the override, so it is destroyed after it and the
    // bundle's files last as long as the bundle is installed.
    ScopedOverride<Bundle> nameless(std::make_shared<Bundle>(writeBundle(dir, {}, {})));
    EXPECT_EQ(Bundle::mainApplicationName(),
        QCoreApplication::applicationName().isEmpty() ? QFileInfo(QCoreApplication::applicationFilePath()).fileName()
                                                      : QCoreApplication::applicationName());
    QTemporaryDir named;
    // Nested on top of the nameless override, and the later one wins while both stand. Locals are
    // destroyed in reverse order, so the two are undone in the right sequence.
    ScopedOverride<Bundle> main(
        std::make_shared<Bundle>(writeBundle(named, { { "CFBundleName", text("Keylooms") } }, {})));
    EXPECT_EQ(Bundle::mainApplicationName(), QStringLiteral("Keylooms"));
}

TEST(Bundle, ExecutableNameIsOnePlainFileName)
{
    struct Row
    {
        const char *name;
        PropertyList value;
        QString expected; // the name; the path is Contents/MacOS/<name>
    } rows[] = {
        { "plain", PropertyList(QStringLiteral("App")), QStringLiteral("App") },
        { "missing file is still declared", PropertyList(QStringLiteral("Missing")), QStringLiteral("Missing") },
        { "climbs out", PropertyList(QStringLiteral("../../../bin/sh")), QString() },
        { "absolute", PropertyList(QStringLiteral("/bin/sh")), QString() },
        { "parent", PropertyList(QStringLiteral("..")), QString() },
        { "dot", PropertyList(QStringLiteral(".")), QString() },
        { "NUL inside", PropertyList(QString(QStringLiteral("A") + QChar(0) + QStringLiteral("B"))), QString() },
        { "empty", PropertyList(QString()), QString() },
        { "not text", PropertyList::integer(3), QString() },
    };
    for (const Row &row : rows) {
        QTemporaryDir dir;
        // writeBundle() creates no Contents/MacOS folder, so none of these executables exist. The
        // name is judged as text alone: one path component, neither "." nor "..".
        const Bundle bundle(writeBundle(dir, { { QStringLiteral("CFBundleExecutable"), row.value } }));
        EXPECT_EQ(bundle.executableName(), row.expected) << row.name;
        // A refused name must empty the path as well; otherwise "../../../bin/sh" would turn into
        // a path outside the bundle.
        EXPECT_EQ(bundle.executablePath(),
            row.expected.isEmpty() ? QString()
                                   : bundle.bundlePath() + QStringLiteral("/Contents/MacOS/") + row.expected)
            << row.name;
    }
}

TEST(StringsFile, ParsesEscapesAndComments)
{
    QString error;
    QFile file(resource(QStringLiteral("en.lproj/Localizable.strings")));
    // Without this stop an unreadable fixture would be parsed as empty input, which is no fault,
    // and the failure would point at the parser.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QHash<QString, QString> table = StringsFile::parse(file.readAll(), &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(table.size(), 4);
    // The expected value holds a tab, then a backslash followed by the letter n, then a real line
    // break. An escaped backslash must not join the "n" after it to form another line break.
    EXPECT_EQ(table.value(QStringLiteral("Quote \"x\"")), QStringLiteral("Say \"x\"\tnow\\n\nnext"));
}

TEST(StringsFile, HostileInputNeverCrashes)
{
    struct Row
    {
        const char *name;
        // Rows with a zero byte inside pass an explicit length, because the constructor would
        // otherwise stop at the first zero. In the UTF-16 row that is 2 bytes of order mark plus 8
        // characters of 2 bytes, 18 in all.
        QByteArray bytes;
        // Entries kept, including those read before a fault. A pair counts only once its semicolon
        // is read: the unterminated comment comes after a finished pair and leaves 1, while the
        // missing semicolon leaves 0. A key alone counts as an entry, and a property list
        // contributes only its text values, so the integer "n" is dropped without a fault.
        int entries;
        bool fault;
    } rows[] = {
        { "Empty", QByteArray(), 0, false },
        { "Bom", QByteArray("\xEF\xBB\xBF\"a\" = \"b\";"), 1, false },
        { "NoSpaces", QByteArray("\"a\"=\"b\";\"c\"=\"d\";"), 2, false },
        { "UnterminatedString", QByteArray("\"a\" = \"b"), 0, true },
        { "UnterminatedComment", QByteArray("\"a\" = \"b\"; /* open"), 1, true },
        { "BareWords", QByteArray("a = b.c;\nd_1 = \"e\";"), 2, false },
        { "KeyAlone", QByteArray("\"a\";"), 1, false },
        { "NoKey", QByteArray("= \"b\";"), 0, true },
        { "WordWithSpace", QByteArray("a b = \"c\";"), 0, true },
        { "MissingSemicolon", QByteArray("\"a\" = \"b\" \"c\" = \"d\";"), 0, true },
        { "Utf16BigEndian", QByteArray("\xfe\xff\0\"\0a\0\"\0=\0\"\0b\0\"\0;", 18), 1, false },
        { "XmlPropertyList",
            PropertyList::dictionary({ { QStringLiteral("a"), PropertyList(QStringLiteral("b")) },
                                         { QStringLiteral("n"), PropertyList::integer(1) } })
                .serialize(PropertyList::Format::Xml),
            1, false },
        { "BinaryPropertyList",
            PropertyList::dictionary({ { QStringLiteral("a"), PropertyList(QStringLiteral("b")) } })
                .serialize(PropertyList::Format::Binary),
            1, false },
        { "PropertyListArray",
            PropertyList::array({ PropertyList(QStringLiteral("x")) }).serialize(PropertyList::Format::Binary), 0,
            true },
        { "ShortUnicodeEscape", QByteArray("\"a\" = \"\\U12\";"), 0, true },
        { "NonHexEscape", QByteArray("\"a\" = \"\\U12G4\";"), 0, true },
        { "BackslashAtEnd", QByteArray("\"a\" = \"\\"), 0, true },
        { "NonUtf8", QByteArray("\"k\xff\" = \"v\xc3(\";"), 1, false },
        { "NulInside", QByteArray("\"a\0b\" = \"c\";", 12), 1, false },
    };
    for (const Row &row : rows) {
        // Made anew for each row, so a message from one row cannot pass for a fault in the next.
        QString error;
        const QHash<QString, QString> table = StringsFile::parse(row.bytes, &error);
        EXPECT_EQ(table.size(), row.entries) << row.name;
        EXPECT_EQ(!error.isEmpty(), row.fault) << row.name << " " << error.toStdString();
    }
}

// A table is read from another application's bundle: a FIFO put in its place is refused
// at once, and so is a file over the size bound.
TEST(StringsFile, ReadsRegularFilesOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("InfoPlist.strings"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here. The read
    // runs on its own thread so that a regression fails after ten seconds instead of hanging the
    // whole run.
    auto reading = std::async(std::launch::async, [&] {
        QString error;
        const auto table = StringsFile::readFile(fifo, &error);
        return std::pair(table.size(), error);
    });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Lets the blocked reader go before failing.
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        // A non-blocking open for writing succeeds only if a reader has the FIFO open or is
        // waiting in its open; closing the descriptor again then gives that reader end of file.
        if (writer >= 0)
            ::close(writer);
        // The thread uses the path by reference, so it has to finish before FAIL returns from the
        // test and destroys the locals.
        reading.wait();
        FAIL() << "reading a FIFO blocked";
    }
    const auto [entries, error] = reading.get();
    EXPECT_EQ(entries, 0);
    EXPECT_EQ(error, QStringLiteral("Not a regular file"));

    const QString big = dir.filePath(QStringLiteral("Big.strings"));
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One byte over the bound is the smallest size that must be refused. Resizing sets the length
    // without the test having to write that much data.
    ASSERT_TRUE(file.resize(StringsFile::MaximumFileSize + 1));
    file.close();
    QString error2;
    EXPECT_TRUE(StringsFile::readFile(big, &error2).isEmpty());
    EXPECT_EQ(error2, QStringLiteral("larger than %1 bytes").arg(StringsFile::MaximumFileSize));

    QString missing;
    EXPECT_TRUE(StringsFile::readFile(dir.filePath(QStringLiteral("none.strings")), &missing).isEmpty());
    // Only the presence of a message is checked, since no particular wording is required for a
    // file that does not exist.
    EXPECT_FALSE(missing.isEmpty());
}

TEST(KLFormat, FillsPlaceholdersInOnePass)
{
    struct Row
    {
        const char *name;
        QString format;
        // Taken from left to right, one for each recognised placeholder; "%%" takes none, so
        // "%d%%" with 50 gives "50%". The argument's own type decides the text: "%d" given "seven"
        // prints "seven", and "%@" given 42 prints "42".
        QVariantList arguments;
        // Placeholders without an argument and unknown sequences stay as written, down to a lone
        // "%" at the end. Inserted text is not scanned again, so an argument holding "%@" cannot
        // use up the next one.
        QString expected;
    } rows[] = {
        { "Object", QStringLiteral("Open %@?"), { QStringLiteral("Mail") }, QStringLiteral("Open Mail?") },
        { "InOrder", QStringLiteral("%@ has %lu items, %ld left, %d%%"),
            { QStringLiteral("A"), quint64(3), qint64(-2), 50 }, QStringLiteral("A has 3 items, -2 left, 50%") },
        { "ArgumentTextNotRescanned", QStringLiteral("%@ and %@"), { QStringLiteral("%@ %d %%"), QStringLiteral("x") },
            QStringLiteral("%@ %d %% and x") },
        { "MissingArgumentStays", QStringLiteral("%@ %d"), { QStringLiteral("one") }, QStringLiteral("one %d") },
        { "UnknownSequenceStays", QStringLiteral("%x %l %lx %"), {}, QStringLiteral("%x %l %lx %") },
        { "CStringAndUnsigned", QStringLiteral("(%s) %u"), { QStringLiteral("No space left"), 7u },
            QStringLiteral("(No space left) 7") },
        { "AllMissingStay", QStringLiteral("%@ %s %u %lu"), {}, QStringLiteral("%@ %s %u %lu") },
        { "NumberAsObject", QStringLiteral("%@"), { 42 }, QStringLiteral("42") },
        { "TextAsNumber", QStringLiteral("%d"), { QStringLiteral("seven") }, QStringLiteral("seven") },
        { "ExtraArgumentsIgnored", QStringLiteral("plain"), { 1, 2 }, QStringLiteral("plain") },
    };
    for (const Row &row : rows)
        EXPECT_EQ(KLFormat(row.format, row.arguments), row.expected) << row.name;

    // The other way to call it passes the arguments directly instead of in a list, and must fill
    // the placeholders just the same.
    EXPECT_EQ(KLFormat(QStringLiteral("%@: %lu"), QStringLiteral("n"), 7ul), QStringLiteral("n: 7"));
}

} // namespace

// The string-table fuzzer's seeds: every form the reader takes, each read whole.
TEST(StringsFile, FuzzSeedsReadWithoutFault)
{
    // Each seed has to give at least one entry and no error. An input that is meant to fail, or a
    // table that is validly empty, belongs in the rows of HostileInputNeverCrashes and not in this
    // corpus.
    for (const auto &[name, bytes] : kltest::runFuzzCorpus(QStringLiteral("strings"))) {
        QString error;
        EXPECT_FALSE(StringsFile::parse(bytes, &error).isEmpty()) << name.toStdString();
        EXPECT_TRUE(error.isEmpty()) << name.toStdString() << ": " << error.toStdString();
    }
}
