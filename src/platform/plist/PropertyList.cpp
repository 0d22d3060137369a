#include "platform/plist/PropertyList.h"

#include "platform/files/RegularFile.h"
#include "platform/plist/PropertyListBinaryReader.h"
#include "platform/plist/PropertyListBinaryWriter.h"
#include "platform/plist/PropertyListConversion.h"
#include "platform/plist/PropertyListInputCheck.h"
#include "platform/plist/PropertyListXmlWriter.h"

#include <cerrno>
#include <cmath>
#include <limits>

namespace {

// Callers may pass a null error pointer when they do not want the reason.
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace


PropertyList::PropertyList(const QString &string)
    : m_value(string)
{ }

PropertyList::PropertyList(const Array &array)
    : m_value(array)
{ }

PropertyList::PropertyList(const Dictionary &dictionary)
    : m_value(dictionary)
{ }

PropertyList::PropertyList(Array &&array)
    : m_value(std::move(array))
{ }

PropertyList::PropertyList(Dictionary &&dictionary)
    : m_value(std::move(dictionary))
{ }

// The variant picks its alternative by the exact argument type, so integer 1, real 1.0 and boolean
// true are three distinct values that compare unequal.
PropertyList PropertyList::integer(qint64 value)
{
    PropertyList result;
    result.m_value = value;
    return result;
}

PropertyList PropertyList::real(double value)
{
    PropertyList result;
    result.m_value = value;
    return result;
}

PropertyList PropertyList::boolean(bool value)
{
    PropertyList result;
    result.m_value = value;
    return result;
}

// Normalises to UTC, so an instant is stored alike whatever zone it was given in: 12:00 at UTC+2
// becomes 10:00 UTC.
PropertyList PropertyList::date(const QDateTime &value)
{
    PropertyList result;
    if (value.isValid())
        result.m_value = value.toUTC();
    return result;
}

PropertyList PropertyList::data(const QByteArray &value)
{
    PropertyList result;
    result.m_value = value;
    return result;
}

PropertyList::Type PropertyList::type() const
{
    // The case numbers are positions in Storage, where index 0 is the monostate and falls to the
    // default. Reordering or inserting an alternative there must be mirrored here, or values would
    // report the wrong type and toVariant() would dereference an empty optional.
    switch (m_value.index()) {
    case 1:
        return Type::String;
    case 2:
        return Type::Integer;
    case 3:
        return Type::Real;
    case 4:
        return Type::Boolean;
    case 5:
        return Type::Date;
    case 6:
        return Type::Data;
    case 7:
        return Type::Array;
    case 8:
        return Type::Dictionary;
    default:
        return Type::Null;
    }
}

std::optional<QString> PropertyList::asString() const
{
    if (const auto *v = std::get_if<QString>(&m_value))
        return *v;
    return std::nullopt;
}

const QString *PropertyList::stringValue() const
{
    return std::get_if<QString>(&m_value);
}

std::optional<qint64> PropertyList::asInteger() const
{
    if (const auto *v = std::get_if<qint64>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<double> PropertyList::asReal() const
{
    if (const auto *v = std::get_if<double>(&m_value))
        return *v;
    return std::nullopt;
}

// Integers beyond 2^53 in magnitude may be rounded by the conversion; use asInteger() where the
// exact value matters.
std::optional<double> PropertyList::asNumber() const
{
    if (const auto *v = std::get_if<qint64>(&m_value))
        return double(*v);
    return asReal();
}

std::optional<bool> PropertyList::asBoolean() const
{
    if (const auto *v = std::get_if<bool>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<QDateTime> PropertyList::asDate() const
{
    if (const auto *v = std::get_if<QDateTime>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<QByteArray> PropertyList::asData() const
{
    if (const auto *v = std::get_if<QByteArray>(&m_value))
        return *v;
    return std::nullopt;
}

// The pointer leads into this value's own storage, so it holds only until the value is assigned to
// or destroyed.
const PropertyList::Array *PropertyList::asArray() const
{
    return std::get_if<Array>(&m_value);
}

const PropertyList::Dictionary *PropertyList::asDictionary() const
{
    return std::get_if<Dictionary>(&m_value);
}

// An absent key yields a default-constructed PropertyList, which is null. A stored null looks the
// same here; contains() tells the two apart.
PropertyList PropertyList::value(const QString &key) const
{
    if (const Dictionary *d = asDictionary())
        return d->value(key);
    return {};
}

bool PropertyList::contains(const QString &key) const
{
    const Dictionary *d = asDictionary();
    return d && d->contains(key);
}

PropertyList PropertyList::at(qsizetype index) const
{
    const Array *a = asArray();
    if (!a || index < 0 || index >= a->size())
        return {};
    return a->at(index);
}

qsizetype PropertyList::count() const
{
    if (const Array *a = asArray())
        return a->size();
    if (const Dictionary *d = asDictionary())
        return d->size();
    return 0;
}

void PropertyList::insert(const QString &key, const PropertyList &value)
{
    if (isNull())
        m_value = Dictionary();
    if (auto *d = std::get_if<Dictionary>(&m_value))
        d->insert(key, value);
}

void PropertyList::remove(const QString &key)
{
    if (auto *d = std::get_if<Dictionary>(&m_value))
        d->remove(key);
}

void PropertyList::append(const PropertyList &value)
{
    if (isNull())
        m_value = Array();
    if (auto *a = std::get_if<Array>(&m_value))
        a->append(value);
}

// Converts containers recursively. The optionals and pointers are dereferenced unchecked because
// type() has just established which alternative is held.
QVariant PropertyList::toVariant() const
{
    switch (type()) {
    case Type::Null:
        return {};
    case Type::String:
        return *asString();
    case Type::Integer:
        return QVariant::fromValue<qint64>(*asInteger());
    case Type::Real:
        return *asReal();
    case Type::Boolean:
        return *asBoolean();
    case Type::Date:
        return *asDate();
    case Type::Data:
        return *asData();
    case Type::Array: {
        QVariantList list;
        for (const PropertyList &element : *asArray())
            list.append(element.toVariant());
        return list;
    }
    case Type::Dictionary: {
        QVariantMap map;
        const Dictionary &d = *asDictionary();
        for (auto it = d.cbegin(); it != d.cend(); ++it)
            map.insert(it.key(), it.value().toVariant());
        return map;
    }
    }
    return {};
}

// Chooses by the variant's exact type, not by what it could be converted to. An element without a
// counterpart stays in its container as null instead of being dropped, so a list of a string and a
// QUrl gives two elements, the second null.
PropertyList PropertyList::fromVariant(const QVariant &variant)
{
    switch (variant.typeId()) {
    case QMetaType::QString:
        return PropertyList(variant.toString());
    case QMetaType::Bool:
        return boolean(variant.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return integer(variant.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong value = variant.toULongLong();
        // Values above 9223372036854775807 do not fit a qint64; they become null rather than
        // wrapping to a negative number.
        if (value > qulonglong(std::numeric_limits<qint64>::max()))
            return {};
        return integer(qint64(value));
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return real(variant.toDouble());
    case QMetaType::QDateTime:
        return date(variant.toDateTime());
    case QMetaType::QByteArray:
        return data(variant.toByteArray());
    case QMetaType::QStringList: {
        Array array;
        for (const QString &s : variant.toStringList())
            array.append(PropertyList(s));
        return PropertyList(array);
    }
    case QMetaType::QVariantList: {
        Array array;
        for (const QVariant &element : variant.toList())
            array.append(fromVariant(element));
        return PropertyList(array);
    }
    case QMetaType::QVariantMap: {
        Dictionary dictionary;
        const QVariantMap map = variant.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            dictionary.insert(it.key(), fromVariant(it.value()));
        return PropertyList(dictionary);
    }
    // The dictionary sorts by key, so the result does not depend on the hash's iteration order.
    case QMetaType::QVariantHash: {
        Dictionary dictionary;
        const QVariantHash hash = variant.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            dictionary.insert(it.key(), fromVariant(it.value()));
        return PropertyList(dictionary);
    }
    default:
        return {};
    }
}

// The cheap size tests come first, then the check of the bytes, and only then is anything
// converted. Every failure returns before format is written, so the caller's variable changes only
// on success.
PropertyList PropertyList::parse(const QByteArray &bytes, QString *error, Format *format)
{
    if (bytes.isEmpty()) {
        setError(error, QStringLiteral("The property list is empty."));
        return {};
    }
    if (bytes.size() > MaximumInputSize) {
        setError(error, QStringLiteral("The property list is larger than %1 bytes.").arg(MaximumInputSize));
        return {};
    }
    // The signature alone decides the format; anything that does not begin with it is treated as
    // XML.
    const bool binary = bytes.startsWith("bplist");
    const QString problem
        = binary ? PropertyListInputCheck::checkBinary(bytes) : PropertyListInputCheck::checkXml(bytes);
    if (!problem.isEmpty()) {
        setError(error, problem);
        return {};
    }
    QString failure;
    PropertyList result;
    // XML starts out as NotHandled and so goes straight to the conversion below, as does a binary
    // document the reader declines. Refused skips the conversion: result stays null and failure
    // already holds the reason.
    const auto outcome = binary ? PropertyListBinaryReader::read(bytes, &result, &failure)
                                : PropertyListBinaryReader::Outcome::NotHandled;
    if (outcome == PropertyListBinaryReader::Outcome::NotHandled)
        result = PropertyListConversion::read(bytes, binary, &failure);
    // Null is the sole sign of failure at this point, whichever of the two readers ran.
    if (result.isNull()) {
        setError(error, failure);
        return {};
    }
    if (format)
        *format = binary ? Format::Binary : Format::Xml;
    return result;
}

PropertyList PropertyList::readFile(const QString &path, QString *error, Format *format)
{
    // Only a regular file, opened without blocking: an Info.plist or preferences file
    // replaced by a FIFO or a device must fail, not hang the reader.
    Error readError;
    const std::optional<QByteArray> bytes = readRegularFile(path, MaximumInputSize, &readError);
    if (!bytes) {
        // Gives the same text as parse() does for oversized bytes, so the user sees one message
        // wherever the limit is hit.
        setError(error, readError.code == EFBIG
                ? QStringLiteral("The property list is larger than %1 bytes.").arg(MaximumInputSize)
                : QStringLiteral("The file “%1” could not be opened: %2").arg(path, readError.description));
        return {};
    }
    return parse(*bytes, error, format);
}

QByteArray PropertyList::serialize(Format format) const
{
    if (format == Format::Binary)
        return PropertyListBinaryWriter::write(*this);
    return PropertyListXmlWriter::write(*this);
}

bool PropertyList::operator==(const PropertyList &other) const
{
    // Reals compare by value, except that NaN equals NaN so that equality stays an
    // equivalence (a value read twice compares equal to itself).
    const double *a = std::get_if<double>(&m_value);
    const double *b = std::get_if<double>(&other.m_value);
    if (a && b)
        return *a == *b || (std::isnan(*a) && std::isnan(*b));
    // Containers compare their elements through this same operator, so a NaN inside an array also
    // equals itself. Different alternatives are unequal even when the numbers agree, as with
    // integer 1 and real 1.0.
    return m_value == other.m_value;
}
