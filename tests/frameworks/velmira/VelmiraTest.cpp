// The updater against a loopback HTTP server: feeds, headers, failures, the offer and
// the checks before anything reaches the installer.

#include "frameworks/velmira/VLAppcast.h"
#include "frameworks/velmira/VLKorvaneReleaseNotesHelper.h"
#include "frameworks/velmira/VLUpdateWindow.h"
#include "frameworks/velmira/VLUpdater.h"

#include "platform/bundle/Bundle.h"
#include "platform/plist/PropertyList.h"
#include "platform/prefs/UserDefaults.h"
#include "platform/runtime/SharedService.h"

#include "support/TemporaryHome.h"
#include "support/FuzzCorpus.h"
#include "support/WaitUntil.h"
#include "support/crypto/TestKeys.h"
#include "support/network/LoopbackHttpServer.h"
#include "support/runtime/ManualScheduler.h"
#include "support/ui/Screenshot.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QPushButton>

namespace {
// Items go in exactly as given, so a test can pass broken or hostile markup as well as the output
// of item(). An empty list still makes a complete feed with a channel, which the updater takes as
// "nothing newer" and not as an error.
QByteArray feed(const QList<QByteArray> &items)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                     "<rss version=\"2.0\" xmlns:velmira=\"https://www.korvane.com/xml-namespaces/velmira\"><channel>"
                     "<title>Host</title>";
    for (const QByteArray &item : items)
        xml += item;
    return xml + "</channel></rss>";
}

// The arguments are spliced in without escaping, so notes that hold markup must arrive already
// escaped for XML. The version also fills the title and, with ".0" added, the shown version: "110"
// gives the title "Version 110" and the shown version "110.0". An overlong version therefore makes
// an overlong title too.
QByteArray item(const QByteArray &version, const QByteArray &url, const QByteArray &signature, qint64 length = 0,
    const QByteArray &notes = "Fixes.")
{
    return "<item><title>Version " + version + "</title><velmira:version>" + version
        + "</velmira:version><velmira:shortVersionString>" + version + ".0</velmira:shortVersionString><description>"
        + notes + "</description><enclosure url=\"" + url + "\" length=\"" + QByteArray::number(length)
        + "\" type=\"application/octet-stream\" velmira:edSignature=\"" + signature + "\"/></item>";
}

// Stands in for the user: each shown step becomes a line in events, and an offer is answered at
// once with the prepared choice. A test sets answer before it starts the check, because the reply
// is given inside showUpdateFound, before that call returns.
class ScriptedUserDriver : public VLUserDriver
{
public:
    Choice answer = Choice::Later;
    QStringList events;
    QString releaseNotes;

    void showUpdateFound(const VLAppcastItem &item, const QString &notes, Reply reply) override
    {
        events.append(QStringLiteral("offer ") + item.versionString);
        releaseNotes = notes;
        reply(answer);
    }
    void showUpToDate(const QString &name, const QString &version) override
    {
        events.append(QStringLiteral("up to date ") + name + QLatin1Char(' ') + version);
    }
    // Progress leaves no trace in events, since its number of calls depends on how the data
    // arrives. The tests that wait for exactly two events, the offer and the failure, rely on
    // this.
    void showDownloadProgress(qint64, qint64) override { }
    void showInstalling() override { events.append(QStringLiteral("installing")); }
    void showInstallationFailed(const QString &message) override { events.append(QStringLiteral("failed ") + message); }
    void showNews(const VLNewsItem &item, const QString &) override
    {
        events.append(QStringLiteral("news ") + item.title);
    }
    void showNoNews() override { events.append(QStringLiteral("no news")); }
};

// Records how a check ended. A finished update check and a failed one both add a line to events,
// and checkAndWait() takes that growth as its signal, so a callback that ends a check must keep
// appending here.
class RecordingDelegate : public VLUpdaterDelegate
{
public:
    QMap<QString, QString> headers;
    QStringList events;
    std::optional<VLHTTPResponse> response;
    std::optional<Error> error;
    bool userInitiated = false;

    // The headers are handed over from inside this callback, anew for each check, and an empty map
    // is handed over as well. The returned map is empty, so nothing is added to the address and
    // the server sees plain "/cast.php".
    QMap<QString, QString> feedParametersForUpdater(VLUpdater &updater) override
    {
        updater.setHttpHeaders(headers);
        return {};
    }
    void updaterDidLoadFeedDataWithResponseError(
        VLUpdater &, const QByteArray &, const std::optional<VLHTTPResponse> &r, const std::optional<Error> &) override
    {
        response = r;
    }
    void updaterDidFinishCheckingForUpdates(VLUpdater &) override { events.append(QStringLiteral("finished")); }
    void updaterDidFailWithErrorUserInitiated(VLUpdater &, const Error &e, bool user) override
    {
        error = e;
        userInitiated = user;
        events.append(QStringLiteral("failed %1").arg(e.code));
    }
    void updaterDidFailNewsCheckWithErrorUserInitiated(VLUpdater &, const Error &e, bool) override
    {
        // A failed news check leaves error and userInitiated untouched; it can be told from a
        // failed update check by the "news failed" prefix alone.
        events.append(QStringLiteral("news failed %1").arg(e.code));
    }
};

