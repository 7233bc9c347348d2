/*
 * Reads X.509 certificates into plain fields and walks DER names by hand. libcrypto decodes the
 * certificate, and parseTbs copies what is needed out of it, so nothing returned points into the
 * freed object. Names are kept as a bare run of SETs, without the outer SEQUENCE and in reverse
 * order; forEachRdnSet and forEachAttribute walk that form for both the full text and the common
 * name. All this walking rests on readTlv, which checks that an element lies wholly inside its
 * buffer.
 */
#include "Core/DerParser.h"

#include "Core/PkiTexts.h"

#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <QTimeZone>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

namespace DerParser {

namespace {

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kSet = 0x31;
constexpr uint8_t kObjectIdentifier = 0x06;

// Borrows the bytes, so the result must not outlive them. The range is not checked here; it has to
// lie inside bytes.
QByteArrayView view(const Bytes& bytes, size_t offset, size_t length)
{
    return QByteArrayView(bytes.data() + offset, qsizetype(length));
}

// Copies the range, which the caller must have checked; here the offsets come from elements
// readTlv accepted.
Bytes slice(const Bytes& bytes, size_t offset, size_t length)
{
    return Bytes(bytes.begin() + std::ptrdiff_t(offset), bytes.begin() + std::ptrdiff_t(offset + length));
}

// Calls visit with each whole SET element from the start while the elements are SETs.
void forEachRdnSet(const Bytes& bytes, const std::function<void(const DerElement&, size_t offset)>& visit)
{
    size_t offset = 0;
    while (const std::optional<DerElement> set = readTlv(bytes, offset)) {
        if (set->tag != kSet)
            break;
        visit(*set, offset);
        // An accepted element has at least a tag and a length byte, so each round moves on. At the
        // end of the bytes readTlv answers none and the loop stops.
        offset += set->totalLength;
    }
}

// Calls visit with each attribute (type OID content, value element) of the name, in order; stops
// when visit answers false.
void forEachAttribute(
    const Bytes& name, const std::function<bool(const Bytes& oid, const Bytes& value, uint8_t tag)>& visit)
{
    // forEachRdnSet cannot be stopped from inside, so after a false answer this flag makes the
    // remaining SETs pass without work.
    bool going = true;
    forEachRdnSet(name, [&](const DerElement& set, size_t setOffset) {
        if (!going)
            return;
        // valueOffset counts from the start of the element, not of the buffer, so the element's
        // own offset is added.
        const Bytes content = slice(name, setOffset + set.valueOffset, set.valueLength);
        size_t offset = 0;
        while (going) {
            const std::optional<DerElement> attribute = readTlv(content, offset);
            // A malformed attribute ends this SET only; the walk goes on with the next one.
            if (!attribute || attribute->tag != kSequence)
                break;
            const Bytes pair = slice(content, offset + attribute->valueOffset, attribute->valueLength);
            const std::optional<DerElement> type = readTlv(pair, 0);
            if (!type || type->tag != kObjectIdentifier)
                break;
            // The pair holds the type first, so the value begins where the whole type element
            // ends.
            const std::optional<DerElement> value = readTlv(pair, type->totalLength);
            if (!value)
                break;
            going = visit(slice(pair, type->valueOffset, type->valueLength),
                slice(pair, type->totalLength + value->valueOffset, value->valueLength), value->tag);
            offset += attribute->totalLength;
        }
    });
}

// An attribute value as text: UTF-8 (ASCII being part of it), none when it does not decode.
std::optional<QString> valueText(const Bytes& value)
{
    return decodeUtf8Strictly(view(value, 0, value.size()));
}

QString attributeName(const Bytes& oidContent)
{
    Bytes element{kObjectIdentifier};
    appendBytes(element, encodeDerLength(oidContent.size()));
    appendBytes(element, oidContent);
    const unsigned char* cursor = element.data();
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> object(
        d2i_ASN1_OBJECT(nullptr, &cursor, long(element.size())), &ASN1_OBJECT_free);
    const QString dotted = object ? oidText(object.get()) : QString();
    const int nid = dotted.isEmpty() ? 0 : OBJ_txt2nid(dotted.toLatin1().constData());
    const char* shortName = nid != 0 ? OBJ_nid2sn(nid) : nullptr;
    // An identifier libcrypto has no name for stays in dotted form; one that does not decode gives
    // an empty text.
    return shortName ? QString::fromLatin1(shortName) : dotted;
}

// Reads count decimal digits, none if another character is among them. The caller makes sure the
// range lies inside text.
std::optional<int> digits(const QByteArray& text, qsizetype from, qsizetype count)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

// Reads the header of the element at offset. For 30 82 01 0A the length byte 82 announces two more
// bytes, giving 0x010A = 266: valueOffset is 4, totalLength 270, and the element is accepted only
// if all 270 bytes are there. Offsets in the result count from the element's tag.
std::optional<DerElement> readTlv(const Bytes& bytes, size_t offset)
{
    const size_t size = bytes.size();
    if (offset >= size)
        return std::nullopt;
    DerElement element;
    element.tag = bytes[offset];
    size_t cursor = offset + 1;
    if ((element.tag & 0x1F) == 0x1F) {
        // A high tag number continues through the first byte whose top bit is clear.
        while (true) {
            if (cursor >= size)
                return std::nullopt;
            if ((bytes[cursor++] & 0x80) == 0)
                break;
        }
    }
    if (cursor >= size)
        return std::nullopt;
    const uint8_t first = bytes[cursor++];
    size_t length = first;
    if (first == 0x80) {
        return std::nullopt; // indefinite length is not DER
    } else if (first > 0x80) {
        const size_t count = first & 0x7F;
        // More than 8 length bytes are refused. The cursor never passes size, so the subtraction
        // cannot wrap.
        if (count > 8 || count > size - cursor)
            return std::nullopt;
        length = 0;
        for (size_t i = 0; i < count; ++i) {
            // Shifting a larger value would push its top bits out and leave a wrong, smaller
            // length.
            if (length > (SIZE_MAX >> 8))
                return std::nullopt;
            length = (length << 8) | bytes[cursor++];
        }
    }
    // Compared with what is left, because cursor + length could overflow for a huge length and
    // seem to fit.
    if (length > size - cursor)
        return std::nullopt;
    element.valueOffset = cursor - offset;
    element.valueLength = length;
    element.totalLength = element.valueOffset + length;
    return element;
}

// Uses the shortest form: 127 gives 7F, 200 gives 81 C8 and 300 gives 82 01 2C. The longest form
// has three length bytes, so length must stay below 0x1000000.
Bytes encodeDerLength(size_t length)
{
    if (length < 0x80)
        return {uint8_t(length)};
    if (length < 0x100)
        return {0x81, uint8_t(length)};
    if (length < 0x10000)
        return {0x82, uint8_t(length >> 8), uint8_t(length)};
    return {0x83, uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
}

// Turns the SETs C, O, CN into CN, O, C. Each SET is copied whole with its header, so attributes
// sharing one SET keep their order. Whatever follows the first element that is not a SET is
// dropped.
Bytes reverseRdnOrder(const Bytes& bytes)
{
    std::vector<Bytes> sets;
    forEachRdnSet(
        bytes, [&](const DerElement& set, size_t offset) { sets.push_back(slice(bytes, offset, set.totalLength)); });
    Bytes reversed;
    for (auto it = sets.rbegin(); it != sets.rend(); ++it)
        appendBytes(reversed, *it);
    return reversed;
}

QString nameText(const Bytes& name)
{
    QStringList components;
    forEachAttribute(name, [&](const Bytes& oid, const Bytes& value, uint8_t) {
        // A value that is not UTF-8 still leaves its name, as in "CN=".
        components << attributeName(oid) + QLatin1Char('=') + valueText(value).value_or(QString());
        return true;
    });
    return components.join(QLatin1Char(','));
}

std::optional<QString> commonName(const Bytes& name)
{
    static const Bytes kCommonName{0x55, 0x04, 0x03};
    std::optional<QString> found;
    bool seen = false;
    forEachAttribute(name, [&](const Bytes& oid, const Bytes& value, uint8_t) {
        if (oid != kCommonName)
            return true;
        seen = true;
        found = valueText(value);
        // The first common name ends the search even when its value does not decode; the result is
        // then none, not a later name.
        return false;
    });
    return seen ? found : std::nullopt;
}

QString oidText(const ASN1_OBJECT* object)
{
    if (object == nullptr)
        return {};
    // The call without a buffer only measures. The last argument asks for dotted numbers even
    // where libcrypto knows a name.
    const int length = OBJ_obj2txt(nullptr, 0, object, 1);
    if (length < 1)
        return {};
    // One byte more than the measured length, for the terminating zero that OBJ_obj2txt writes.
    QByteArray buffer(length + 1, '\0');
    OBJ_obj2txt(buffer.data(), length + 1, object, 1);
    return QString::fromUtf8(buffer.constData());
}

std::optional<QDateTime> parseAsn1Time(const ASN1_TIME* time)
{
    if (time == nullptr || ASN1_STRING_get0_data(time) == nullptr || ASN1_STRING_length(time) <= 0)
        return std::nullopt;
    const QByteArray text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)), ASN1_STRING_length(time));
    // The length alone tells the two forms apart: 15 characters are YYYYMMDDHHMMSSZ, 13 are
    // YYMMDDHHMMSSZ. Times with fractions, an offset or no seconds give none. It also keeps the
    // reads below in range, as the seconds end just before the Z.
    const qsizetype yearDigits = text.size() == 15 ? 4 : text.size() == 13 ? 2 : 0;
    if (yearDigits == 0 || text.back() != 'Z')
        return std::nullopt;
    std::optional<int> year = digits(text, 0, yearDigits);
    const auto month = digits(text, yearDigits, 2);
    const auto day = digits(text, yearDigits + 2, 2);
    const auto hour = digits(text, yearDigits + 4, 2);
    const auto minute = digits(text, yearDigits + 6, 2);
    const auto second = digits(text, yearDigits + 8, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    // Two-digit years follow the X.509 rule: 49 is 2049 and 50 is 1950.
    if (yearDigits == 2)
        *year += *year >= 50 ? 1900 : 2000;
    const QDate date(*year, *month, *day);
    const QTime clock(*hour, *minute, *second);
    // The digits alone may still name no real moment, such as month 13 or 30 February.
    if (!date.isValid() || !clock.isValid())
        return std::nullopt;
    return QDateTime(date, clock, QTimeZone::utc());
}

Bytes nameContent(const X509_NAME* name)
{
    if (name == nullptr)
        return {};
    const int length = i2d_X509_NAME(name, nullptr);
    if (length < 1)
        return {};
    Bytes encoded(size_t(length), 0);
    // i2d_X509_NAME advances the pointer it is given, so it gets a copy and encoded keeps its
    // start.
    unsigned char* cursor = encoded.data();
    if (i2d_X509_NAME(name, &cursor) != length)
        return {};
    const std::optional<DerElement> outer = readTlv(encoded, 0);
    // The outer SEQUENCE header is taken off because forEachRdnSet expects a SET first; with the
    // header in place it would stop at once and the name would seem empty.
    if (outer && outer->tag == kSequence)
        return slice(encoded, outer->valueOffset, outer->valueLength);
    return encoded;
}

std::optional<TbsFields> parseTbs(const Bytes& der)
{
    if (der.empty())
        return std::nullopt;
    const unsigned char* cursor = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> certificate(d2i_X509(nullptr, &cursor, long(der.size())), &X509_free);
    if (!certificate)
        return std::nullopt;
    X509* x509 = certificate.get();
    TbsFields fields;
    // The encoding counts from zero: a stored 2 means version 3.
    fields.version = int(X509_get_version(x509)) + 1;
    if (const ASN1_INTEGER* serial = X509_get0_serialNumber(x509)) {
        // libcrypto keeps the number's magnitude, without the zero byte DER puts before a high top
        // bit: content 00 F3 arrives as F3.
        const unsigned char* data = ASN1_STRING_get0_data(serial);
        const int length = ASN1_STRING_length(serial);
        if (data != nullptr && length > 0)
            fields.serialNumber.assign(data, data + length);
    }
    if (const X509_ALGOR* algorithm = X509_get0_tbs_sigalg(x509)) {
        // Points into the certificate, so it is not freed here and is turned into text while the
        // certificate lives.
        const ASN1_OBJECT* object = nullptr;
        X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
        fields.signatureAlgorithmOid = oidText(object);
    }
    fields.issuer = reverseRdnOrder(nameContent(X509_get_issuer_name(x509)));
    fields.subject = reverseRdnOrder(nameContent(X509_get_subject_name(x509)));
    fields.notBefore = parseAsn1Time(X509_get0_notBefore(x509));
    fields.notAfter = parseAsn1Time(X509_get0_notAfter(x509));
    const uint32_t usage = X509_get_key_usage(x509);
    // Without a key usage extension libcrypto answers UINT32_MAX, which this test keeps out, so
    // keyUsage stays as TbsFields set it up.
    if (usage <= 0xFFFF)
        fields.keyUsage = uint16_t(usage);
    // The key is borrowed from the certificate. When libcrypto cannot decode it, the other fields
    // are still returned and subjectPublicKeyInfo is not filled.
    if (EVP_PKEY* key = X509_get0_pubkey(x509)) {
        const int length = i2d_PUBKEY(key, nullptr);
        if (length > 0) {
            fields.subjectPublicKeyInfo.resize(size_t(length));
            unsigned char* out = fields.subjectPublicKeyInfo.data();
            if (i2d_PUBKEY(key, &out) != length)
                fields.subjectPublicKeyInfo.clear();
        }
    }
    return fields;
}

// Splits libcrypto's short name for the OID into hash and algorithm. 1.2.840.113549.1.1.11 is
// "RSA-SHA256" and gives "256" and "RSA"; an unknown OID gives two empty texts.
SignatureAlgorithmNames signatureAlgorithmNames(const QString& oid)
{
    const int nid = oid.isEmpty() ? 0 : OBJ_txt2nid(oid.toLatin1().constData());
    const char* shortName = nid != 0 ? OBJ_nid2sn(nid) : nullptr;
    if (shortName == nullptr)
        return {};
    const QString name = QString::fromLatin1(shortName);
    // A name that matches none of the patterns below is shown whole as the algorithm, with no
    // hash.
    QString algorithm = name;
    std::optional<QString> hashPart;
    auto withoutPrefix = [&](const char* prefix) { return name.mid(qsizetype(std::strlen(prefix))); };
    auto withoutSuffix = [&](const char* suffix) { return name.left(name.size() - qsizetype(std::strlen(suffix))); };
    if (name.startsWith(QLatin1String("ecdsa-with-"))) {
        algorithm = QStringLiteral("ECDSA");
        hashPart = withoutPrefix("ecdsa-with-");
    } else if (name.startsWith(QLatin1String("RSA-"))) {
        algorithm = QStringLiteral("RSA");
        hashPart = withoutPrefix("RSA-");
    } else if (name.startsWith(QLatin1String("sha")) && name.endsWith(QLatin1String("WithRSAEncryption"))) {
        algorithm = QStringLiteral("RSA");
        hashPart = withoutSuffix("WithRSAEncryption");
    } else if (name.startsWith(QLatin1String("sha")) && name.endsWith(QLatin1String("WithRSA"))) {
        algorithm = QStringLiteral("RSA");
        hashPart = withoutSuffix("WithRSA");
    } else if (name.startsWith(QLatin1String("dsaWith"))) {
        algorithm = QStringLiteral("DSA");
        hashPart = withoutPrefix("dsaWith");
    } else if (name.startsWith(QLatin1String("id-ecPublicKey"))) {
        algorithm = QStringLiteral("ECDSA");
    } else if (name.startsWith(QLatin1String("RSA"))) {
        // Has to come after the "RSA-" test, whose names it would also match and lose the hash of.
        // "RSASSA-PSS" ends here: its hash is in the parameters, not in the OID.
        algorithm = QStringLiteral("RSA");
    }
    // "SHA256" gives "256"; a bare "SHA" (SHA-0) and anything else give no hash.
    QString hash;
    if (hashPart && hashPart->startsWith(QLatin1String("SHA")))
        hash = hashPart->mid(3);
    return {hash, algorithm};
}

} // namespace DerParser
