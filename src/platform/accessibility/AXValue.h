/*
 * Keeps one value in a variant, made through the static factories and read through accessors that
 * answer null or nullopt for another type instead of converting. Arrays hold further values, so
 * they can nest.
 */
#pragma once

#include "platform/accessibility/AXElement.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

// One attribute value as the element source answers it: a string, a number, a boolean,
// an element or an array of values (or nothing). Readers test the type of every value.
class AXValue
{
public:
    // The order must match the alternatives of Storage, because type() casts the variant's index:
    // a boolean sits at index 3 and so reads as Type::Boolean.
    enum class Type { Null, String, Number, Boolean, Element, Array };
    using Array = QList<AXValue>;

    AXValue() = default;
    static AXValue string(const QString &value) { return AXValue(Storage(value)); }
    static AXValue number(double value) { return AXValue(Storage(value)); }
    static AXValue boolean(bool value) { return AXValue(Storage(value)); }
    static AXValue element(const AXElement &value) { return AXValue(Storage(value)); }
    static AXValue array(const Array &value) { return AXValue(Storage(value)); }

    Type type() const { return static_cast<Type>(m_value.index()); }
    bool isNull() const { return type() == Type::Null; }

    // The pointer looks into this value, so it must not be used after the value is destroyed or
    // assigned to.
    const QString *asString() const { return std::get_if<QString>(&m_value); }
    std::optional<double> asNumber() const
    {
        if (const double *number = std::get_if<double>(&m_value))
            return *number;
        return std::nullopt;
    }
    std::optional<bool> asBoolean() const
    {
        if (const bool *boolean = std::get_if<bool>(&m_value))
            return *boolean;
        return std::nullopt;
    }
    const AXElement *asElement() const { return std::get_if<AXElement>(&m_value); }
    const Array *asArray() const { return std::get_if<Array>(&m_value); }

private:
    using Storage = std::variant<std::monostate, QString, double, bool, AXElement, Array>;
    explicit AXValue(Storage storage)
        : m_value(std::move(storage))
    { }
    Storage m_value;
};
