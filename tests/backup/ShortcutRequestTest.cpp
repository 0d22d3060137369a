/*
 * Checks the JSON form of a shortcut request from both ends. One test turns rows into requests,
 * serializes and parses them, then compares what target() extracts with the original row. The
 * other skips the writer and feeds hand-written JSON to isRequest() and target(), so wrong kinds,
 * versions and value types reach the reader directly.
 */
#include "backup/KLXShortcutRequest.h"

#include "store/KLXKeyloom.h"

#include "support/keyboard/PinnedKeyboardLayout.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace {

// Invalid JSON, or a root that is not an object, gives an empty map, so a typo in a literal shows
// up as missing keys.
QVariantMap parsed(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object().toVariantMap();
}

TEST(ShortcutRequestTest, AWrittenRequestReadsBackToTheSameRow)
{
    PinnedKeyboardLayout layout(QStringLiteral("us"));
    const QString esc = KLXMenuPathSeparator;
    struct Case
    {
        QString bundleIdentifier;
        QString title;
        QStringList parents;
    };
    // A title that starts with the separator is a menu path: its last part is the item, and the
    // parts before it are the parents. The bare titles have no parents, and the last row also has
    // a null bundle identifier.
    const Case cases[] = {
        { QStringLiteral("com.example.Editor"), esc + "File" + esc + "Export" + esc + "PDF…", { "File", "Export" } },
        { QStringLiteral("com.example.Editor"), QStringLiteral("Bold"), {} },
        { QString(), QStringLiteral("Minimize"), {} },
    };
    for (const Case &c : cases) {
        const KLXKeyloom row(c.bundleIdentifier, c.title, QStringLiteral("@~p"));
        const QByteArray json = KLXShortcutRequest::serialize(KLXShortcutRequest::requestForRow(
            row, QStringLiteral("Editor"), QStringLiteral("⌥⌘P"), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC)));
        const QVariantMap request = parsed(json);
        EXPECT_TRUE(KLXShortcutRequest::isRequest(request));
        EXPECT_EQ(request.value("dateCreated").toString(), QStringLiteral("2026-01-02T03:04:05Z"));
        const QVariantMap shortcut
            = request.value("applications").toList().first().toMap().value("shortcuts").toList().first().toMap();
        EXPECT_EQ(shortcut.value("keyEquivalent").toString(), QStringLiteral("@~p"));
        EXPECT_EQ(shortcut.value("shortcut").toString(), QStringLiteral("⌥⌘P"));
        EXPECT_EQ(shortcut.contains("parents"), !c.parents.isEmpty());

        const KLXShortcutRequest::Target target = KLXShortcutRequest::target(request);
        EXPECT_TRUE(target.hasApplication);
        EXPECT_EQ(target.bundleIdentifier, c.bundleIdentifier.isNull() ? QString() : c.bundleIdentifier);
        EXPECT_EQ(target.localizedName, QStringLiteral("Editor"));
        EXPECT_EQ(target.parents, c.parents);
        // A path title comes back in pieces, so path() must join them with the separators again to
        // match the row.
        EXPECT_EQ(c.parents.isEmpty() ? *target.title : target.path(), c.title);
    }
}

TEST(ShortcutRequestTest, KindVersionAndValueTypesAreChecked)
{
    // QVariant converts both "1" and true to the integer 1, so a reader that only called toInt()
    // would wrongly accept those two rows.
    const struct
    {
        const char *json;
        bool isRequest;
    } versions[] = {
        { R"({"kind":"request","version":1})", true },
        { R"({"kind":"request","version":1.0})", true },
        { R"({"kind":"request","version":2})", false },
        { R"({"kind":"request","version":"1"})", false },
        { R"({"kind":"request","version":true})", false },
        { R"({"kind":"request"})", false },
        { R"({"kind":"shortcutBackup","version":1})", false },
        { R"({"kind":1,"version":1})", false },
    };
    for (const auto &c : versions)
        EXPECT_EQ(KLXShortcutRequest::isRequest(parsed(c.json)), c.isRequest) << c.json;

    // Wrong types must give empty fields, not converted ones: 7 does not become the identifier
    // "7", and the parents ["A",3] are dropped whole, not cut down to "A". The last two checks
    // pick entries by index, so the order matters.
    const char *hostile[] = {
        R"({"applications":{}})",
        R"({"applications":[]})",
        R"({"applications":["x"]})",
        R"({"applications":[{"bundleIdentifier":7,"localizedName":[],"shortcuts":{"title":"A"}}]})",
        R"({"applications":[{"shortcuts":[{"title":5,"parents":["A",3]}]}]})",
    };
    for (const char *json : hostile) {
        const KLXShortcutRequest::Target target = KLXShortcutRequest::target(parsed(json));
        EXPECT_TRUE(target.bundleIdentifier.isEmpty()) << json;
        EXPECT_TRUE(target.localizedName.isEmpty()) << json;
        EXPECT_FALSE(target.title.has_value()) << json;
        EXPECT_TRUE(target.parents.isEmpty()) << json;
    }
    EXPECT_FALSE(KLXShortcutRequest::target(parsed(hostile[1])).hasApplication);
    EXPECT_TRUE(KLXShortcutRequest::target(parsed(hostile[3])).hasApplication);
}

} // namespace
