#pragma once

#include "platform/accessibility/AccessibilitySource.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <memory>

struct FixtureTree;

// An injected fault: the call waits for delay (at most the messaging timeout; a longer
// delay ends in CannotComplete) and then fails with error unless that is Success.
struct FixtureFault
{
    AXError error = AXError::Success;
    std::chrono::milliseconds delay { 0 };
};

// Element trees read from JSON files with the accessibility attribute names. A running
// application provides its menu bar in Contents/Resources/AXMenuBar.json of its bundle;
// tests may inject a tree for any process and faults for any call. See
// docs/fixture-menu-trees.md for the format.
class FixtureAccessibilitySource : public AccessibilitySource
{
public:
    using BundleResolver = std::function<QString(qint64 processIdentifier)>;
    using FaultHook = std::function<FixtureFault(const QString &role, const QString &title, const QString &attribute)>;

    static inline const QString FixtureRelativePath = QStringLiteral("Contents/Resources/AXMenuBar.json");
    static constexpr qint64 MaximumFixtureSize = 32 * 1024 * 1024;

    // Without a resolver the bundle of a process is found through /proc. Injected delays
    // pass on the scheduler's clock (the main scheduler's when none is given).
    explicit FixtureAccessibilitySource(BundleResolver resolver = {}, Scheduler *scheduler = nullptr);
    ~FixtureAccessibilitySource() override;

    // Uses the given JSON as the menu bar of the process instead of its bundle's file.
    // Answers false (and the reason) when the JSON is no fixture tree.
    bool setTree(qint64 processIdentifier, const QByteArray &json, QString *error = nullptr);
    void removeTree(qint64 processIdentifier);
    void setFaultHook(FaultHook hook) { m_faultHook = std::move(hook); }

    AXError createApplication(qint64 processIdentifier, AXElement *application) override;
    AXError copyAttributeValue(const AXElement &element, const QString &attribute, AXValue *value) override;

    // The bundle whose Contents/MacOS/ holds the process's executable, or empty.
    static QString bundlePathForProcess(qint64 processIdentifier);
    // Parses a fixture; null on failure with the reason in *error.
    static std::shared_ptr<const FixtureTree> parseTree(const QByteArray &json, QString *error);

private:
    struct CachedFile
    {
        QDateTime modified;
        qint64 size = -1;
        std::shared_ptr<const FixtureTree> tree;
    };

    static std::shared_ptr<const FixtureTree> load(
        const QByteArray &json, QString *error, FixtureAccessibilitySource *source);
    std::shared_ptr<const FixtureTree> treeForProcess(qint64 processIdentifier);
    bool applyFault(const QString &role, const QString &title, const QString &attribute, AXError *error);

    BundleResolver m_resolver;
    FaultHook m_faultHook;
    QHash<qint64, std::shared_ptr<const FixtureTree>> m_injected;
    QHash<QString, CachedFile> m_files;
    QSet<QString> m_reportedFailures;
};
