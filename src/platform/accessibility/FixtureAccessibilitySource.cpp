/*
 * Answers accessibility reads from JSON instead of from a live application. createApplication()
 * makes a handle that carries just a process id; reading its menu bar finds the tree of that
 * process, first among those given to setTree(), then in a file inside the application's bundle,
 * and hands out the root. From there copyAttributeValue() looks attributes up in the node and
 * turns the stored value into an AXValue, whose elements share ownership of the whole tree. Both
 * calls consult applyFault() before they answer, so a hook can delay or fail them.
 */
#include "platform/accessibility/FixtureAccessibilitySource.h"

#include "platform/accessibility/AXAttributes.h"
#include "platform/log/SystemLog.h"
#include "platform/bundle/Bundle.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <deque>
#include <variant>
#include <vector>

namespace {
struct FixtureNode;
}
struct FixtureTree;
namespace {
// Stands for an object such as {"AXRef": "x"}. The name is kept and looked up on reading, so it
// can point to a node converted later or to an enclosing one.
struct FixtureReference
{
    QString identifier;
};
struct FixtureValue
{
    // Null is the monostate. The node pointer does not own its node; the tree does.
    std::variant<std::monostate, QString, double, bool, const FixtureNode *, FixtureReference,
        std::vector<FixtureValue>>
        value;
};

// Identity is the node's address, so two elements are equal when they lead to the same node of the
// same parsed tree. Parsing the same JSON again gives nodes that compare as different.
struct FixtureNode final : AXElementNode
{
    FixtureAccessibilitySource *source = nullptr;
    // Weak because the tree owns its nodes: a shared pointer here would form a cycle and the tree
    // would not be freed.
    std::weak_ptr<const FixtureTree> tree;
    QHash<QString, FixtureValue> attributes;
    QString role;
    QString title;

    AccessibilitySource *owner() const override { return source; }
    const void *identity() const override { return this; }
};

struct ApplicationNode final : AXElementNode
{
    FixtureAccessibilitySource *source = nullptr;
    qint64 processIdentifier = 0;

    AccessibilitySource *owner() const override { return source; }
    // One identity per process, whatever node object carries it.
    const void *identity() const override
    {
        // The number is compared and hashed as an address but not followed. Two handles made for
        // process 42 are therefore equal although each has its own node object.
        return reinterpret_cast<const void *>(static_cast<quintptr>(processIdentifier));
    }
};
} // namespace

struct FixtureTree
{
    // A deque, because emplace_back() leaves references to existing nodes valid. Attribute values,
    // the identifier table and convertObject() itself hold on to node addresses while more nodes
    // are added.
    std::deque<FixtureNode> nodes;
    QHash<QString, const FixtureNode *> identified;
    const FixtureNode *root = nullptr;
};

