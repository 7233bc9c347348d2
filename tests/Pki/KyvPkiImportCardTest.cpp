// PKCS #12 files made by openssl, imported through the client into the simulated card.
#include "Core/KeyImportManager.h"
#include "LoggedInToken.h"
#include "Pkcs11Tool.h"
#include "Platform/PcscLock.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace {

// The files are exported and opened with this one password, except where a test gives a wrong one
// on purpose.
const char kPassword[] = "p12-secret";

// Adds the making of PKCS #12 files and the counting of token objects to a token that is already
// logged in. The tests write files with openssl, import them in two steps, importFromFile to
// unpack and importKeyAndCertificate to write, and then count what is on the token.
class KyvPkiImport : public LoggedInToken {
protected:
    // A PKCS #12 file of a new self-signed certificate and its key; the certificate's DER.
    Bytes MakeFile(const QString& name, const QStringList& keyOptions, const QString& subject,
        const QStringList& exportOptions = {})
    {
        // Leaves the key and the DER certificate in the test directory under the given name, where
        // the two openssl calls below and the tests pick them up.
        const Bytes der = m_files.make(name, keyOptions, {"-subj", subject, "-days", "30"});
        // The export reads the certificate as PEM, so the DER file is converted first.
        m_files.openssl({"x509", "-inform", "DER", "-in", name + ".der", "-out", name + ".pem"});
        // The test's own options come last, for example -legacy for the older encryption or
        // -certfile for more certificates.
        m_files.openssl(QStringList{"pkcs12", "-export", "-inkey", name + ".key", "-in", name + ".pem", "-out",
                            name + ".p12", "-passout", QString("pass:") + kPassword}
            + exportOptions);
        return der;
    }

    // Reads the token through a separate program, so that the client's own view is not the only
    // evidence.
    static QString ListObjectsWithPkcs11Tool() { return runPkcs11Tool({"--list-objects"}); }

    // The object handles of a class with the CKA_ID.
    size_t CountObjects(CK_OBJECT_CLASS objectClass, const Bytes& id)
    {
        // The lock is held for the whole search and released on return, so callers must not hold
        // it themselves.
        std::lock_guard guard(pcscLock());
        Pkcs11Template search;
        search.addULong(CKA_CLASS, objectClass);
        search.addBytes(CKA_ID, id);
        // At most 20 handles are fetched, well above the one per class that the tests expect, so
        // duplicates would show in the count. A failed search counts as 0, just like one without a
        // match.
        return m_pki->findObjects(search, 20).value_or(std::vector<CK_OBJECT_HANDLE>()).size();
    }
};