// Collects what Qt warns about while it lives (the network stack reports its own
// misuse only there).
class QtWarningCapture
{
public:
    // Qt takes a plain function pointer as its handler, so the lambda can capture nothing and
    // finds the object through the static pointer. That pointer is set before the handler is
    // installed, because a message may arrive right after. One capture may live at a time, as a
    // second would take over the pointer.
    QtWarningCapture()
    {
        current = this;
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
            // Warnings and everything graver are kept; debug and info output is dropped. Nothing
            // is passed on to the previous handler while the capture lives.
            if (type != QtDebugMsg && type != QtInfoMsg)
                current->messages.append(message);
        });
    }
    ~QtWarningCapture()
    {
        // The reverse of the constructor: the handler goes first, so that no message can reach it
        // once the pointer is null.
        qInstallMessageHandler(m_previous);
        current = nullptr;
    }
    // The static pointer holds the address of this very object, and the destructor restores a
    // global handler, which must happen once.
    QtWarningCapture(const QtWarningCapture &) = delete;
    QtWarningCapture &operator=(const QtWarningCapture &) = delete;

    QStringList messages;

private:
    static inline QtWarningCapture *current = nullptr;
    QtMessageHandler m_previous = nullptr;
};

class VelmiraTest : public ::testing::Test
{
protected:
    // Builds a host application in the temporary home and an updater for it. The order matters:
    // Info.plist must be on disk before the Bundle is made from that folder, and the updater gets
    // its key, addresses and handlers before startUpdater().
    void SetUp() override
    {
        // The two versions play different parts: feed versions are compared with the 100, so "110"
        // is newer and "90" older, while the 1.0 is what the user gets to read in "up to date Host
        // 1.0".
        PropertyList::Dictionary info {
            { QStringLiteral("CFBundleIdentifier"), PropertyList(QStringLiteral("com.example.Host")) },
            { QStringLiteral("CFBundleName"), PropertyList(QStringLiteral("Host")) },
            { QStringLiteral("CFBundleExecutable"), PropertyList(QStringLiteral("Host")) },
            { QStringLiteral("CFBundleVersion"), PropertyList(QStringLiteral("100")) },
            { QStringLiteral("CFBundleShortVersionString"), PropertyList(QStringLiteral("1.0")) },
        };
        ASSERT_TRUE(home.writeFile(QStringLiteral("Applications/Host.app/Contents/Info.plist"),
            PropertyList::dictionary(info).serialize(PropertyList::Format::Xml)));
        mainBundle.emplace(std::make_shared<Bundle>(home.filePath(QStringLiteral("Applications/Host.app"))));
        updater = std::make_unique<VLUpdater>(&scheduler, driver);
        updater->setDelegate(&delegate);
        // Enclosures must be signed with the private half of this pair. A signature from another
        // pair, such as TestKeyPair(4), has to be refused.
        updater->setPublicEDKey(QString::fromLatin1(key.publicKeyBase64()));
        updater->setFeedURL(QUrl(server.url(QStringLiteral("/cast.php"))));
        // Nothing exists at this path until a test writes a script there, so a test that expects
        // an installer run has to create it and make it executable.
        updater->setInstallerPath(home.filePath(QStringLiteral("installer.sh")));
        // A request to quit is only noted, as a real quit would end the test process.
        updater->setTerminationHandler([this] { terminated = true; });
        updater->startUpdater();
    }
    // The updater goes while the main bundle is still overridden, so that it does not outlive the
    // host it was set up for. Both resets also work if SetUp() stopped early and left them empty.
    void TearDown() override
    {
        updater.reset();
        mainBundle.reset();
    }

    // Runs one update check to its end, as the delegate sees it. A download that follows an
    // accepted offer may still be running on return, so those tests wait for the driver's events
    // as well. A timeout here ends this helper but not the calling test.
    void checkAndWait(bool userInitiated = true)
    {
        // Counted before the check starts, so an outcome reported from within the call is not
        // missed.
        const qsizetype before = delegate.events.size();
        if (userInitiated)
            updater->checkForUpdates();
        else
            updater->checkForUpdatesInBackground();
        ASSERT_TRUE(waitUntil([&] { return delegate.events.size() > before; }));
    }

    // What failed downloads left in the cache folder.
    QStringList downloadsLeft() const
    {
        // Folders and hidden entries count too, so even an empty subfolder left behind shows up.
        // If the download folder was never made, the list is simply empty.
        QStringList left;
        QDirIterator it(home.filePath(QStringLiteral("Library/Caches/com.example.Host/Velmira/Downloads")),
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            left.append(it.next());
        return left;
    }

    TemporaryHome home;
    // Optional because it can only be made once SetUp() has written the bundle's files, and
    // because TearDown() has to end it at a set moment.
    std::optional<ScopedOverride<Bundle>> mainBundle;
    LoopbackHttpServer server;
    // Time for the updater stands still unless a test advances this scheduler, so a day or a
    // timeout passes without waiting. Network traffic still needs real time, hence the waitUntil()
    // calls after an advance.
    ManualScheduler scheduler;
    std::shared_ptr<ScriptedUserDriver> driver = std::make_shared<ScriptedUserDriver>();
    // The updater is given a plain pointer to this member, so it must outlive the updater; being
    // declared earlier, it is destroyed later.
    RecordingDelegate delegate;
    kltest::TestKeyPair key { 3 };
    std::unique_ptr<VLUpdater> updater;
    bool terminated = false;
};
} // namespace

