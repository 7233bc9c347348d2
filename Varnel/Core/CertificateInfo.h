#pragma once

#include "Core/DerParser.h"
#include "Platform/Bytes.h"

#include <QLocale>
#include <QString>
#include <QUuid>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

struct x509_st;

// A certificate as its DER bytes, with libcrypto's decoding of them when they decode.
class Certificate {
public:
    explicit Certificate(Bytes der);
    ~Certificate();
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    const Bytes& der() const { return m_der; }
    // Null when the bytes are not a certificate.
    const x509_st* x509() const { return m_x509; }

private:
    Bytes m_der;
    x509_st* m_x509 = nullptr;
};

// One certificate of the selected token as its list and details show it, identified by the CKA_ID
// under which it and its keys are stored. The parse and the thumbprint are computed when the
// object is made, so that any thread may read them later. The row's tick is set in place.
class CertificateInfo {
public:
    CertificateInfo(Bytes ckaId, Bytes der);

    const QUuid& id() const { return m_id; }
    const Bytes& ckaId() const { return m_ckaId; }
    const Certificate& certificate() const { return *m_certificate; }
    const Bytes& derBytes() const { return m_certificate->der(); }
    const std::optional<TbsFields>& tbsFields() const { return m_tbsFields; }
    // SHA-1 of the DER, 40 lower-case hexadecimal digits.
    const QString& thumbprint() const { return m_thumbprint; }

    bool isCertificateSelected = false;

    QString subjectCommonName() const;
    QString serialNumberText() const;
    QString versionText() const;
    // "RSA (2048 bits)", "ECC (256 bits)" or "Unknown".
    QString publicKeyText() const;
    // "sha256RSA", "shaRSA", or "Unknown".
    QString signatureAlgorithmText() const;
    // "sha256", or "Unknown".
    QString signatureHashText() const;
    // The validity dates as numeric dates of the locale, in the local time zone, with a four-digit
    // year; empty when not known.
    QString validFromText(const QLocale& locale) const;
    QString validToText(const QLocale& locale) const;

    // Equal when the CKA_IDs are.
    bool operator==(const CertificateInfo& other) const { return m_ckaId == other.m_ckaId; }

private:
    QUuid m_id;
    Bytes m_ckaId;
    std::shared_ptr<const Certificate> m_certificate;
    std::optional<TbsFields> m_tbsFields;
    QString m_thumbprint;
};

using CertificateInfoRef = std::shared_ptr<CertificateInfo>;

size_t qHash(const CertificateInfo& info, size_t seed = 0);

// The digest's bytes as lower-case hexadecimal digits.
QString hexDigest(const Bytes& digest);
// The usages present, in English, joined by "," ("Key encipherment,Digital signature").
QString keyUsageText(uint16_t keyUsage);
// A numeric date of the locale with the year always in four digits.
QString numericDateText(const QDateTime& date, const QLocale& locale);