TEST_F(KyvPkiImport, KeysAndCertificateLandUnderTheCertificatesSha1)
{
    // Covers three EC field sizes, a file with legacy encryption, and an RSA modulus with its top
    // bit clear.
    const struct {
        const char* name;
        QStringList key;
        QStringList exportOptions;
    } files[] = {
        {"p256", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}, {}},
        {"p384", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384"}, {}},
        {"p521", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-521"}, {}},
        {"rsa-legacy", {"-newkey", "rsa:2048"}, {"-legacy"}},
        // A modulus whose first byte is below 0x80: 2048 bits by its byte count.
        {"rsa-short", {"-newkey", "rsa:2047"}, {}},
    };
    for (const auto& f : files) {
        // The certificate's DER is kept as the reference: the unpacked certificate must equal it
        // and its SHA-1 becomes the expected CKA_ID.
        const Bytes der = MakeFile(f.name, f.key, QString("/O=Example/CN=") + f.name, f.exportOptions);
        const std::vector<KeyDerBytes> sets
            = m_pki->importFromFile(m_files.path(QString(f.name) + ".p12"), SecretBytes::fromText(kPassword));
        // Fatal, because the lines below index the first set.
        ASSERT_EQ(sets.size(), 1u) << f.name;
        EXPECT_EQ(m_pki->lastError(), KyvPkiError::none);
        EXPECT_EQ(sets[0].certificateDer, der);
        const std::vector<CertInfo> imported = m_pki->importKeyAndCertificate(sets);
        ASSERT_EQ(imported.size(), 1u) << f.name << ": " << int(m_pki->lastError());
        // The thumbprint is hex text while CKA_ID holds raw bytes, so it is converted: 40
        // characters become 20 bytes.
        const Bytes sha1 = hexToBytes(KeyImportManager::thumbprint(der).toStdString());
        EXPECT_EQ(imported[0].ckaId, sha1);
        // Exactly one object of each class under the same ID. That shared ID is what ties the key
        // pair to its certificate.
        EXPECT_EQ(CountObjects(CKO_CERTIFICATE, sha1), 1u) << f.name;
        EXPECT_EQ(CountObjects(CKO_PUBLIC_KEY, sha1), 1u) << f.name;
        EXPECT_EQ(CountObjects(CKO_PRIVATE_KEY, sha1), 1u) << f.name;
    }
    // An independent consumer sees the three objects of the first set under the SHA-1.
    const QString objects = ListObjectsWithPkcs11Tool();
    const QString p256Id = KeyImportManager::thumbprint(m_files.read("p256.der"));
    // Three lines, for certificate, public key and private key. The word boundary keeps a longer
    // ID that merely begins with this one from matching.
    EXPECT_EQ(objects.count(QRegularExpression(QString("ID:\\s+%1\\b").arg(p256Id))), 3) << objects.toStdString();
    // The order of the list is not relied on: one entry with the same DER is enough.
    bool listed = false;
    for (const CertInfo& info : m_pki->listCertificates())
        listed |= info.certificate->der() == m_files.read("p256.der");
    EXPECT_TRUE(listed);
}

// What was imported works for an independent consumer: pkcs11-tool signs with the key under the
// certificate's SHA-1, and openssl verifies the signature with the certificate's public key.
TEST_F(KyvPkiImport, ImportedKeysSignForPkcs11ToolAndOpensslVerifies)
{
    const struct {
        const char* name;
        QStringList key;
        bool rsa;
    } files[] = {
        {"rsa", {"-newkey", "rsa:2048"}, true},
        {"rsa-short", {"-newkey", "rsa:2047"}, true},
        {"p256", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}, false},
        {"p384", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384"}, false},
    };
    // The temporary stream is closed at the end of the statement, so the message is complete on
    // disk before openssl reads it.
    std::ofstream(m_files.path("message").toStdString()) << "a message signed on the token\n";
    // The raw SHA-256 of the message, needed for the EC keys only: their mechanism signs a ready
    // digest.
    m_files.openssl({"dgst", "-sha256", "-binary", "-out", "message.sha256", "message"});
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const QString name = f.name;
        const Bytes der = MakeFile(name, f.key, "/CN=" + name);
        // Unpacking and importing in one expression: a file that fails to unpack gives no sets and
        // so ends at the size check below.
        const std::vector<CertInfo> imported = m_pki->importKeyAndCertificate(
            m_pki->importFromFile(m_files.path(name + ".p12"), SecretBytes::fromText(kPassword)));
        ASSERT_EQ(imported.size(), 1u) << int(m_pki->lastError());
        const QString id = KeyImportManager::thumbprint(der);
        // The public key comes from the certificate and not from the key file, so a good signature
        // also proves that the imported key belongs to the certificate.
        m_files.openssl({"x509", "-in", name + ".pem", "-pubkey", "-noout", "-out", name + ".pub"});
        const QString signature = m_files.path(name + ".sig");
        if (f.rsa) {
            // This mechanism includes the hashing, so the tool gets the message itself and openssl
            // verifies against the message.
            runPkcs11Tool(
                {"--sign", "-m", "SHA256-RSA-PKCS", "--id", id, "-i", m_files.path("message"), "-o", signature});
            EXPECT_EQ(
                m_files.openssl({"dgst", "-sha256", "-verify", name + ".pub", "-signature", name + ".sig", "message"}),
                "Verified OK");
        } else {
            // Plain ECDSA signs its input as it is, hence the digest file. The openssl format
            // wraps the two signature numbers in DER, which is the form pkeyutl verifies, in place
            // of the bare concatenation used by PKCS #11.
            runPkcs11Tool({"--sign", "-m", "ECDSA", "--signature-format", "openssl", "--id", id, "-i",
                m_files.path("message.sha256"), "-o", signature});
            EXPECT_EQ(m_files.openssl({"pkeyutl", "-verify", "-pubin", "-inkey", name + ".pub", "-sigfile",
                          name + ".sig", "-in", "message.sha256"}),
                "Signature Verified Successfully");
        }
    }
}