TEST(VelmiraFeed, ReadsItemsAndSkipsThoseThatLackAVersionOrAnEnclosure)
{
    // The notes are escaped twice. Reading the XML turns them into "<p>New &amp; better</p>", and
    // reducing them to text gives "New & better". Of the other two items one has no version and
    // the other a file: address as enclosure; both are left out while the feed as a whole still
    // reads.
    const QByteArray xml = feed({ item("110", "https://example.com/Host-1.1.zip", "c2ln", 1234,
                                      "&lt;p&gt;New &amp;amp; better&lt;/p&gt;"),
        "<item><title>No version</title><enclosure url=\"https://example.com/a.zip\" length=\"1\"/></item>",
        "<item><velmira:version>120</velmira:version><enclosure url=\"file:///etc/passwd\" length=\"1\"/></item>" });
    Error error;
    const auto items = VLAppcast::parseUpdateFeed(xml, &error);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1);
    const VLAppcastItem &first = items->first();
    EXPECT_EQ(first.versionString, QStringLiteral("110"));
    EXPECT_EQ(first.shownVersion(), QStringLiteral("110.0"));
    EXPECT_EQ(first.fileURL, QUrl(QStringLiteral("https://example.com/Host-1.1.zip")));
    EXPECT_EQ(first.contentLength, 1234);
    EXPECT_EQ(first.edSignature, QStringLiteral("c2ln"));
    EXPECT_EQ(VLKorvaneReleaseNotesHelper().plainTextReleaseNotes(first), QStringLiteral("New & better"));
}

TEST(VelmiraFeed, HostileDocumentsAreUnreadable)
{
    QByteArray many;
    // The loop includes the bound itself, so it makes MaximumItems + 1 items, one more than a feed
    // may hold. They are joined into one string, which feed() wraps like any other item.
    for (int i = 0; i <= VLAppcast::MaximumItems; ++i)
        many += item("1", "https://example.com/a.zip", "s");
    // Each document must be refused by both readers. The truncated one is cut after 120 bytes,
    // inside the opening rss tag, so no channel is ever reached. The entity case declares its own
    // entities, one built from four copies of another.
    const struct
    {
        const char *name;
        QByteArray data;
    } cases[] = {
        { "empty", "" },
        { "not xml", "{\"version\": 2}" },
        { "truncated", feed({ item("110", "https://example.com/a.zip", "s") }).left(120) },
        { "entity expansion",
            "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
            "<rss><channel><title>&b;</title></channel></rss>" },
        { "other root", "<feed><channel/></feed>" },
        { "no channel", "<rss version=\"2.0\"></rss>" },
        { "too many items", feed({ many }) },
    };
    for (const auto &c : cases) {
        // A fresh Error for each case, so that a code left by the case before cannot satisfy the
        // check.
        Error error;
        EXPECT_FALSE(VLAppcast::parseUpdateFeed(c.data, &error)) << c.name;
        EXPECT_EQ(error.code, 1002) << c.name;
        EXPECT_FALSE(VLAppcast::parseNewsFeed(c.data)) << c.name;
    }
}