namespace {
FixtureValue convert(const QJsonValue &json, FixtureTree &tree);

const FixtureNode *convertObject(const QJsonObject &object, FixtureTree &tree)
{
    FixtureNode &node = tree.nodes.emplace_back();
    for (auto it = object.begin(); it != object.end(); ++it)
        node.attributes.insert(it.key(), convert(it.value(), tree));
    node.role = object.value(AXAttributes::Role).toString();
    node.title = object.value(AXAttributes::Title).toString();
    const QJsonValue identifier = object.value(AXAttributes::Identifier);
    // The first node registered under an identifier keeps it. Nested objects are converted in the
    // loop above, so a child with the same identifier as its parent is registered first and wins.
    if (identifier.isString() && !tree.identified.contains(identifier.toString()))
        tree.identified.insert(identifier.toString(), &node);
    return &node;
}

// JSON nesting is capped by the parser itself, so this recursion is bounded.
FixtureValue convert(const QJsonValue &json, FixtureTree &tree)
{
    switch (json.type()) {
    case QJsonValue::String:
        return { json.toString() };
    case QJsonValue::Double:
        return { json.toDouble() };
    case QJsonValue::Bool:
        return { json.toBool() };
    case QJsonValue::Array: {
        const QJsonArray array = json.toArray();
        std::vector<FixtureValue> values;
        values.reserve(array.size());
        for (const QJsonValue &element : array)
            values.push_back(convert(element, tree));
        return { std::move(values) };
    }
    case QJsonValue::Object: {
        const QJsonObject object = json.toObject();
        const QJsonValue reference = object.value(QStringLiteral("AXRef"));
        // An object with further keys beside AXRef is converted as an ordinary node.
        if (object.size() == 1 && reference.isString())
            return { FixtureReference { reference.toString() } };
        return { convertObject(object, tree) };
    }
    // Null stays in the attribute table as an empty value, so reading it answers NoValue, whereas
    // a missing key answers AttributeUnsupported.
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

// Nodes become element handles and are not expanded, so references that lead back to an enclosing
// node cannot make this recurse without end.
AXValue toAXValue(const FixtureValue &value, const std::shared_ptr<const FixtureTree> &tree)
{
    struct Visitor
    {
        const std::shared_ptr<const FixtureTree> &tree;
        AXValue operator()(std::monostate) const { return {}; }
        AXValue operator()(const QString &string) const { return AXValue::string(string); }
        AXValue operator()(double number) const { return AXValue::number(number); }
        AXValue operator()(bool boolean) const { return AXValue::boolean(boolean); }
        AXValue operator()(const FixtureNode *node) const
        {
            // The element shares ownership of the whole tree, so it stays valid after the
            // fixture is replaced.
            return AXValue::element(AXElement(std::shared_ptr<const AXElementNode>(tree, node)));
        }
        AXValue operator()(const FixtureReference &reference) const
        {
            // An unknown name gives a null value; within an array it still takes up its place.
            const FixtureNode *node = tree->identified.value(reference.identifier);
            return node ? (*this)(node) : AXValue();
        }
        AXValue operator()(const std::vector<FixtureValue> &values) const
        {
            AXValue::Array array;
            array.reserve(qsizetype(values.size()));
            for (const FixtureValue &element : values)
                array.append(std::visit(*this, element.value));
            return AXValue::array(array);
        }
    };
    return std::visit(Visitor { tree }, value.value);
}
} // namespace

FixtureAccessibilitySource::FixtureAccessibilitySource(BundleResolver resolver, Scheduler *scheduler)
    : AccessibilitySource(scheduler)
    , m_resolver(std::move(resolver))
{ }

FixtureAccessibilitySource::~FixtureAccessibilitySource() = default;

std::shared_ptr<const FixtureTree> FixtureAccessibilitySource::parseTree(const QByteArray &json, QString *error)
{
    // Without a source the nodes have a null owner, so elements made from this tree are refused by
    // copyAttributeValue().
    return load(json, error, nullptr);
}

std::shared_ptr<const FixtureTree> FixtureAccessibilitySource::load(
    const QByteArray &json, QString *error, FixtureAccessibilitySource *source)
{
    if (json.size() > MaximumFixtureSize) {
        if (error)
            *error = QStringLiteral("larger than %1 bytes").arg(MaximumFixtureSize);
        return nullptr;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = QStringLiteral("%1 at offset %2").arg(parseError.errorString()).arg(parseError.offset);
        return nullptr;
    }
    if (!document.isObject()) {
        if (error)
            *error = QStringLiteral("the top level is not an object");
        return nullptr;
    }
    auto tree = std::make_shared<FixtureTree>();
    tree->root = convertObject(document.object(), *tree);
    // The links back are set once all nodes exist, since the weak pointer has to come from the
    // shared pointer that owns the tree.
    for (FixtureNode &node : tree->nodes) {
        node.source = source;
        node.tree = tree;
    }
    return tree;
}

bool FixtureAccessibilitySource::setTree(qint64 processIdentifier, const QByteArray &json, QString *error)
{
    // Parsed before the table is touched, so bad JSON leaves the tree set earlier for this process
    // in place.
    std::shared_ptr<const FixtureTree> tree = load(json, error, this);
    if (!tree)
        return false;
    m_injected.insert(processIdentifier, tree);
    return true;
}

void FixtureAccessibilitySource::removeTree(qint64 processIdentifier)
{
    // Elements already handed out keep their tree alive; new menu bar reads fall back to the
    // bundle's file.
    m_injected.remove(processIdentifier);
}

QString FixtureAccessibilitySource::bundlePathForProcess(qint64 processIdentifier)
{
    if (processIdentifier <= 0)
        return {};
    const QString target = QFileInfo(QStringLiteral("/proc/%1/exe").arg(processIdentifier)).symLinkTarget();
    return target.isEmpty() ? QString() : Bundle::bundlePathForExecutable(target);
}

std::shared_ptr<const FixtureTree> FixtureAccessibilitySource::treeForProcess(qint64 processIdentifier)
{
    if (auto injected = m_injected.constFind(processIdentifier); injected != m_injected.constEnd())
        return *injected;
    const QString bundle = m_resolver ? m_resolver(processIdentifier) : bundlePathForProcess(processIdentifier);
    if (bundle.isEmpty())
        return nullptr;
    const QString path = bundle + QLatin1Char('/') + FixtureRelativePath;
    const QFileInfo info(path);
    if (!info.isFile())
        return nullptr;
    CachedFile &cached = m_files[path];
    // A failed load leaves no tree in the entry, so the file is tried again on the next read even
    // if it has not changed.
    if (cached.tree && cached.modified == info.lastModified() && cached.size == info.size())
        return cached.tree;
    // The old tree is dropped before loading, so a file that has become unreadable answers no tree
    // rather than its former content. The reference into m_files stays good because load() does
    // not touch that table.
    cached = CachedFile { info.lastModified(), info.size(), nullptr };

    QString error;
    QFile file(path);
    // The size is checked before opening, and the read below takes one byte more than the limit,
    // so load() also refuses a file that has grown since.
    if (info.size() > MaximumFixtureSize)
        error = QStringLiteral("larger than %1 bytes").arg(MaximumFixtureSize);
    else if (!file.open(QIODevice::ReadOnly))
        error = file.errorString();
    else if (auto tree = load(file.read(MaximumFixtureSize + 1), &error, this)) {
        cached.tree = tree;
        return tree;
    }
    // Once per version of the file, not once per read.
    const QString key = path + QLatin1Char('@') + info.lastModified().toString(Qt::ISODateWithMs);
    if (!m_reportedFailures.contains(key)) {
        m_reportedFailures.insert(key);
        SystemLog::write(QStringLiteral("Accessibility fixture %1 unreadable: %2").arg(path, error));
    }
    return nullptr;
}

// Returns true when the call must end at once with *error; false lets it go on, possibly after a
// delay.
bool FixtureAccessibilitySource::applyFault(
    const QString &role, const QString &title, const QString &attribute, AXError *error)
{
    if (!m_faultHook)
        return false;
    const FixtureFault fault = m_faultHook(role, title, attribute);
    if (fault.delay.count() > 0) {
        // With a timeout of 6000 ms, a delay of 8000 waits 6000 and answers CannotComplete, while
        // a delay of 500 waits 500 and goes on to the fault's own error, if it has one.
        const auto wait = std::min(fault.delay, messagingTimeout());
        // The call stalls as a slow application's would: the caller waits on its thread.
        clock().sleepFor(wait);
        if (fault.delay > messagingTimeout()) {
            *error = AXError::CannotComplete;
            return true;
        }
    }
    if (fault.error != AXError::Success) {
        *error = fault.error;
        return true;
    }
    return false;
}

AXError FixtureAccessibilitySource::createApplication(qint64 processIdentifier, AXElement *application)
{
    // A positive id is all that is asked for here; a process without a fixture shows up later, as
    // CannotComplete when its menu bar is read.
    if (processIdentifier <= 0)
        return AXError::IllegalArgument;
    AXError error = AXError::Success;
    if (applyFault(AXRoles::Application, QString(), QString(), &error))
        return error;
    auto node = std::make_shared<ApplicationNode>();
    node->source = this;
    node->processIdentifier = processIdentifier;
    if (application)
        *application = AXElement(std::move(node));
    return AXError::Success;
}

AXError FixtureAccessibilitySource::copyAttributeValue(
    const AXElement &element, const QString &attribute, AXValue *value)
{
    // Also turns away a null element, whose owner is null, before any node is looked at.
    if (element.owner() != this)
        return AXError::IllegalArgument;
    AXError error = AXError::Success;
    if (const auto *application = element.nodeAs<ApplicationNode>()) {
        if (applyFault(AXRoles::Application, QString(), attribute, &error))
            return error;
        if (attribute == AXAttributes::Role) {
            if (value)
                *value = AXValue::string(AXRoles::Application);
            return AXError::Success;
        }
        if (attribute != AXAttributes::MenuBar)
            return AXError::AttributeUnsupported;
        const std::shared_ptr<const FixtureTree> tree = treeForProcess(application->processIdentifier);
        if (!tree)
            return AXError::CannotComplete;
        if (value)
            *value = AXValue::element(AXElement(std::shared_ptr<const AXElementNode>(tree, tree->root)));
        return AXError::Success;
    }
    const auto *node = element.nodeAs<FixtureNode>();
    if (!node)
        return AXError::InvalidUIElement;
    // The fault comes before the lookup, so a hook can also fail an attribute that the node does
    // not have.
    if (applyFault(node->role, node->title, attribute, &error))
        return error;
    const auto found = node->attributes.constFind(attribute);
    if (found == node->attributes.constEnd())
        return AXError::AttributeUnsupported;
    if (std::holds_alternative<std::monostate>(found->value))
        return AXError::NoValue;
    // Elements made from the value need their own share of the tree, and the node alone gives just
    // a weak link to it.
    const std::shared_ptr<const FixtureTree> tree = node->tree.lock();
    if (!tree)
        return AXError::InvalidUIElement;
    if (value)
        *value = toAXValue(*found, tree);
    return AXError::Success;
}