TEST_F(KyvPkiImport, OnlyAWrongPasswordIsAPasswordError)
{
    MakeFile("ec", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}, "/CN=ec");
    // The file is intact and only the password differs, which makes this the one case that may
    // report pinIncorrect. A user can be asked again on that error alone.
    EXPECT_TRUE(m_pki->importFromFile(m_files.path("ec.p12"), SecretBytes::fromText("wrong")).empty());
    EXPECT_EQ(m_pki->lastError(), KyvPkiError::pinIncorrect);
    // A file that is no PKCS #12, or one cut short, is a failure whatever the password.
    const Bytes whole = m_files.read("ec.p12");
    // Keeps the first half of the file, so it begins like a real PKCS #12 and breaks off inside.
    std::ofstream(m_files.path("cut.p12").toStdString(), std::ios::binary)
        .write(reinterpret_cast<const char*>(whole.data()), std::streamsize(whole.size() / 2));
    // The right password is used for all three: a bare certificate, the cut file and a name that
    // does not exist. None of them may look like a password error.
    for (const char* name : {"ec.der", "cut.p12", "missing.p12"}) {
        EXPECT_TRUE(m_pki->importFromFile(m_files.path(name), SecretBytes::fromText(kPassword)).empty()) << name;
        EXPECT_EQ(m_pki->lastError(), KyvPkiError::commandFailed) << name;
    }
}