// Feeds that are well formed but exceed the reader's bounds: refused with the feed error by
// the reader the part belongs to, before the recursion, the copy or the stored value.
TEST(VelmiraFeed, FeedsBeyondTheBoundsAreUnreadable)
{
    // The name is repeated as opening tags only. The rss, channel, item and description elements
    // already make four levels, so MaximumDepth - 3 further tags reach MaximumDepth + 1, one more
    // than the reader allows.
    const auto nested = [](int depth, const QByteArray &name) {
        return "<item><description>" + name.repeated(depth) + "</description></item>";
    };
    // One character over the bound, the smallest length that must be refused.
    const QByteArray longText(int(VLAppcast::MaximumTextLength) + 1, 'v');
    const QByteArray url = "https://example.com/a.zip";
    // The readers differ in what they look at, hence two flags. A signature or enclosure address
    // matters to the update reader alone and a guid to the news reader alone, while titles, notes
    // and depth count for both. The guid case has no version, so the update reader skips that item
    // and still returns a readable feed.
    const struct
    {
        const char *name;
        QByteArray data;
        bool update; // refused by the update-feed reader
        bool news; // refused by the news reader
    } cases[] = {
        { "200,000 nested elements in the notes", feed({ nested(200'000, "<b>") }), true, true },
        { "200,000 nested unknown elements", feed({ QByteArray("<x>").repeated(200'000) }), true, true },
        { "nested one level too deep", feed({ nested(VLAppcast::MaximumDepth - 3, "<b>") }), true, true },
        { "overlong version (and title)", feed({ item(longText, url, "s") }), true, true },
        { "overlong signature attribute", feed({ item("110", url, longText) }), true, false },
        { "overlong enclosure url", feed({ item("110", url + "?" + longText, "s") }), true, false },
        { "overlong title", feed({ "<item><title>" + longText + "</title></item>" }), true, true },
        { "3 MiB guid", feed({ "<item><title>t</title><guid>" + QByteArray(3 << 20, 'g') + "</guid></item>" }), false,
            true },
        { "overlong notes",
            feed({ "<item><description>" + QByteArray(int(VLAppcast::MaximumDescriptionLength) + 1, 'n')
                + "</description></item>" }),
            true, true },
    };
    for (const auto &c : cases) {
        Error error;
        // The comparison works both ways: a true flag demands a refusal, and a false one demands
        // that the reader accepts the same bytes.
        EXPECT_EQ(!VLAppcast::parseUpdateFeed(c.data, &error), c.update) << c.name;
        if (c.update) {
            EXPECT_EQ(error.code, 1002) << c.name;
        }
        // Cleared between the readers, otherwise the code set by the update reader could pass for
        // that of the news reader.
        error = {};
        EXPECT_EQ(!VLAppcast::parseNewsFeed(c.data, &error), c.news) << c.name;
        if (c.news) {
            EXPECT_EQ(error.code, 1002) << c.name;
        }
    }

    // At the bounds themselves the feed still reads.
    const QByteArray deepest = feed({ "<item><title>Deep</title><velmira:version>110</velmira:version>"
                                      "<description>"
        + QByteArray("<b>").repeated(VLAppcast::MaximumDepth - 4) + "notes"
        + QByteArray("</b>").repeated(VLAppcast::MaximumDepth - 4) + "</description><enclosure url=\"" + url
        + "\" length=\"1\"/></item>" });
    // Four levels of feed plus MaximumDepth - 4 tags are exactly MaximumDepth, so this must read.
    // The nested tags themselves are dropped and their text is kept, which leaves "notes".
    const auto items = VLAppcast::parseUpdateFeed(deepest);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1);
    EXPECT_EQ(items->first().itemDescription, QStringLiteral("notes"));
    const QByteArray longest(int(VLAppcast::MaximumTextLength), 'g');
    const auto news = VLAppcast::parseNewsFeed(feed({ "<item><title>t</title><guid>" + longest + "</guid></item>" }));
    ASSERT_TRUE(news);
    ASSERT_EQ(news->size(), 1);
    EXPECT_EQ(news->first().guid, QString::fromLatin1(longest));
}

// Release notes reduced to text: what a reader of the update window expects to see, and
// hostile markup that must come out as text without the cost growing with its nesting.
TEST(VelmiraFeed, ReleaseNotesBecomePlainText)
{
    // White space is treated in two ways. Text without markup keeps its line breaks and only loses
    // the space around it, while in marked-up notes a run such as "\n\t" becomes one space, unless
    // it stands in a pre element. An unknown entity such as "&bogus;" stays as written.
    const struct
    {
        const char *name;
        QString notes;
        QString text;
    } cases[] = {
        { "plain text stays", QStringLiteral("  Faster menus.\nFewer crashes.  "),
            QStringLiteral("Faster menus.\nFewer crashes.") },
        { "a < b is no markup", QStringLiteral("a < b & c > d"), QStringLiteral("a < b & c > d") },
        { "paragraphs and breaks", QStringLiteral("<p>One</p>\n<p>Two<br>Three</p>"),
            QStringLiteral("One\nTwo\nThree") },
        { "list items", QStringLiteral("<ul>\n  <li>Faster</li>\n  <li>Smaller</li>\n</ul>"),
            QStringLiteral("Faster\nSmaller") },
        { "white space collapses", QStringLiteral("<b>New</b>   and\n\t<i>better</i>"),
            QStringLiteral("New and better") },
        { "entities", QStringLiteral("<p>&lt;tag&gt; &amp; &quot;q&quot; &#233;&#x4E2D; &copy; &bogus; &</p>"),
            QStringLiteral("<tag> & \"q\" \u00E9\u4E2D \u00A9 &bogus; &") },
        { "no-break spaces stay", QStringLiteral("<p>a&nbsp;&nbsp;b</p>"), QStringLiteral("a  b") },
        { "scripts, styles, comments", QStringLiteral("<style>p{}</style><script>alert(1)</script><!-- c -->"
                                                      "<p title=\"a > b\">Text</p>"),
            QStringLiteral("Text") },
        { "preformatted text keeps its spaces", QStringLiteral("<pre>a  b\n c</pre>"), QStringLiteral("a  b\n c") },
        { "unclosed tag", QStringLiteral("<p>Text<b"), QStringLiteral("Text") },
        { "20,000 nested tables",
            QStringLiteral("<table><tr><td>").repeated(20'000) + QStringLiteral("deep")
                + QStringLiteral("</td></tr></table>").repeated(20'000),
            QStringLiteral("deep") },
        { "280,000 nested divs", QStringLiteral("<div>").repeated(280'000) + QStringLiteral("x"),
            QStringLiteral("x") },
        { "a million ampersands", QString(1'000'000, QLatin1Char('&')) + QStringLiteral("<b>"),
            QStringList(500, QString(2000, QLatin1Char('&'))).join(QLatin1Char('\n')) },
        { "a million open tags", QStringLiteral("<a").repeated(1'000'000) + QStringLiteral(">"), QString() },
        // The window lays out a paragraph in time that grows with the square of its length.
        { "an endless word is broken", QString(5000, QLatin1Char('w')),
            QString(2000, QLatin1Char('w')) + QLatin1Char('\n') + QString(2000, QLatin1Char('w')) + QLatin1Char('\n')
                + QString(1000, QLatin1Char('w')) },
        { "a long line breaks at its last space", QStringLiteral("word ").repeated(500),
            QStringLiteral("word ").repeated(399) + QStringLiteral("word\n") + QStringLiteral("word ").repeated(99)
                + QStringLiteral("word") },
    };
    // The long cases follow from the limit of 2000 characters a line. 5000 letters break into
    // 2000, 2000 and 1000 with nothing lost. In 500 times "word " the first 400 words take 1999
    // characters and the space after them becomes the break, leaving 100 words for the second
    // line.
    for (const auto &c : cases)
        EXPECT_EQ(VLKorvaneReleaseNotesHelper::plainText(c.notes), c.text) << c.name;
}

TEST(VelmiraFeed, VersionsCompareByTheirNumbers)
{
    // The parts are compared as numbers, so 10 beats 9 in "1.10" and "010" equals "10". A letter
    // suffix ranks before the bare version: "1.0b2" is older than "1.0b10", and both sorts of
    // suffix count their own number. The results are exactly -1, 0 or 1.
    const struct
    {
        const char *a;
        const char *b;
        int expected;
    } cases[] = {
        { "1.10", "1.9", 1 },
        { "1.0", "1.0", 0 },
        { "1.0", "1.0.1", -1 },
        { "1.0b2", "1.0", -1 },
        { "1.0b2", "1.0b10", -1 },
        { "200", "100", 1 },
        { "010", "10", 0 },
        { "2.0", "10.0", -1 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(VLAppcast::compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.expected)
            << c.a << " vs " << c.b;
}

TEST_F(VelmiraTest, HeadersSetByTheDelegateGoOutWithThatRequestOnly)
{
    // The feed has no items, so the check succeeds with nothing to offer; the extra response
    // header is there to be found again through the delegate.
    server.serve(feed({}), { { "Korvane-Newsletter", "yes" } });
    delegate.headers = { { QStringLiteral("x-app-name"), QStringLiteral("Host") },
        { QStringLiteral("korvane-uuid"), QStringLiteral("ABC") } };
    checkAndWait();
    ASSERT_EQ(server.requestCount(), 1);
    const LoopbackHttpServer::Request &request = server.requests().first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/cast.php");
    EXPECT_EQ(request.header("x-app-name"), "Host");
    EXPECT_EQ(request.header("korvane-uuid"), "ABC");
    ASSERT_TRUE(delegate.response);
    EXPECT_EQ(delegate.response->statusCode, 200);
    EXPECT_EQ(delegate.response->allHeaderFields().value(QStringLiteral("Korvane-Newsletter")), QStringLiteral("yes"));
    EXPECT_EQ(driver->events, QStringList { QStringLiteral("up to date Host 1.0") });

    // The second check hands over an empty map, so a header seen in its request could only have
    // been carried over from the first.
    delegate.headers.clear();
    checkAndWait(false);
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_FALSE(server.requests().last().hasHeader("korvane-uuid"));
    EXPECT_EQ(driver->events.size(), 1) << "a background check that finds nothing shows nothing";
}

TEST_F(VelmiraTest, FailedChecksReachTheDelegateWithTheirReason)
{
    // A second server on its own port, which should see no request at all; the redirect case
    // points at it.
    LoopbackHttpServer elsewhere;
    // qCompress puts a four-byte length before its output. Cutting it off leaves a bare zlib
    // stream, the form HTTP calls "deflate".
    const QByteArray deflateBomb = qCompress(QByteArray(64 << 20, '\0'), 9).mid(4);
    const QtWarningCapture warnings;
    // The codes tell the reasons apart: 1002 for an unreadable feed, 1003 for one that is too
    // large, 1005 for a redirect to another host and 1006 for an error status. The two 100 MiB
    // cases differ in whether the length is announced, so the limit must hold both for the header
    // and for the bytes that arrive.
    const struct
    {
        const char *name;
        LoopbackHttpServer::Response response;
        qint64 code;
    } cases[] = {
        { "malformed xml", { 200, {}, "<rss><channel><item>", 0, true, false }, 1002 },
        { "100 MiB announced", { 200, {}, {}, 100 * 1024 * 1024, true, false }, 1003 },
        { "100 MiB unannounced", { 200, {}, {}, 100 * 1024 * 1024, false, false }, 1003 },
        { "server error", { 500, {}, "oops", 0, true, false }, 1006 },
        // 64 MiB of zeros in 64 KiB: too large as it is decoded, long before the timeout.
        { "compression bomb", { 200, { { "Content-Encoding", "deflate" } }, deflateBomb, 0, true, false }, 1003 },
        { "redirect to another host",
            { 302, { { "Location", ("http://localhost:" + QByteArray::number(elsewhere.port()) + "/cast.php") } }, {},
                0, true, false },
            1005 },
    };
    delegate.headers = { { QStringLiteral("korvane-uuid"), QStringLiteral("SECRET") } };
    for (const auto &c : cases) {
        server.setHandler([&c](const LoopbackHttpServer::Request &) { return c.response; });
        // Without this, a check that ended without an error would pass on the error of the
        // previous case.
        delegate.error.reset();
        checkAndWait();
        ASSERT_TRUE(delegate.error) << c.name;
        EXPECT_EQ(delegate.error->code, c.code) << c.name << ": " << delegate.error->recoverySuggestion.toStdString();
        EXPECT_FALSE(delegate.error->description.isEmpty()) << c.name;
        EXPECT_TRUE(delegate.userInitiated) << c.name;
    }
    EXPECT_EQ(elsewhere.requestCount(), 0) << "nothing, least of all the maker's headers, went to the other host";
    // The two large bodies alone would be 200 MiB if sent in full, so a total under 40 MiB means
    // that both transfers were dropped on the way.
    EXPECT_LT(server.bytesSent(), qint64(40) * 1024 * 1024) << "the large bodies were cut off early";
    // Failed checks go to the delegate alone; the driver shows nothing for them.
    EXPECT_TRUE(driver->events.isEmpty());
    EXPECT_EQ(warnings.messages, QStringList());
}

TEST_F(VelmiraTest, AResponseThatNeverEndsTimesOut)
{
    LoopbackHttpServer::Response endless;
    endless.neverEnds = true;
    server.setHandler([&endless](const LoopbackHttpServer::Request &) { return endless; });
    // Started directly and not through checkAndWait(), which would wait for an end that cannot
    // come before the scheduler is advanced.
    updater->checkForUpdates();
    // Waits until part of the body is out, so that the timeout hits a transfer under way and not
    // one that has yet to connect.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 1 && server.bytesSent() > 0; }));
    EXPECT_FALSE(updater->validateUserInterfaceItem(nullptr)) << "no second check while one runs";
    scheduler.advance(VLUpdater::FeedTimeout);
    ASSERT_TRUE(waitUntil([&] { return delegate.error.has_value(); }));
    EXPECT_EQ(delegate.error->code, 1004);
    EXPECT_TRUE(updater->validateUserInterfaceItem(nullptr));
}

TEST_F(VelmiraTest, OnlyNewerVersionsAreOfferedAndASkippedOneOnlyOnRequest)
{
    // The host is at 100, so one item is older and the other equal. An equal version is not an
    // update.
    server.serve(
        feed({ item("90", "https://example.com/old.zip", "s"), item("100", "https://example.com/same.zip", "s") }));
    checkAndWait();
    EXPECT_EQ(driver->events, QStringList { QStringLiteral("up to date Host 1.0") });

    // The newest item stands in the middle, so taking the first or the last one would give 90 or
    // 110 instead of 120.
    server.serve(feed({ item("90", "https://example.com/old.zip", "s"), item("120", "https://example.com/new.zip", "s"),
        item("110", "https://example.com/mid.zip", "s") }));
    driver->events.clear();
    driver->answer = VLUserDriver::Choice::Skip;
    checkAndWait();
    EXPECT_EQ(driver->events, QStringList { QStringLiteral("offer 120") });
    EXPECT_EQ(updater->skippedVersion(), QStringLiteral("120"));

    // The feed still holds 110, which is newer than the host's 100, yet the background check does
    // not fall back to it once 120 is skipped.
    driver->events.clear();
    checkAndWait(false);
    EXPECT_TRUE(driver->events.isEmpty()) << "skipped in the background";
    driver->answer = VLUserDriver::Choice::Later;
    checkAndWait();
    EXPECT_EQ(driver->events, QStringList { QStringLiteral("offer 120") }) << "offered when asked for";
    updater->clearSkippedVersion();
    driver->events.clear();
    checkAndWait(false);
    EXPECT_EQ(driver->events, QStringList { QStringLiteral("offer 120") });
}

TEST_F(VelmiraTest, AnEnclosureWhoseSignatureDoesNotMatchIsNeverInstalled)
{
    const QByteArray archive(4096, 'a');
    const QString marker = home.filePath(QStringLiteral("installer-ran"));
    ASSERT_TRUE(home.writeFile(QStringLiteral("installer.sh"), "#!/bin/sh\necho \"$@\" > '" + marker.toUtf8() + "'\n"));
    QFile::setPermissions(
        home.filePath(QStringLiteral("installer.sh")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Both signatures are well formed and cover the same bytes; they differ only in the key pair,
    // and the updater knows the public half of the second.
    const QByteArray wrong = kltest::TestKeyPair(4).signBase64(archive);
    const QByteArray right = key.signBase64(archive);
    const QByteArray url = server.url(QStringLiteral("/Host-2.0.zip")).toLatin1();
    // One server plays both parts: "/cast.php" yields the feed, and any other path yields the
    // archive. The later handlers in this test work the same way.
    server.setHandler([&](const LoopbackHttpServer::Request &request) {
        LoopbackHttpServer::Response response;
        response.body = request.target == "/cast.php" ? feed({ item("200", url, wrong, archive.size()) }) : archive;
        return response;
    });
    driver->answer = VLUserDriver::Choice::Install;
    checkAndWait();
    // Two events are the offer and the failure. The wait is needed because the download goes on
    // after checkAndWait() has returned.
    ASSERT_TRUE(waitUntil([&] { return driver->events.size() == 2; }));
    EXPECT_EQ(driver->events.last(),
        QStringLiteral("failed The update\u2019s signature could not be verified, so it was not installed."));
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_EQ(downloadsLeft(), QStringList());

    // The same archive with its true signature, but longer than announced: refused too.
    server.setHandler([&](const LoopbackHttpServer::Request &request) {
        LoopbackHttpServer::Response response;
        response.body = request.target == "/cast.php" ? feed({ item("200", url, right, archive.size() - 1) }) : archive;
        return response;
    });
    driver->events.clear();
    checkAndWait();
    ASSERT_TRUE(waitUntil([&] { return driver->events.size() == 2; }));
    EXPECT_TRUE(driver->events.last().startsWith(QStringLiteral("failed The update could not be downloaded")))
        << driver->events.last().toStdString();
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_EQ(downloadsLeft(), QStringList()) << "the refused archive is not kept until the next start";

    // A server error or an archive larger than announced: nothing kept either.
    for (const int status : { 200, 500 }) {
        // The feed announces 2048 bytes for an archive of 4096. With status 200 the size is what
        // is wrong, with 500 the answer itself; the feed is served normally both times, so the
        // failure belongs to the download. The status is captured by value because the handler
        // outlives the loop variable.
        server.setHandler([&, status](const LoopbackHttpServer::Request &request) {
            LoopbackHttpServer::Response response;
            if (request.target == "/cast.php") {
                response.body = feed({ item("200", url, right, archive.size() / 2) });
            } else {
                response.status = status;
                response.body = archive;
            }
            return response;
        });
        driver->events.clear();
        checkAndWait();
        ASSERT_TRUE(waitUntil([&] { return driver->events.size() == 2; })) << status;
        EXPECT_TRUE(driver->events.last().startsWith(QStringLiteral("failed The update could not be downloaded")))
            << driver->events.last().toStdString();
        EXPECT_EQ(downloadsLeft(), QStringList()) << status;
    }

    // Announced rightly: the installer is started for this host, and a service that
    // never answers ends in a message, not in a quit.
    server.setHandler([&](const LoopbackHttpServer::Request &request) {
        LoopbackHttpServer::Response response;
        response.body = request.target == "/cast.php" ? feed({ item("200", url, right, archive.size()) }) : archive;
        return response;
    });
    driver->events.clear();
    checkAndWait();
    // The shell creates the file before echo writes to it, so existence alone could mean an empty
    // file.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(marker) && QFile(marker).size() > 0; }));
    QFile arguments(marker);
    ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
    // Splitting at spaces works as long as no argument, the paths included, has a space in it.
    const QStringList words = QString::fromUtf8(arguments.readAll()).trimmed().split(QLatin1Char(' '));
    ASSERT_EQ(words.size(), 6);
    EXPECT_EQ(words.at(0), QStringLiteral("xpc"));
    EXPECT_EQ(words.at(1), QStringLiteral("com.example.Host"));
    // Only the end of the path is compared: the archive keeps its name from the address, while the
    // folder it lies in is the updater's own business.
    EXPECT_TRUE(words.at(2).endsWith(QStringLiteral("/Host-2.0.zip")));
    EXPECT_EQ(words.at(3), home.filePath(QStringLiteral("Applications/Host.app")));
    EXPECT_EQ(words.at(4), QString::fromLatin1(key.publicKeyBase64()));
    EXPECT_EQ(words.at(5), QString::fromLatin1(right));
    // 101 steps of 100 milliseconds let 10.1 seconds pass on the scheduler, after which the
    // updater must have given up on the installer.
    for (int i = 0; i <= 100; ++i)
        scheduler.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(driver->events.last(), QStringLiteral("failed The installer did not answer."));
    EXPECT_FALSE(terminated);
}

TEST_F(VelmiraTest, TheDailyCheckFallsDueADayAfterTheLastOne)
{
    server.serve(feed({}));
    // The one pending entry comes from startUpdater() in SetUp().
    ASSERT_EQ(scheduler.pendingCount(), 1);
    scheduler.runDue();
    EXPECT_EQ(server.requestCount(), 0) << "nothing at the first start";
    scheduler.advance(VLUpdater::CheckInterval - std::chrono::milliseconds(1));
    // The condition can never hold, so this just lets 20 real milliseconds pass. A request sent
    // too early would have time to reach the server and be counted.
    waitUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(server.requestCount(), 0);
    scheduler.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 1; }));
    // The stored time is that of the manual clock; the next updater works out from it when its
    // first check is due.
    EXPECT_EQ(UserDefaults::standardUserDefaults().dateForKey(VLUpdater::LastCheckTimeKey), scheduler.clock().now());
    scheduler.advance(VLUpdater::CheckInterval);
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 2; }));

    // A new updater an hour later waits out the rest of the day.
    updater = std::make_unique<VLUpdater>(&scheduler, driver);
    // The old updater is gone by now and its timer with it, so the third request can only come
    // from the new one. It needs no delegate or key, as the feed offers nothing.
    updater->setFeedURL(QUrl(server.url(QStringLiteral("/cast.php"))));
    scheduler.advance(std::chrono::hours(1));
    updater->startUpdater();
    // One hour before the start and 22 after it make 23 since the last check, so nothing is due
    // yet; the hour that follows completes the day.
    scheduler.advance(std::chrono::hours(22));
    EXPECT_EQ(server.requestCount(), 2);
    scheduler.advance(std::chrono::hours(1));
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 3; }));
}

TEST_F(VelmiraTest, TheNewestNewsIsShownOnceUnlessTheUserAsks)
{
    updater->setNewsFeedURL(QUrl(server.url(QStringLiteral("/news.xml"))));
    // The newer item comes second and has the later pubDate, so showing simply the first item of
    // the feed would fail here.
    server.serve("<rss version=\"2.0\"><channel><title>News</title>"
                 "<item><title>Older</title><guid>1</guid><pubDate>Mon, 02 Nov 2026 09:00:00 +0000</pubDate></item>"
                 "<item><title>Keylooms 2 is coming</title><guid>2</guid><link>https://example.com/2</link>"
                 "<pubDate>Sat, 14 Nov 2026 09:00:00 +0000</pubDate></item></channel></rss>");
    const auto check = [&](bool userInitiated) {
        // Requests are counted because a news check that succeeds leaves no event in the delegate.
        // The answer is handled some time after the request is seen, hence the further 30
        // milliseconds, which also give an unwanted message time to appear.
        const qsizetype before = server.requestCount();
        if (userInitiated)
            updater->checkForNews();
        else
            updater->checkForNewsInBackground();
        ASSERT_TRUE(waitUntil([&] { return server.requestCount() > before; }));
        waitUntil([] { return false; }, std::chrono::milliseconds(30));
    };
    check(false);
    EXPECT_EQ(driver->events, QStringList { QStringLiteral("news Keylooms 2 is coming") });
    check(false);
    EXPECT_EQ(driver->events.size(), 1) << "seen: not shown again by itself";
    check(true);
    EXPECT_EQ(driver->events.size(), 2) << "shown again when asked for";

    // A channel without items is a readable feed. Since the user asked, the driver has to say that
    // there is no news, whereas the broken feed below is reported to the delegate.
    server.serve("<rss version=\"2.0\"><channel><title>News</title></channel></rss>");
    check(true);
    EXPECT_EQ(driver->events.last(), QStringLiteral("no news"));
    server.serve("<rss><channel><item>");
    check(true);
    EXPECT_EQ(delegate.events.last(), QStringLiteral("news failed 1002"));
}

TEST_F(VelmiraTest, OverlongFeedTextIsNeverStoredInThePreferences)
{
    updater->setNewsFeedURL(QUrl(server.url(QStringLiteral("/news.xml"))));
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // The guid is 3 MiB long. A news item that reads would be remembered as seen, so the
    // preference has to be still unset after the refusal.
    server.serve("<rss version=\"2.0\"><channel><title>News</title><item><title>Big</title><guid>"
        + QByteArray(3 << 20, 'g') + "</guid></item></channel></rss>");
    updater->checkForNews();
    ASSERT_TRUE(waitUntil([&] { return !delegate.events.isEmpty(); }));
    EXPECT_EQ(delegate.events.last(), QStringLiteral("news failed 1002"));
    EXPECT_TRUE(defaults.objectForKey(VLUpdater::LastNewsItemKey).isNull());

    // Skip is prepared on purpose: if the offer were made, the overlong version would be stored as
    // the skipped one.
    driver->answer = VLUserDriver::Choice::Skip;
    // A 2 followed by 1,048,576 zeros is far above the host's 100, so this item would be offered
    // if its length did not make the feed unreadable.
    server.serve(feed({ item("2" + QByteArray(1 << 20, '0'), "https://example.com/a.zip", "s") }));
    checkAndWait();
    EXPECT_EQ(delegate.events.last(), QStringLiteral("failed 1002"));
    EXPECT_TRUE(driver->events.isEmpty());
    EXPECT_FALSE(updater->skippedVersion());
}

TEST(VelmiraWindow, OffersTheUpdateAndAnswersOnce)
{
    VLUpdateWindow window;
    QList<VLUserDriver::Choice> answers;
    window.showOffer(QStringLiteral("Keylooms"), QStringLiteral("1.1"), QStringLiteral("1.0"),
        QStringLiteral("Faster menus."), [&](VLUserDriver::Choice choice) { answers.append(choice); });
    EXPECT_EQ(window.headlineText(), QStringLiteral("A new version of Keylooms is available!"));
    EXPECT_EQ(window.informativeText(),
        QStringLiteral("Keylooms 1.1 is now available\u2014you have 1.0. Would you like to install it now?"));
    EXPECT_EQ(window.releaseNotesText(), QStringLiteral("Faster menus."));
    window.installButton()->click();
    // The click has already given the answer, so closing the window afterwards must not send
    // another; the list checked next would show it.
    window.close();
    EXPECT_EQ(answers, QList<VLUserDriver::Choice> { VLUserDriver::Choice::Install });
    // The same window goes on to show the failure after it has been answered and closed.
    window.showFailure(QStringLiteral("The update\u2019s signature could not be verified, so it was not installed."));
    // isVisibleTo() asks whether the button would show if the window did, so this holds although
    // the window is not on screen.
    EXPECT_TRUE(window.closeButton()->isVisibleTo(&window));
    EXPECT_FALSE(window.installButton()->isVisibleTo(&window));
    saveScreenshot(&window, QStringLiteral("velmira-update-window.png"));
}

// The feed fuzzer's seeds: an update feed and a news feed that read whole, and notes.
TEST(VelmiraFeed, FuzzSeedsReadAsFeeds)
{
    for (const auto &[name, bytes] : kltest::runFuzzCorpus(QStringLiteral("feeds"))) {
        // The two named seeds are checked for their content; the others, such as the bare notes,
        // have no expectation of their own in this loop.
        if (name == QStringLiteral("update.xml")) {
            const auto items = VLAppcast::parseUpdateFeed(bytes);
            ASSERT_TRUE(items);
            EXPECT_EQ(items->size(), 2);
            EXPECT_EQ(VLKorvaneReleaseNotesHelper::plainText(items->first().itemDescription),
                QStringLiteral("New\nFaster & smaller\nSee notes\n\u2026"));
        } else if (name == QStringLiteral("news.xml")) {
            const auto items = VLAppcast::parseNewsFeed(bytes);
            ASSERT_TRUE(items);
            EXPECT_EQ(items->size(), 2);
        }
    }
}
