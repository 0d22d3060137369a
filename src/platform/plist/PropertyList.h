#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <optional>
#include <variant>

// One property-list value: string, integer, real, boolean, date, data, array or
// dictionary (or null, which stands for "no value"). Copies are cheap (Qt containers
// share their data). The only place in the program that talks to libplist.
//
// Reading is defensive: accessors of the wrong type answer nothing, so callers test the
// type of every value that came from outside.
class PropertyList
{
public:
    enum class Type { Null, String, Integer, Real, Boolean, Date, Data, Array, Dictionary };
    enum class Format { Xml, Binary };
    using Array = QList<PropertyList>;
    using Dictionary = QMap<QString, PropertyList>;

    // Input larger than this or nested deeper than this is refused before conversion.
    static constexpr qsizetype MaximumInputSize = 8 * 1024 * 1024;
    static constexpr int MaximumDepth = 512;

    PropertyList() = default;
    PropertyList(const QString &string);
    PropertyList(const char *string) = delete; // say QStringLiteral, avoids the bool trap
    PropertyList(const Array &array);
    PropertyList(const Dictionary &dictionary);
    PropertyList(Array &&array);
    PropertyList(Dictionary &&dictionary);

    static PropertyList string(const QString &value) { return PropertyList(value); }
    static PropertyList integer(qint64 value);
    static PropertyList real(double value);
    static PropertyList boolean(bool value);
    static PropertyList date(const QDateTime &value); // null for an invalid date
    static PropertyList data(const QByteArray &value);
    static PropertyList array(const Array &value = {}) { return PropertyList(value); }
    static PropertyList dictionary(const Dictionary &value = {}) { return PropertyList(value); }

    Type type() const;
    bool isNull() const { return type() == Type::Null; }
    bool isString() const { return type() == Type::String; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isNumber() const { return isInteger() || isReal(); }
    bool isBoolean() const { return type() == Type::Boolean; }
    bool isDate() const { return type() == Type::Date; }
    bool isData() const { return type() == Type::Data; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }

    // Typed reads: nothing when the value has another type.
    std::optional<QString> asString() const;
    // The text itself, without a copy; null when this is no string.
    const QString *stringValue() const;
    std::optional<qint64> asInteger() const;
    std::optional<double> asReal() const;
    std::optional<double> asNumber() const; // integer or real
    std::optional<bool> asBoolean() const;
    std::optional<QDateTime> asDate() const;
    std::optional<QByteArray> asData() const;
    const Array *asArray() const;
    const Dictionary *asDictionary() const;

    // Dictionary look-up: null when this is no dictionary or the key is absent.
    PropertyList value(const QString &key) const;
    bool contains(const QString &key) const;
    // Array element: null when this is no array or the index is out of range.
    PropertyList at(qsizetype index) const;
    // Number of elements of an array or entries of a dictionary, else 0.
    qsizetype count() const;

    // Mutation of containers; turns a null value into an empty container first and
    // does nothing on a value of another type.
    void insert(const QString &key, const PropertyList &value);
    void remove(const QString &key);
    void append(const PropertyList &value);

    // Edges to Qt: QString, qint64/int, double, bool, QDateTime, QByteArray,
    // QVariantList/QStringList, QVariantMap. Unconvertible variants become null.
    QVariant toVariant() const;
    static PropertyList fromVariant(const QVariant &variant);

    // Parses XML or binary (detected from the content). On failure answers null and
    // sets *error to a readable reason.
    static PropertyList parse(const QByteArray &bytes, QString *error = nullptr, Format *format = nullptr);
    static PropertyList readFile(const QString &path, QString *error = nullptr, Format *format = nullptr);
    // Serializes; an empty result means the value could not be written (null or a text
    // holding U+0000 inside, nesting deeper than the limit, or for XML a date outside
    // the years 1 to 9999).
    QByteArray serialize(Format format) const;

    bool operator==(const PropertyList &other) const;
    bool operator!=(const PropertyList &other) const { return !(*this == other); }

private:
    using Storage = std::variant<std::monostate, QString, qint64, double, bool, QDateTime, QByteArray, Array, Dictionary>;
    Storage m_value;
};