// A key the token cannot take fails the whole set: the certificate is not written without it.
TEST_F(KyvPkiImport, KeyTypesTheTokenCannotTakeWriteNothing)
{
    // Both are valid keys that openssl can export, but of a type or curve the token does not take.
    const struct {
        const char* name;
        QStringList key;
    } files[] = {
        {"ed25519", {"-newkey", "ed25519"}},
        {"secp256k1", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:secp256k1"}},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const Bytes der = MakeFile(f.name, f.key, QString("/CN=") + f.name);
        const std::vector<KeyDerBytes> sets
            = m_pki->importFromFile(m_files.path(QString(f.name) + ".p12"), SecretBytes::fromText(kPassword));
        // The whole set is dropped, so the result is empty and not a certificate without keys.
        EXPECT_TRUE(m_pki->importKeyAndCertificate(sets).empty());
        EXPECT_EQ(CountObjects(CKO_CERTIFICATE, hexToBytes(KeyImportManager::thumbprint(der).toStdString())), 0u);
    }
    // Checked after both files, and over the whole token, so a certificate stored under some other
    // ID would be noticed too.
    EXPECT_TRUE(m_pki->listCertificates().empty());
}

// Deleting a certificate takes its key pair with it; a certificate the token will not delete
// keeps its keys, so no certificate is ever left without them.
TEST_F(KyvPkiImport, DeletingACertificateDeletesItsKeysUnlessTheCertificateStays)
{
    // Filled in loop order: ids[0] is the certificate that stays and ids[1] the one that goes.
    std::vector<Bytes> ids;
    for (const char* name : {"kept", "gone"}) {
        const Bytes der
            = MakeFile(name, {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}, QString("/CN=") + name);
        // Both certificates are on the token before the first deletion, so each deletion can be
        // checked for its effect on the other.
        ASSERT_EQ(m_pki
                      ->importKeyAndCertificate(
                          m_pki->importFromFile(m_files.path(QString(name) + ".p12"), SecretBytes::fromText(kPassword)))
                      .size(),
            1u);
        ids.push_back(hexToBytes(KeyImportManager::thumbprint(der).toStdString()));
    }
    // A complete set counts 3, one object of each class. A value of 1 or 2 would mean that
    // something was left half deleted.
    const auto countAll = [&](const Bytes& id) {
        return CountObjects(CKO_CERTIFICATE, id) + CountObjects(CKO_PUBLIC_KEY, id) + CountObjects(CKO_PRIVATE_KEY, id);
    };

    // The card refuses to clear the certificate's directory record: it stays, and so do its keys.
    m_card->Control("fault 00DCXXXX 6581");
    // The certificate has to be tried before the keys. Were the keys deleted first, this refusal
    // would leave a certificate without them and a count of 1.
    EXPECT_FALSE(m_pki->deleteObjects(ids[0]));
    EXPECT_EQ(countAll(ids[0]), 3u);

    // Succeeds without another Control call, so the fault does not outlast the refused deletion.
    EXPECT_TRUE(m_pki->deleteObjects(ids[1]));
    EXPECT_EQ(countAll(ids[1]), 0u);
    EXPECT_EQ(countAll(ids[0]), 3u);
    // An independent consumer finds no object under the deleted certificate's ID.
    const QString objects = ListObjectsWithPkcs11Tool();
    EXPECT_FALSE(objects.contains(KeyImportManager::thumbprint(m_files.read("gone.der")))) << objects.toStdString();
    EXPECT_TRUE(objects.contains(KeyImportManager::thumbprint(m_files.read("kept.der"))));
}

TEST_F(KyvPkiImport, CaCertificatesAndAMissingCommonName)
{
    // The authority needs no PKCS #12 file of its own, only a PEM file to add to the other one, so
    // MakeFile is not used.
    m_files.make(
        "ca", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}, {"-subj", "/CN=Authority", "-days", "30"});
    m_files.openssl({"x509", "-inform", "DER", "-in", "ca.der", "-out", "ca.pem"});
    // The subject has an organisation but no common name, so the import cannot count on finding
    // one. The second certificate goes into the same file.
    const Bytes der = MakeFile(
        "nocn", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}, "/O=Only An Org", {"-certfile", "ca.pem"});
    const std::vector<KeyDerBytes> sets
        = m_pki->importFromFile(m_files.path("nocn.p12"), SecretBytes::fromText(kPassword));
    ASSERT_EQ(sets.size(), 1u);
    // The extra certificate is told apart from the one that matches the private key and is handed
    // over separately.
    EXPECT_EQ(sets[0].caCertificateDers, std::vector<Bytes>{m_files.read("ca.der")});
    const std::vector<CertInfo> imported = m_pki->importKeyAndCertificate(sets);
    ASSERT_EQ(imported.size(), 1u);
    // The certificate that comes back is the key's own, byte for byte, and not the authority's.
    EXPECT_EQ(imported[0].certificate->der(), der);
    EXPECT_EQ(m_pki->listCertificates().size(), 1u) << "the CA certificates are not imported";
}

