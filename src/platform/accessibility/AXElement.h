#pragma once

#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <memory>

class AccessibilitySource;

// What a backend keeps behind an element. Two elements are the same element when they
// come from the same backend and name the same thing (identity), even when the node
// objects differ (a backend may hand out a fresh node for every read).
class AXElementNode
{
public:
    virtual ~AXElementNode() = default;
    virtual AccessibilitySource *owner() const = 0;
    virtual const void *identity() const = 0;
};

// A handle on one accessibility element; cheap to copy, null for "no element".
class AXElement
{
public:
    AXElement() = default;
    explicit AXElement(std::shared_ptr<const AXElementNode> node)
        : m_node(std::move(node))
    { }

    bool isNull() const { return !m_node; }
    const AXElementNode *node() const { return m_node.get(); }
    AccessibilitySource *owner() const { return m_node ? m_node->owner() : nullptr; }
    template <typename T> const T *nodeAs() const { return dynamic_cast<const T *>(m_node.get()); }

    bool operator==(const AXElement &other) const
    {
        if (!m_node || !other.m_node)
            return !m_node && !other.m_node;
        return m_node->owner() == other.m_node->owner() && m_node->identity() == other.m_node->identity();
    }
    bool operator!=(const AXElement &other) const { return !(*this == other); }

    std::size_t hash() const
    {
        return m_node ? std::hash<const void *>()(m_node->identity()) ^ std::hash<const void *>()(m_node->owner()) : 0;
    }

private:
    std::shared_ptr<const AXElementNode> m_node;
};
