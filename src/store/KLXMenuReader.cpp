#include "store/KLXMenuReader.h"

#include "platform/accessibility/AXAttributes.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localized.h"
#include "platform/log/SystemLog.h"
#include "platform/workspace/Workspace.h"

#include <QCoreApplication>

#include <vector>

namespace {
using Items = KLXMenuReader::Items;

void removeSubmenus(KLXMenuItem &menu, const QString &onlyTitled = QString())
{
    Items removed;
    for (const KLXMenuItem::ConstPointer &child : menu.children()) {
        if (!child->isLeaf() && (onlyTitled.isNull() || child->title() == onlyTitled))
            removed.append(child);
    }
    menu.removeChildren(removed);
}

void reportLimits(const KLXMenuItem::ReadContext &context, qint64 processIdentifier)
{
    const KLXMenuItem::ReadLimits &limits = context.limits();
    if (context.itemLimitReached())
        SystemLog::write(QStringLiteral("Menu bar of process %1 truncated: more than %2 items")
                             .arg(processIdentifier)
                             .arg(limits.maximumItems));
    if (context.depthLimitReached())
        SystemLog::write(QStringLiteral("Menu bar of process %1 truncated: deeper than %2 levels")
                             .arg(processIdentifier)
                             .arg(limits.maximumDepth));
    if (context.cycleSkipped())
        SystemLog::write(
            QStringLiteral("Menu bar of process %1: a menu that contains itself was skipped").arg(processIdentifier));
}
} // namespace

std::optional<Items> KLXMenuReader::menuItemsForApplication(const KLXAplication &application)
{
    const std::shared_ptr<AccessibilitySource> source = AccessibilitySource::shared();
    return menuItemsForApplication(application, *source, KLXMenuItem::ReadLimits());
}

std::optional<Items> KLXMenuReader::menuItemsForApplication(
    const KLXAplication &application, AccessibilitySource &source, const KLXMenuItem::ReadLimits &limits)
{
    const QString &bundleIdentifier = application.bundleIdentifier();
    const bool allApplications = bundleIdentifier.isNull();
    qint64 processIdentifier = QCoreApplication::applicationPid();
    if (!allApplications) {
        const QList<RunningApplication> running
            = Workspace::sharedWorkspace()->runningApplicationsWithBundleIdentifier(bundleIdentifier);
        if (running.isEmpty())
            return std::nullopt;
        processIdentifier = running.first().processIdentifier;
    }

    KLXMenuItem::ReadContext context(source, limits);
    AXElement applicationElement;
    if (!context.prepareCall() || source.createApplication(processIdentifier, &applicationElement) != AXError::Success
        || applicationElement.isNull())
        return std::nullopt;
    AXValue menuBarValue;
    if (!context.prepareCall()
        || source.copyAttributeValue(applicationElement, AXAttributes::MenuBar, &menuBarValue) != AXError::Success
        || !menuBarValue.asElement())
        return std::nullopt;
    applicationElement = AXElement();
    const AXElement menuBar = *menuBarValue.asElement();

    qint64 count = 0;
    if (!context.prepareCall()
        || source.attributeValueCount(menuBar, AXAttributes::Children, &count) != AXError::Success || count < 0)
        return std::nullopt;
    AXValue::Array children;
    if (!context.prepareCall()
        || source.copyAttributeValues(menuBar, AXAttributes::Children, 0, qMin(count, limits.maximumItems), &children)
            != AXError::Success)
        return std::nullopt;

    QList<KLXMenuItem::Pointer> topLevel;
    for (qsizetype index = 0; index < children.size() && !context.timedOut(); ++index) {
        if (const AXElement *element = children.at(index).asElement()) {
            KLXMenuItem::Pointer item = KLXMenuItem::initWithElement(context, *element, index != 0);
            // Like any untitled item, so no menu path starts with an empty component.
            if (!item->title().isEmpty())
                topLevel.append(item);
        }
        if (allApplications)
            break;
    }
    if (context.timedOut()) {
        SystemLog::write(QStringLiteral("Menu bar of process %1 not read: time limit of %2 ms reached")
                             .arg(processIdentifier)
                             .arg(limits.timeLimit.count()));
        return std::nullopt;
    }
    reportLimits(context, processIdentifier);

    if (!allApplications && bundleIdentifier != Bundle::mainBundle().bundleIdentifier()) {
        if (!topLevel.isEmpty()) {
            KLXMenuItem &systemMenu = *topLevel.first();
            removeSubmenus(systemMenu);
            for (const KLXMenuItem::ConstPointer &child : systemMenu.children()) {
                const qsizetype comma = child->title().indexOf(QLatin1Char(','));
                if (comma >= 0)
                    std::const_pointer_cast<KLXMenuItem>(child)->setTitle(child->title().left(comma));
            }
        }
        if (topLevel.size() >= 2)
            removeSubmenus(*topLevel.at(1), KLLocalized(QStringLiteral("Services")));
    }

    Items result(topLevel.begin(), topLevel.end());
    KLXMenuItem::sortByTitle(result);
    for (const KLXMenuItem::ConstPointer &item : std::as_const(result))
        item->prepareDerivedTitles();
    return result;
}