// A certificate on the token without its keys: the file of both adds the keys under the
// certificate's CKA_ID, once; a file of the certificate alone unpacks to it, without keys.
TEST_F(KyvPkiImport, ACertificateOnTheTokenGetsItsKeysOnce)
{
    const Bytes der = MakeFile("p384", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384"}, "/CN=p384");
    // Built from the PEM file that MakeFile left behind, so both files hold the same certificate
    // and lead to the same CKA_ID.
    m_files.openssl({"pkcs12", "-export", "-nokeys", "-in", "p384.pem", "-out", "alone.p12", "-passout",
        QString("pass:") + kPassword});
    const std::vector<KeyDerBytes> alone
        = m_pki->importFromFile(m_files.path("alone.p12"), SecretBytes::fromText(kPassword));
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].certificateDer, der);
    // With no private key in the file the field stays empty, and importKeyAndCertificate then
    // writes the certificate alone.
    EXPECT_TRUE(alone[0].privateKeyDer.empty());
    EXPECT_TRUE(alone[0].caCertificateDers.empty());
    // Puts the certificate on the token first, which is the starting point for the rounds below.
    ASSERT_EQ(m_pki->importKeyAndCertificate(alone).size(), 1u);

    const Bytes sha1 = hexToBytes(KeyImportManager::thumbprint(der).toStdString());
    const std::vector<KeyDerBytes> both
        = m_pki->importFromFile(m_files.path("p384.p12"), SecretBytes::fromText(kPassword));
    // Round 0 finds the certificate and adds the two keys. Round 1 finds all three objects and
    // must add nothing, yet still returns the certificate as imported. The counts are therefore 1
    // in both rounds.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::vector<CertInfo> whole = m_pki->importKeyAndCertificate(both);
        ASSERT_EQ(whole.size(), 1u) << int(m_pki->lastError());
        EXPECT_EQ(whole[0].ckaId, sha1);
        EXPECT_EQ(CountObjects(CKO_CERTIFICATE, sha1), 1u);
        EXPECT_EQ(CountObjects(CKO_PUBLIC_KEY, sha1), 1u);
        EXPECT_EQ(CountObjects(CKO_PRIVATE_KEY, sha1), 1u);
    }
    const QString objects = ListObjectsWithPkcs11Tool();
    // Three objects in total, so the certificate was not written a second time when its keys
    // arrived.
    EXPECT_EQ(objects.count(QRegularExpression(QString("ID:\\s+%1\\b").arg(KeyImportManager::thumbprint(der)))), 3)
        << objects.toStdString();
}

TEST_F(KyvPkiImport, NothingWithoutALogin)
{
    const Bytes der = MakeFile("ec", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}, "/CN=ec");
    // Unpacked while still logged in, so that the logout can affect only the import and the
    // listing.
    const std::vector<KeyDerBytes> sets
        = m_pki->importFromFile(m_files.path("ec.p12"), SecretBytes::fromText(kPassword));
    m_pki->logout(true);
    // The sets are good, so the empty result comes from the missing login.
    EXPECT_TRUE(m_pki->importKeyAndCertificate(sets).empty());
    // The listing is empty either way: nothing was written, and the session needed for a search is
    // not relied on.
    EXPECT_TRUE(m_pki->listCertificates().empty());
}

} // namespace

namespace {

// The card refuses the certificate's data after both keys were made: neither key stays, so a retry
// makes no duplicates, and the failure is the certificate's.
TEST_F(KyvPkiImport, ASetThatFailsPartWayLeavesNothingBehind)
{
    const Bytes der = MakeFile("ec", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}, "/CN=ec");
    const std::vector<KeyDerBytes> sets
        = m_pki->importFromFile(m_files.path("ec.p12"), SecretBytes::fromText(kPassword));
    ASSERT_EQ(sets.size(), 1u);
    // Set only after unpacking, just before the import, so that the fault meets the writes of this
    // set.
    m_card->Control("fault 00D6XXXX 6581"); // writing the certificate's data: memory failure
    // Standard output is captured because the message there names the step that failed, while
    // lastError is checked only for being set.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(m_pki->importKeyAndCertificate(sets).empty());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Certificate object creation failed"), std::string::npos) << printed;
    EXPECT_NE(m_pki->lastError(), KyvPkiError::none);
    // All three classes are counted under the certificate's SHA-1, the ID the keys were made with.
    // A key left behind would show here as 1.
    const Bytes sha1 = hexToBytes(KeyImportManager::thumbprint(der).toStdString());
    EXPECT_EQ(CountObjects(CKO_PUBLIC_KEY, sha1), 0u);
    EXPECT_EQ(CountObjects(CKO_PRIVATE_KEY, sha1), 0u);
    EXPECT_EQ(CountObjects(CKO_CERTIFICATE, sha1), 0u);
    // The same sets are used again: a failed import leaves them usable, and the fault no longer
    // applies. One public key afterwards shows that nothing from the first attempt was added to.
    EXPECT_EQ(m_pki->importKeyAndCertificate(sets).size(), 1u) << "a retry imports the set once";
    EXPECT_EQ(CountObjects(CKO_PUBLIC_KEY, sha1), 1u);
}

} // namespace
