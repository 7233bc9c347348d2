/*
 * Tests the DER reader in two ways. Certificates generated through openssl are parsed and their
 * fields compared with what openssl reports for the same file, while hand-built byte arrays supply
 * the rarer and malformed forms. The name given to make() is also the stem of the files that
 * field(), openssl() and read() use afterwards, so a certificate has to be made before it is
 * queried. Each certificate test has its own GeneratedCertificates, so the tests share only the
 * constant key arguments.
 */
#include "Core/DerParser.h"
#include "support/GeneratedCertificates.h"

#include <gtest/gtest.h>

#include <memory>

using namespace DerParser;

namespace {

const QStringList kRsa{"-newkey", "rsa:2048"};
const QStringList kEc384{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384"};

// openssl's "Jan  1 00:00:00 2025 GMT".
QDateTime utc(const QString& text)
{
    // openssl pads a one-digit day with a second space; simplified() reduces "Jan  1" to "Jan 1",
    // which fits the single space and unpadded "d" of the format.
    QDateTime date = QDateTime::fromString(text.simplified(), QStringLiteral("MMM d HH:mm:ss yyyy 'GMT'"));
    // The quoted 'GMT' is only literal text to the format, so the parsed date is in local time.
    // Setting the zone keeps the clock reading; toUTC() would shift it by the machine's offset.
    date.setTimeZone(QTimeZone::utc());
    return date;
}

// Gives parseAsn1Time any text under any type. ASN1_STRING_set does not check the content, so
// malformed times reach the parser instead of being refused by libcrypto first.
std::optional<QDateTime> timeOf(int type, const char* text)
{
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> time(ASN1_TIME_new(), &ASN1_TIME_free);
    ASN1_STRING_set(time.get(), text, int(std::strlen(text)));
    time->type = type;
    return parseAsn1Time(time.get());
}

TEST(DerParser, FieldsAgreeWithOpensslForGeneratedCertificates)
{
    GeneratedCertificates certificates;
    // The serial's first significant byte, F1, has its top bit set, so the DER INTEGER needs a
    // leading 00 to stay positive. The parsed serial's hex must still agree with openssl's text.
    const Bytes rsa = certificates.make("rsa", kRsa,
        {"-subj", "/C=US/O=Example/CN=Jane Roe", "-set_serial", "0x00F1E2D3C4B5A697887766554433221100", "-addext",
            "keyUsage=critical,digitalSignature,keyEncipherment", "-days", "30"});
    // 15000 days are about 41 years, which puts the end date beyond 2049, where X.509 changes from
    // UTCTime to GeneralizedTime. The two CN values give commonName a choice to make.
    const Bytes ec = certificates.make(
        "ec", kEc384, {"-subj", "/C=DE/CN=First/CN=Last", "-sha384", "-set_serial", "1", "-days", "15000"});

    for (const QString name : {"rsa", "ec"}) {
        const Bytes& der = name == "rsa" ? rsa : ec;
        const std::optional<TbsFields> fields = parseTbs(der);
        ASSERT_TRUE(fields) << name.toStdString();
        // X.509 counts versions from zero, so v3 is encoded as 2; the parser reports the encoded
        // value plus one.
        EXPECT_EQ(fields->version, 3);
        EXPECT_EQ(QString::fromStdString(hexString(fields->serialNumber)), certificates.field(name, {"-serial"}));
        // RFC2253 output runs from the last RDN to the first. nameText writes the sets in the
        // order it is given, so parseTbs has to hand over names already reversed:
        // /C=US/O=Example/CN=Jane Roe reads CN=Jane Roe,O=Example,C=US.
        EXPECT_EQ(nameText(fields->subject), certificates.field(name, {"-subject", "-nameopt", "RFC2253"}));
        EXPECT_EQ(nameText(fields->issuer), certificates.field(name, {"-issuer", "-nameopt", "RFC2253"}));
        EXPECT_EQ(fields->notBefore, utc(certificates.field(name, {"-startdate"})));
        EXPECT_EQ(fields->notAfter, utc(certificates.field(name, {"-enddate"})));
        // The x509 command writes the public key as PEM, so a second command turns it into DER.
        // The result is the whole SubjectPublicKeyInfo, so the parsed field must include the outer
        // SEQUENCE header.
        certificates.openssl(
            {"x509", "-inform", "DER", "-in", name + ".der", "-pubkey", "-noout", "-out", name + ".pub"});
        certificates.openssl({"pkey", "-pubin", "-in", name + ".pub", "-outform", "DER", "-out", name + ".spki"});
        EXPECT_EQ(fields->subjectPublicKeyInfo, certificates.read(name + ".spki"));
    }
    // Dereferenced without a check because the loop above has already asserted that both
    // certificates parse.
    const TbsFields rsaFields = *parseTbs(rsa);
    EXPECT_EQ(rsaFields.signatureAlgorithmOid, "1.2.840.113549.1.1.11");
    // Bit 0 of keyUsage is the most significant one: digitalSignature (bit 0) is 0x80 and
    // keyEncipherment (bit 2) is 0x20, together 0xA0.
    EXPECT_EQ(rsaFields.keyUsage, std::optional<uint16_t>(0xA0));
    EXPECT_EQ(commonName(rsaFields.subject), "Jane Roe");

    const TbsFields ecFields = *parseTbs(ec);
    EXPECT_EQ(ecFields.signatureAlgorithmOid, "1.2.840.10045.4.3.3");
    EXPECT_FALSE(ecFields.keyUsage) << "no keyUsage extension";
    EXPECT_EQ(commonName(ecFields.subject), "Last") << "the last in the certificate's order";
    EXPECT_GT(ecFields.notAfter->date().year(), 2050) << "a GeneralizedTime";

    EXPECT_FALSE(parseTbs({}));
    // With the last byte gone, the outer SEQUENCE's length runs past the end of the data.
    EXPECT_FALSE(parseTbs(Bytes(rsa.begin(), rsa.end() - 1)));
}

// A multi-valued RDN lists each of its attributes, in the set's own order, and the sets in reverse.
TEST(DerParser, MultiValuedRdnAndNameOrder)
{
    GeneratedCertificates certificates;
    const Bytes der = certificates.make("multi", kEc384, {"-subj", "/C=US/CN=a+O=b", "-days", "1"});
    const TbsFields fields = *parseTbs(der);
    // The set sorts its members by their encoding: CN (2.5.4.3) before O (2.5.4.10).
    EXPECT_EQ(nameText(fields.subject), "CN=a,O=b,C=US");
    EXPECT_EQ(reverseRdnOrder(reverseRdnOrder(fields.subject)), fields.subject);

    // Whole sets swap, their bytes unchanged; what follows a non-SET is dropped.
    const Bytes first{0x31, 0x03, 0x30, 0x01, 0xAA};
    // The content is a NULL, not an attribute pair: reordering looks at the outer SET elements and
    // does not require their content to be a valid name.
    const Bytes second{0x31, 0x02, 0x05, 0x00};
    Bytes name = first;
    appendBytes(name, second);
    Bytes expected = second;
    appendBytes(expected, first);
    EXPECT_EQ(reverseRdnOrder(name), expected);
    // The empty SEQUENCE stops the walk, so the well-formed empty SET behind it is lost too and
    // the result stays the same.
    appendBytes(name, Bytes{0x30, 0x00, 0x31, 0x00});
    EXPECT_EQ(reverseRdnOrder(name), expected);
    EXPECT_EQ(nameText({}), "");
    EXPECT_FALSE(commonName({}));
}

TEST(DerParser, AttributeNamesAndValues)
{
    // SET { SEQUENCE { OID, value } } for an OID content and a value element.
    auto rdn = [](const Bytes& oid, const Bytes& value) {
        // Each length is written as a single byte, which is valid DER only below 128. The value
        // passed in is a complete element with its own tag and length. For the first name below
        // the pair has 11 bytes, so the SEQUENCE starts 30 0B and the SET 31 0D.
        Bytes pair{0x06, uint8_t(oid.size())};
        appendBytes(pair, oid);
        appendBytes(pair, value);
        Bytes sequence{0x30, uint8_t(pair.size())};
        appendBytes(sequence, pair);
        Bytes set{0x31, uint8_t(sequence.size())};
        appendBytes(set, sequence);
        return set;
    };
    const Bytes cn{0x55, 0x04, 0x03};
    const Bytes email{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};
    const Bytes unknown{0x2A, 0x03, 0x04};
    Bytes name = rdn(cn, {0x0C, 0x04, 0xC3, 0xA9, 'l', 'a'}); // UTF8String "éla"
    appendBytes(name, rdn(email, {0x16, 0x03, 'a', '@', 'b'}));
    appendBytes(name, rdn(unknown, {0x1E, 0x02, 0xFF, 0xFE})); // BMPString: not UTF-8
    // The sets come out in the order they were appended. An OID without a known name is written in
    // dotted form, and an undecodable value leaves its attribute in place with nothing after the
    // equals sign.
    EXPECT_EQ(nameText(name), QString::fromUtf8("CN=\xC3\xA9la,emailAddress=a@b,1.2.3.4="));

    const Bytes badCn = rdn(cn, {0x13, 0x01, 0xFF});
    EXPECT_EQ(nameText(badCn), "CN=");
    EXPECT_FALSE(commonName(badCn)) << "an undecodable common name is none";
    // A SET whose first member is not an OID pair ends the walk.
    EXPECT_EQ(nameText(Bytes{0x31, 0x04, 0x30, 0x02, 0x05, 0x00}), "");
}

TEST(DerParser, ReadTlvIsStrict)
{
    EXPECT_FALSE(readTlv({0x30, 0x80, 0x00, 0x00}, 0)) << "indefinite length";
    // The low five bits of 1F are all set, which announces further tag bytes: 81 continues, 01
    // ends the tag. Then 02 is the length and the value starts at 4, for a total of 6. The tag
    // field keeps only the first byte.
    const auto highTag = readTlv({0x1F, 0x81, 0x01, 0x02, 0xAA, 0xBB}, 0);
    ASSERT_TRUE(highTag);
    EXPECT_EQ(highTag->tag, 0x1F);
    EXPECT_EQ(highTag->valueOffset, 4u);
    EXPECT_EQ(highTag->valueLength, 2u);
    EXPECT_EQ(highTag->totalLength, 6u);
    // Read from offset 2, the element is 81 01 AA. Its valueOffset of 2 counts from the start of
    // the element, not of the buffer, where the value lies at 4.
    const auto longForm = readTlv({0x00, 0x04, 0x81, 0x01, 0xAA}, 2);
    ASSERT_TRUE(longForm);
    EXPECT_EQ(longForm->valueOffset, 2u);
    EXPECT_EQ(longForm->totalLength, 3u);
    // In the last entry, adding the header size to the length would wrap around in 64 bits and
    // look small, so a bounds check on that sum would let it through.
    const struct {
        const char* name;
        Bytes bytes;
    } refused[] = {
        {"nothing", {}},
        {"tag only", {0x30}},
        {"high tag never ends", {0x1F, 0x81, 0x82}},
        {"value past the end", {0x30, 0x03, 0x00}},
        {"length bytes past the end", {0x30, 0x82, 0x01}},
        {"nine length bytes", {0x30, 0x89, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"huge length", {0x30, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(readTlv(c.bytes, 0)) << c.name;
    EXPECT_FALSE(readTlv({0x05, 0x00}, 2)) << "offset at the end";

    // Up to 127 the length is its own single byte. From 128 on, a first byte of 0x80 plus the
    // count of length bytes precedes them, without leading zeros: 256 becomes 82 01 00.
    const struct {
        size_t length;
        Bytes encoded;
    } lengths[] = {{127, {0x7F}}, {128, {0x81, 0x80}}, {255, {0x81, 0xFF}}, {256, {0x82, 0x01, 0x00}},
        {0x10000, {0x83, 0x01, 0x00, 0x00}}};
    for (const auto& c : lengths)
        EXPECT_EQ(encodeDerLength(c.length), c.encoded) << c.length;
}

TEST(DerParser, TimesInBothFormsAndNothingElse)
{
    const QDateTime newYear(QDate(2025, 1, 1), QTime(0, 0), QTimeZone::utc());
    EXPECT_EQ(timeOf(V_ASN1_UTCTIME, "250101000000Z"), newYear);
    EXPECT_EQ(timeOf(V_ASN1_GENERALIZEDTIME, "20250101000000Z"), newYear);
    // A UTCTime has a two-digit year: 50 to 99 belong to the 1900s and 00 to 49 to the 2000s, so
    // these two lines sit on either side of the change.
    EXPECT_EQ(timeOf(V_ASN1_UTCTIME, "500101000000Z")->date().year(), 1950);
    EXPECT_EQ(timeOf(V_ASN1_UTCTIME, "491231235959Z")->date().year(), 2049);
    // A GeneralizedTime is accepted only as fourteen digits and a Z. Among these, the first has a
    // fraction of a second, the fourth lacks the Z and the sixth has a letter in its seconds.
    for (const char* text : {"20250101000000.5Z", "2501010000Z", "250101000000+0100", "20250101000000", "251301000000Z",
             "2025010100000aZ", "250230000000Z"})
        EXPECT_FALSE(timeOf(V_ASN1_GENERALIZEDTIME, text)) << text;
    EXPECT_FALSE(parseAsn1Time(nullptr));
}

TEST(DerParser, SignatureAlgorithmNames)
{
    // The hash is a bare number and is filled only for RSA and ECDSA with a known SHA digest. It
    // stays empty for MD5, for RSASSA-PSS, whose OID does not fix the digest, and for DSA, which
    // keeps its full name as the algorithm. An unknown OID leaves both texts empty.
    const struct {
        const char* oid;
        const char* hash;
        const char* algorithm;
    } cases[] = {
        {"1.2.840.113549.1.1.11", "256", "RSA"}, // RSA-SHA256
        {"1.2.840.10045.4.3.3", "384", "ECDSA"}, // ecdsa-with-SHA384
        {"1.2.840.113549.1.1.5", "1", "RSA"}, // RSA-SHA1
        {"1.2.840.113549.1.1.4", "", "RSA"}, // RSA-MD5
        {"1.2.840.113549.1.1.10", "", "RSA"}, // RSASSA-PSS
        {"1.3.101.112", "", "ED25519"},
        {"1.2.840.10040.4.3", "", "DSA-SHA1"},
        {"2.16.840.1.101.3.4.3.2", "", "dsa_with_SHA256"},
        {"1.3.14.3.2.15", "", "RSA"}, // RSA-SHA: SHA-0, not SHA-256
        {"1.2.840.10045.2.1", "", "ECDSA"}, // id-ecPublicKey
        {"1.2.3.4.5", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const SignatureAlgorithmNames names = signatureAlgorithmNames(QString::fromLatin1(c.oid));
        EXPECT_EQ(names.hash, c.hash) << c.oid;
        EXPECT_EQ(names.algorithm, c.algorithm) << c.oid;
    }
}

} // namespace