namespace {
// Flattens breadth first and sorts once. Nodes and leaves are split off, and each item's
// sort record made, while the item is at hand; then they are moved into sorted order, so
// no pass touches the items in sorted (that is, scattered) order, and none after the walk
// touches them at all. The trees are kept alive by the caller.
void flatten(const Items &topLevelMenuItems, Items *all, Items *nodes, Items *leaves)
{
    const bool split = nodes || leaves;
    // The working lists are kept per thread for the next tree: growing them anew each
    // time would copy every pointer several times over and take fresh memory.
    thread_local std::vector<const KLXMenuItem *> queue;
    thread_local Items found;
    thread_local Items foundNodes;
    thread_local Items foundLeaves;
    thread_local std::vector<qsizetype> splitPosition; // in foundLeaves, or in foundNodes when negative
    queue.clear();
    found.clear();
    foundNodes.clear();
    foundLeaves.clear();
    splitPosition.clear();
    for (const KLXMenuItem::ConstPointer &item : topLevelMenuItems)
        queue.push_back(item.get());
    KLXMenuItem::TitleOrder titleOrder;
    // Large trees lie scattered over memory: fetching items ahead of the one at hand lets
    // the cache misses overlap instead of waiting on each other. Copying a child's pointer
    // writes its reference count, so each child is fetched a fixed number of children
    // ahead, one for each child taken: a whole list fetched at once would ask for more
    // lines than can be on their way, and the fetches would wait on each other.
    constexpr size_t FetchAhead = 8;
    constexpr size_t ChildrenAhead = 16;
    size_t aheadList = 0; // the child fetched next: in the children of queue[aheadList]
    qsizetype aheadChild = 0;
    const auto fetchAhead = [&aheadList, &aheadChild]() {
        while (aheadList < queue.size()) {
            const Items &children = queue[aheadList]->children();
            if (aheadChild < children.size()) {
                // The pointers a few places on, so that reading them waits on nothing.
                if (aheadChild + 8 < children.size())
                    __builtin_prefetch(children.constData() + aheadChild + 8);
                children.at(aheadChild++)->prefetchForSorting();
                return;
            }
            ++aheadList;
            aheadChild = 0;
        }
    };
    for (size_t i = 0; i < ChildrenAhead; ++i)
        fetchAhead();
    for (size_t next = 0; next < queue.size(); ++next) {
        if (next + FetchAhead < queue.size())
            queue[next + FetchAhead]->prefetch();
        if (next + 2 < queue.size())
            __builtin_prefetch(queue[next + 2]->children().constData());
        const Items &children = queue[next]->children();
        for (qsizetype i = 0; i < children.size(); ++i)
            fetchAhead();
        found.append(children);
        // Each child's sort record is made while the child is at hand, from its own
        // fields; only children that have children of their own are taken again.
        for (const KLXMenuItem::ConstPointer &child : children) {
            titleOrder.append(*child);
            const bool leaf = child->isLeaf();
            if (!leaf)
                queue.push_back(child.get());
            if (!split)
                continue;
            if (leaf) {
                splitPosition.push_back(foundLeaves.size());
                foundLeaves.append(child);
            } else {
                splitPosition.push_back(-1 - foundNodes.size());
                foundNodes.append(child);
            }
        }
    }

    const std::vector<quint32> order = titleOrder.sortedPositions(found);
    if (split) {
        KLXMenuItem::ConstPointer *nodeSource = foundNodes.data();
        KLXMenuItem::ConstPointer *leafSource = foundLeaves.data();
        if (leaves)
            leaves->reserve(leaves->size() + foundLeaves.size());
        if (nodes)
            nodes->reserve(nodes->size() + foundNodes.size());
        for (size_t i = 0; i < order.size(); ++i) {
            // The moves read in sorted order, that is all over the lists.
            if (i + 2 * FetchAhead < order.size())
                __builtin_prefetch(&splitPosition[order[i + 2 * FetchAhead]]);
            if (i + FetchAhead < order.size()) {
                const qsizetype later = splitPosition[order[i + FetchAhead]];
                __builtin_prefetch(later >= 0 ? &leafSource[later] : &nodeSource[-1 - later], 1);
            }
            const qsizetype at = splitPosition[order[i]];
            if (at >= 0) {
                if (leaves)
                    leaves->append(std::move(leafSource[at]));
            } else if (nodes) {
                nodes->append(std::move(nodeSource[-1 - at]));
            }
        }
    }
    all->reserve(all->size() + found.size());
    KLXMenuItem::ConstPointer *source = found.data();
    for (size_t i = 0; i < order.size(); ++i) {
        if (i + FetchAhead < order.size())
            __builtin_prefetch(&source[order[i + FetchAhead]], 1);
        all->append(std::move(source[order[i]]));
    }
    // No reference to the tree stays behind.
    found.clear();
    foundNodes.clear();
    foundLeaves.clear();
}
} // namespace

std::optional<Items> KLXMenuReader::allMenuItemsForTopLevelMenuItems(const std::optional<Items> &topLevelMenuItems)
{
    if (!topLevelMenuItems)
        return std::nullopt;
    Items result;
    flatten(*topLevelMenuItems, &result, nullptr, nullptr);
    return result;
}

void KLXMenuReader::splitNodesAndLeaves(const Items &all, Items *nodes, Items *leaves)
{
    for (const KLXMenuItem::ConstPointer &item : all) {
        if (item->isLeaf()) {
            if (leaves)
                leaves->append(item);
        } else if (nodes) {
            nodes->append(item);
        }
    }
}

std::optional<KLXAplication::MenuCache> KLXMenuReader::menuCacheForTopLevelMenuItems(
    const std::optional<Items> &topLevelMenuItems)
{
    if (!topLevelMenuItems)
        return std::nullopt;
    KLXAplication::MenuCache cache;
    cache.topLevelMenuItems = *topLevelMenuItems;
    flatten(cache.topLevelMenuItems, &cache.allMenuItems, &cache.nodeMenuItems, &cache.leafMenuItems);
    return cache;
}
