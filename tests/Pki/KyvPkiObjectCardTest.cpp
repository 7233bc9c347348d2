// Certificate objects through the client on the built module with the simulated card.
#include "Core/DerEncode.h"
#include "LoggedInToken.h"
#include "Platform/PcscLock.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <algorithm>
#include <memory>

namespace {

const QStringList kP256{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"};

// A token certificate object with the certificate's own DER name and serial number fields.
void addCertificate(KyvPki& pki, const Bytes& ckaId, const Bytes& der)
{
    // d2i_X509 moves the pointer it is given past what it read, so it gets a copy and der itself
    // stays whole for CKA_VALUE below.
    const unsigned char* cursor = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> x509(d2i_X509(nullptr, &cursor, long(der.size())), &X509_free);
    Pkcs11Template attributes;
    // When the DER does not parse, the subject, issuer and serial number are left out, but the
    // object is still sent to the token with its value and ID.
    if (x509) {
        attributes.addBytes(CKA_SUBJECT, derEncode(X509_get_subject_name(x509.get()), i2d_X509_NAME));
        attributes.addBytes(CKA_ISSUER, derEncode(X509_get_issuer_name(x509.get()), i2d_X509_NAME));
        attributes.addBytes(CKA_SERIAL_NUMBER, derEncode(X509_get0_serialNumber(x509.get()), i2d_ASN1_INTEGER));
    }
    attributes.addBytes(CKA_VALUE, der);
    attributes.addBytes(CKA_ID, ckaId);
    attributes.addULong(CKA_CLASS, CKO_CERTIFICATE);
    attributes.addULong(CKA_CERTIFICATE_TYPE, CKC_X_509);
    attributes.addBool(CKA_TOKEN, true);
    // A handle of 0 means that nothing was created.
    EXPECT_NE(pki.createObject(attributes), 0u) << int(pki.lastError());
    EXPECT_EQ(pki.lastError(), KyvPkiError::none);
}

using KyvPkiObjects = LoggedInToken;

TEST_F(KyvPkiObjects, CertificatesAreListedWithTheirIdsAndDeletedById)
{
    const Bytes first = m_files.make("first", kP256, {"-subj", "/CN=first", "-days", "5"});
    const Bytes second = m_files.make("second", kP256, {"-subj", "/CN=second", "-days", "5"});
    {
        // The lock covers the direct createObject and findObjects calls, and the block ends it
        // before the list and delete calls further down, which are made here without it.
        std::lock_guard guard(pcscLock());
        addCertificate(*m_pki, {0xA1, 0xB2}, first);
        addCertificate(*m_pki, {}, second);
        // A search that fills its batch exactly asks once more before it ends.
        Pkcs11Template search;
        search.addULong(CKA_CLASS, CKO_CERTIFICATE);
        // The two certificates just added match a batch of 2 exactly, which is the case that needs
        // the extra request.
        const auto handles = m_pki->findObjects(search, 2);
        ASSERT_TRUE(handles);
        EXPECT_EQ(handles->size(), 2u);
    }
    std::vector<CertInfo> listed = m_pki->listCertificates();
    ASSERT_EQ(listed.size(), 2u);
    // The test does not rely on the order the token lists objects in. An empty ID sorts before A1
    // B2, so listed[0] is the second certificate although it was added last.
    std::sort(listed.begin(), listed.end(), [](const CertInfo& a, const CertInfo& b) { return a.ckaId < b.ckaId; });
    EXPECT_TRUE(listed[0].ckaId.empty()) << "an empty CKA_ID is listed as one";
    EXPECT_EQ(listed[0].certificate->der(), second);
    EXPECT_EQ(listed[1].ckaId, (Bytes{0xA1, 0xB2}));
    EXPECT_EQ(listed[1].certificate->der(), first);

    // Only the object with this ID may go; the one with the empty ID must survive.
    EXPECT_TRUE(m_pki->deleteObjects({0xA1, 0xB2}));
    EXPECT_EQ(m_pki->lastError(), KyvPkiError::none);
    listed = m_pki->listCertificates();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].ckaId.empty());
    EXPECT_TRUE(m_pki->deleteObjects({0x01})) << "an ID with no objects deletes nothing and fails nothing";
}

} // namespace
