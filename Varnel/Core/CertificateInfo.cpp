/*
 * Turns a certificate's DER into the texts a list or detail view shows. Certificate owns the bytes
 * and libcrypto's object; CertificateInfo shares it between copies and parses the fields and the
 * thumbprint once, in its constructor. The text methods only format those results, and give an
 * empty or fallback text when the parse failed.
 */
#include "Core/CertificateInfo.h"

#include "Core/LocaleKey.h"

#include <QHashFunctions>
#include <QStringList>

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

Certificate::Certificate(Bytes der)
    : m_der(std::move(der))
{
    // d2i_X509 moves the pointer it is given, so it gets a copy. Bytes that do not decode leave
    // m_x509 null.
    const unsigned char* cursor = m_der.data();
    if (!m_der.empty())
        m_x509 = d2i_X509(nullptr, &cursor, long(m_der.size()));
}

Certificate::~Certificate()
{
    // X509_free accepts null, so a failed decode needs no check here.
    X509_free(m_x509);
}

// Members are initialised in the order the class declares them: der is moved into m_certificate
// first, and the parse then reads it back from there. Swapping the two declarations would parse
// through an unset pointer.
CertificateInfo::CertificateInfo(Bytes ckaId, Bytes der)
    : m_id(QUuid::createUuid())
    , m_ckaId(std::move(ckaId))
    , m_certificate(std::make_shared<const Certificate>(std::move(der)))
    , m_tbsFields(DerParser::parseTbs(m_certificate->der()))
{
    Bytes digest(SHA_DIGEST_LENGTH);
    SHA1(derBytes().data(), derBytes().size(), digest.data());
    m_thumbprint = hexDigest(digest);
}

QString CertificateInfo::subjectCommonName() const
{
    // The subject is stored with its SETs reversed, so the first common name found is from the
    // last SET in the certificate that has one.
    return m_tbsFields ? DerParser::commonName(m_tbsFields->subject).value_or(QString()) : QString();
}

QString CertificateInfo::serialNumberText() const
{
    return m_tbsFields ? hexDigest(m_tbsFields->serialNumber) : QString();
}

QString CertificateInfo::versionText() const
{
    const int version = m_tbsFields ? m_tbsFields->version : 1;
    return version == 2 ? QStringLiteral("v2") : version == 3 ? QStringLiteral("v3") : QStringLiteral("v1");
}

QString CertificateInfo::publicKeyText() const
{
    const QString unknown = QStringLiteral("Unknown");
    const X509* x509 = m_certificate->x509();
    EVP_PKEY* key = x509 ? X509_get0_pubkey(x509) : nullptr;
    if (key == nullptr)
        return unknown;
    const int type = EVP_PKEY_get_base_id(key);
    const QString name = type == EVP_PKEY_RSA ? QStringLiteral("RSA")
        : type == EVP_PKEY_EC                 ? QStringLiteral("ECC")
                                              : unknown;
    const int bits = EVP_PKEY_get_bits(key);
    if (bits <= 0)
        return unknown;
    return QStringLiteral("%1 (%2 bits)").arg(name).arg(bits);
}

QString CertificateInfo::signatureAlgorithmText() const
{
    if (!m_tbsFields)
        return QStringLiteral("Unknown");
    const SignatureAlgorithmNames names = DerParser::signatureAlgorithmNames(m_tbsFields->signatureAlgorithmOid);
    // Hash "256" with "RSA" gives "sha256RSA"; an algorithm without a known hash gives "shaRSA".
    return names.algorithm.isEmpty() ? QStringLiteral("Unknown") : QStringLiteral("sha") + names.hash + names.algorithm;
}

QString CertificateInfo::signatureHashText() const
{
    if (!m_tbsFields)
        return QStringLiteral("Unknown");
    const SignatureAlgorithmNames names = DerParser::signatureAlgorithmNames(m_tbsFields->signatureAlgorithmOid);
    return names.algorithm.isEmpty() ? QStringLiteral("Unknown") : QStringLiteral("sha") + names.hash;
}

QString CertificateInfo::validFromText(const QLocale& locale) const
{
    return m_tbsFields && m_tbsFields->notBefore ? numericDateText(*m_tbsFields->notBefore, locale) : QString();
}

QString CertificateInfo::validToText(const QLocale& locale) const
{
    return m_tbsFields && m_tbsFields->notAfter ? numericDateText(*m_tbsFields->notAfter, locale) : QString();
}

size_t qHash(const CertificateInfo& info, size_t seed)
{
    // Hashes the same CKA_ID that operator== compares, so equal objects hash alike. The random
    // m_id would break that.
    const Bytes& id = info.ckaId();
    return qHashRange(id.begin(), id.end(), qHash(id.size(), seed));
}

QString hexDigest(const Bytes& digest)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest.data()), qsizetype(digest.size())).toHex());
}

QString keyUsageText(uint16_t keyUsage)
{
    // The table's order is the order of the text: 0xA0 lists key encipherment (0x20) before
    // digital signature (0x80).
    static const struct {
        uint16_t bit;
        LocaleKey key;
    } kUsages[] = {
        {0x01, LocaleKey::encipherOnly},
        {0x02, LocaleKey::crlSigning},
        {0x04, LocaleKey::certificateSigning},
        {0x08, LocaleKey::keyAgreement},
        {0x10, LocaleKey::dataEncipherment},
        {0x20, LocaleKey::keyEncipherment},
        {0x40, LocaleKey::nonRepudiation},
        {0x80, LocaleKey::digitalSignature},
    };
    QStringList texts;
    for (const auto& usage : kUsages) {
        if (keyUsage & usage.bit)
            texts << rawValue(usage.key);
    }
    if (keyUsage == 0x8000)
        texts << rawValue(LocaleKey::decipherOnly);
    return texts.join(QLatin1Char(','));
}

QString numericDateText(const QDateTime& date, const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::ShortFormat);
    // Tested first because replacing "yy" inside "yyyy" would match twice and give eight letters.
    // "dd.MM.yy" becomes "dd.MM.yyyy".
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    // Converted before the date is taken, since the day can differ: 23:30 UTC on 1 January is 2
    // January at UTC+1.
    return locale.toString(date.toLocalTime().date(), format);
}
