/*
 * Converts certificate records between bytes and checked objects, and verifies an issuer's
 * signature on them. A record is a property list holding two data values: the body, itself
 * serialized as a nested property list, and a 64-byte signature. Parsing keeps the body bytes
 * exactly as they arrived, and signature checks run over those bytes. Building a certificate ends
 * in the same parse as reading one, so both meet the same rules of form.
 */
#include "platform/codesign/Certificate.h"

#include "platform/crypto/Ed25519.h"
#include "platform/crypto/Sha512.h"
#include "platform/plist/PropertyList.h"

namespace codesign {

namespace {

const QString BodyKey = QStringLiteral("Body");
const QString SignatureKey = QStringLiteral("Signature");
const QString VersionKey = QStringLiteral("Version");
const QString CommonNameKey = QStringLiteral("CN");
const QString UnitKey = QStringLiteral("OU");
const QString FieldsKey = QStringLiteral("Fields");
const QString AuthorityKey = QStringLiteral("Authority");
const QString PublicKeyKey = QStringLiteral("PublicKey");
const QString IssuerKey = QStringLiteral("IssuerKeyID");

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// Fills *body key by key and stops at the first fault, so on false it may be partly filled; parse
// then drops the whole certificate.
bool parseBody(const PropertyList &plist, Certificate::Body *body, QString *error)
{
    if (!plist.isDictionary())
        return fail(error, QStringLiteral("certificate body is not a dictionary"));
    // An empty optional is unequal to 1, so a missing version is refused by this same test.
    if (plist.value(VersionKey).asInteger() != 1)
        return fail(error, QStringLiteral("unsupported certificate version"));
    const auto commonName = plist.value(CommonNameKey).asString();
    if (!commonName || commonName->isEmpty() || commonName->size() > Certificate::MaximumTextLength)
        return fail(error, QStringLiteral("bad common name"));
    body->commonName = *commonName;
    // The unit may be absent but not present and empty: in Body an empty string means that there
    // is none, and serializeBody then leaves the key out.
    const PropertyList unit = plist.value(UnitKey);
    if (!unit.isNull()) {
        const auto text = unit.asString();
        if (!text || text->isEmpty() || text->size() > Certificate::MaximumTextLength)
            return fail(error, QStringLiteral("bad organisational unit"));
        body->organizationalUnit = *text;
    }
    const PropertyList fields = plist.value(FieldsKey);
    if (!fields.isNull()) {
        if (!fields.isArray() || fields.count() > Certificate::MaximumFields)
            return fail(error, QStringLiteral("bad marker fields"));
        for (const PropertyList &field : *fields.asArray()) {
            const auto oid = field.asString();
            if (!oid || !Certificate::isValidOid(*oid))
                return fail(error, QStringLiteral("bad marker field"));
            body->fields.append(*oid);
        }
    }
    // The flag has to be stated; a body without it is refused instead of falling back to the
    // default false.
    const auto authority = plist.value(AuthorityKey).asBoolean();
    if (!authority)
        return fail(error, QStringLiteral("missing authority flag"));
    body->authority = *authority;
    const auto key = plist.value(PublicKeyKey).asData();
    if (!key || key->size() != 32)
        return fail(error, QStringLiteral("bad public key"));
    body->publicKey = *key;
    const auto issuer = plist.value(IssuerKey).asData();
    if (!issuer || issuer->size() != 32)
        return fail(error, QStringLiteral("bad issuer key identifier"));
    body->issuerKeyIdentifier = *issuer;
    return true;
}

} // namespace

// Takes two or more dot-separated arcs of 1 to 10 digits: "1.2.840" passes, "1" has too few arcs
// and "1..2" has an empty one.
bool Certificate::isValidOid(const QString &text)
{
    if (text.isEmpty() || text.size() > 128)
        return false;
    const QStringList arcs = text.split(QLatin1Char('.'));
    if (arcs.size() < 2)
        return false;
    for (const QString &arc : arcs) {
        if (arc.isEmpty() || arc.size() > 10)
            return false;
        // Compared with '0' to '9' because QChar::isDigit would also accept the digits of other
        // scripts.
        for (QChar c : arc) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
    }
    return true;
}

QByteArray Certificate::keyIdentifier(const QByteArray &publicKey)
{
    const Sha512::Digest digest = Sha512::digest(publicKey.constData(), std::size_t(publicKey.size()));
    return QByteArray(reinterpret_cast<const char *>(digest.data()), 32);
}

// The 23 bytes of text and the zero byte set these messages apart from other data signed with the
// same key. A 300-byte body gives a message of 324 bytes.
QByteArray Certificate::signedMessage(const QByteArray &serializedBody)
{
    return QByteArrayLiteral("keylooms-certificate-v1") + '\0' + serializedBody;
}

// Does not check the values; make gets that from parse.
QByteArray Certificate::serializeBody(const Body &body)
{
    PropertyList plist = PropertyList::dictionary();
    plist.insert(VersionKey, PropertyList::integer(1));
    plist.insert(CommonNameKey, PropertyList::string(body.commonName));
    if (!body.organizationalUnit.isEmpty())
        plist.insert(UnitKey, PropertyList::string(body.organizationalUnit));
    PropertyList fields = PropertyList::array();
    for (const QString &field : body.fields)
        fields.append(PropertyList::string(field));
    plist.insert(FieldsKey, fields);
    plist.insert(AuthorityKey, PropertyList::boolean(body.authority));
    plist.insert(PublicKeyKey, PropertyList::data(body.publicKey));
    plist.insert(IssuerKey, PropertyList::data(body.issuerKeyIdentifier));
    return plist.serialize(PropertyList::Format::Binary);
}

// Serializes the body again, so the signature fits only if it was made over these same bytes. It
// is stored here without being verified.
std::optional<Certificate> Certificate::make(const Body &body, const QByteArray &signature)
{
    PropertyList record = PropertyList::dictionary();
    record.insert(BodyKey, PropertyList::data(serializeBody(body)));
    record.insert(SignatureKey, PropertyList::data(signature));
    return parse(record.serialize(PropertyList::Format::Binary));
}

std::optional<Certificate> Certificate::parse(const QByteArray &record, QString *error)
{
    if (record.isEmpty() || record.size() > MaximumSize) {
        fail(error, QStringLiteral("certificate record of unusable size"));
        return std::nullopt;
    }
    QString plistError;
    const PropertyList outer = PropertyList::parse(record, &plistError);
    if (!outer.isDictionary()) {
        fail(error, QStringLiteral("certificate record does not parse"));
        return std::nullopt;
    }
    const auto serializedBody = outer.value(BodyKey).asData();
    const auto signature = outer.value(SignatureKey).asData();
    if (!serializedBody || !signature || signature->size() != 64) {
        fail(error, QStringLiteral("certificate record lacks body or signature"));
        return std::nullopt;
    }
    Certificate certificate;
    if (!parseBody(PropertyList::parse(*serializedBody), &certificate.m_body, error))
        return std::nullopt;
    // Serializing the parsed body again could give different bytes for the same content, and a
    // valid signature would then fail.
    certificate.m_serializedBody = *serializedBody;
    certificate.m_signature = *signature;
    certificate.m_record = record;
    return certificate;
}

// Lengths come first because verifyEd25519 receives bare pointers. The identifier must then match
// the offered key, which spares the costly check for a wrong issuer. Only a result of exactly 1
// counts as verified.
bool Certificate::isSignedBy(const QByteArray &issuerPublicKey) const
{
    if (issuerPublicKey.size() != 32 || m_signature.size() != 64)
        return false;
    if (m_body.issuerKeyIdentifier != keyIdentifier(issuerPublicKey))
        return false;
    const QByteArray message = signedMessage(m_serializedBody);
    return verifyEd25519(reinterpret_cast<const std::uint8_t *>(m_signature.constData()),
               reinterpret_cast<const std::uint8_t *>(message.constData()), std::uint64_t(message.size()),
               reinterpret_cast<const std::uint8_t *>(issuerPublicKey.constData()))
        == 1;
}

} // namespace codesign
