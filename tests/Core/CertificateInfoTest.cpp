/*
 * Compares the texts shown for a certificate with certificates generated on the spot, whose
 * subject, serial number and algorithms are therefore known. A CertificateInfo is built from an
 * identifier and the certificate bytes: the bytes supply the texts, while the identifier alone
 * decides equality and hash. Bytes that cannot be parsed still give an object, with empty or
 * fallback texts. The key usage and date helpers are checked on their own, without a certificate.
 */
#include "Core/CertificateInfo.h"
#include "support/GeneratedCertificates.h"

#include <gtest/gtest.h>

namespace {

TEST(CertificateInfo, TextsOfGeneratedCertificates)
{
    GeneratedCertificates certificates;
    const Bytes ec = certificates.make("ec", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"},
        {"-subj", "/O=Example/CN=Jane Roe", "-sha384", "-set_serial", "0x0A0B", "-addext", "keyUsage=digitalSignature",
            "-days", "10"});
    // The subject has no CN and no digest is named, which tests the empty common name and the
    // default SHA-256 signature.
    const Bytes rsa = certificates.make("rsa", {"-newkey", "rsa:2048"}, {"-subj", "/O=No Name", "-days", "10"});

    const CertificateInfo ecInfo({1, 2}, ec);
    EXPECT_EQ(ecInfo.subjectCommonName(), "Jane Roe");
    // The leading zero must survive, since each byte is shown as two hex digits.
    EXPECT_EQ(ecInfo.serialNumberText(), "0a0b");
    EXPECT_EQ(ecInfo.versionText(), "v3");
    EXPECT_EQ(ecInfo.publicKeyText(), "ECC (256 bits)");
    EXPECT_EQ(ecInfo.signatureAlgorithmText(), "sha384ECDSA");
    EXPECT_EQ(ecInfo.signatureHashText(), "sha384");
    // The reference prints upper-case pairs joined by colons, so it is brought to the plain
    // lower-case form first.
    EXPECT_EQ(ecInfo.thumbprint(), certificates.field("ec", {"-fingerprint", "-sha1"}).remove(':').toLower());
    // digitalSignature is the first bit of the key usage bit string, hence the top bit of the low
    // byte, 0x80.
    EXPECT_EQ(ecInfo.tbsFields()->keyUsage, std::optional<uint16_t>(0x80));

    const CertificateInfo rsaInfo({}, rsa);
    EXPECT_EQ(rsaInfo.subjectCommonName(), "");
    EXPECT_EQ(rsaInfo.publicKeyText(), "RSA (2048 bits)");
    EXPECT_EQ(rsaInfo.signatureAlgorithmText(), "sha256RSA");
    EXPECT_EQ(rsaInfo.signatureHashText(), "sha256");
    EXPECT_NE(rsaInfo.id(), ecInfo.id());
}

TEST(CertificateInfo, BytesThatAreNoCertificateShowNothingButTheirThumbprint)
{
    // This is well-formed DER, a sequence holding the integer 1, so the parser has to reject it
    // for its structure and not for broken encoding.
    const CertificateInfo info({7}, {0x30, 0x03, 0x02, 0x01, 0x01});
    EXPECT_FALSE(info.tbsFields());
    EXPECT_EQ(info.subjectCommonName(), "");
    EXPECT_EQ(info.serialNumberText(), "");
    EXPECT_EQ(info.validFromText(QLocale::c()), "");
    EXPECT_EQ(info.validToText(QLocale::c()), "");
    EXPECT_EQ(info.versionText(), "v1");
    EXPECT_EQ(info.publicKeyText(), "Unknown");
    EXPECT_EQ(info.signatureAlgorithmText(), "Unknown");
    EXPECT_EQ(info.signatureHashText(), "Unknown");
    // SHA-1 of the five bytes, as `printf '\x30\x03\x02\x01\x01' | sha1sum` gives it.
    EXPECT_EQ(info.thumbprint(), "90d80b0214715c2117f1db310cc56f1e87dc4775");
}

TEST(CertificateInfo, EqualityAndHashFollowTheCkaIdAlone)
{
    GeneratedCertificates certificates;
    const Bytes one = certificates.make(
        "one", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}, {"-subj", "/CN=one", "-days", "1"});
    const CertificateInfo a({1, 2, 3}, one);
    // The content is not even a certificate, yet the object must equal the first because the
    // identifiers match.
    const CertificateInfo b({1, 2, 3}, {0x05, 0x00});
    const CertificateInfo c({1, 2}, one);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_FALSE(a == c);
    EXPECT_NE(qHash(a), qHash(c));
}

TEST(CertificateInfo, KeyUsageTexts)
{
    // Names run from the lowest bit up: 0xA0 gives 0x20 (key encipherment) before 0x80 (digital
    // signature). Bit 0x8000 is named when it stands alone but left out beside 0x08.
    const struct {
        uint16_t usage;
        const char* text;
    } cases[] = {
        {0xA0, "Key encipherment,Digital signature"},
        {0x8000, "Decipher only"},
        {0x8008, "Key agreement"},
        {0x0F, "Encipher only,CRL signing,Certificate signing,Key agreement"},
        {0xF0, "Data encipherment,Key encipherment,Non-repudiation,Digital signature"},
        {0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyUsageText(c.usage), c.text) << c.usage;
}

TEST(CertificateInfo, DatesShowAFourDigitYearInEveryLocale)
{
    // Noon makes a leaked time easy to find, as it would put "12:" into the text.
    const QDateTime noon(QDate(2031, 7, 9), QTime(12, 0), QTimeZone::utc());
    for (const char* name : {"en_US", "de_DE", "ja_JP", "zh_CN", "es_ES", "C"}) {
        const QString text = numericDateText(noon, QLocale(QString::fromLatin1(name)));
        EXPECT_TRUE(text.contains("2031")) << name << ": " << text.toStdString();
        EXPECT_FALSE(text.contains("12:")) << name << ": no time";
    }
    EXPECT_EQ(numericDateText(noon, QLocale(QLocale::English, QLocale::UnitedStates)), "7/9/2031");
}

} // namespace
