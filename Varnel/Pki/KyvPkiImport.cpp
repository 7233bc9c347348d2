// The PKCS #12 import of the PKI client: unpacking a file and creating its objects on the token.
#include "Pki/KeyParameters.h"
#include "Pki/KyvPki.h"

#include "Platform/PcscLock.h"

#include <QFile>

#include <cstdio>
#include <functional>

namespace {

void addFlags(Pkcs11Template& attributes, std::initializer_list<CK_ATTRIBUTE_TYPE> types)
{
    for (const CK_ATTRIBUTE_TYPE type : types)
        attributes.addBool(type, true);
}

// The template takes its own copy of the secret, and its destructor wipes that copy, so the value
// lives in the template's buffers only as long as the template does.
void addSecret(Pkcs11Template& attributes, CK_ATTRIBUTE_TYPE type, const SecretBytes& value)
{
    attributes.addBytes(type, value.data(), value.size());
}

void addText(Pkcs11Template& attributes, CK_ATTRIBUTE_TYPE type, const QString& text)
{
    // The UTF-8 array stays in a local because constData points into it until addBytes has copied
    // the bytes. The length counts bytes, not characters, and leaves out the terminator: "é" gives
    // 2.
    const QByteArray bytes = text.toUtf8();
    attributes.addBytes(type, reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

// Leaves CKA_ID out because fillKeys has already put it into the public template; fillPrivateKey
// adds its own. Adding it here too would put the attribute into one template twice.
void fillPublicKey(Pkcs11Template& key, const CertificateParameters& certificate)
{
    key.addULong(CKA_CLASS, CKO_PUBLIC_KEY);
    key.addULong(CKA_KEY_TYPE, certificate.keyType);
    addText(key, CKA_LABEL, certificate.label);
    addFlags(key, {CKA_TOKEN, CKA_ENCRYPT, CKA_VERIFY, CKA_WRAP, CKA_VERIFY_RECOVER});
}

void fillPrivateKey(Pkcs11Template& key, const CertificateParameters& certificate)
{
    key.addULong(CKA_CLASS, CKO_PRIVATE_KEY);
    key.addULong(CKA_KEY_TYPE, certificate.keyType);
    // CKA_TOKEN makes the key outlive the session that creates it, and CKA_PRIVATE keeps it out of
    // reach of sessions without a user login.
    addFlags(key, {CKA_TOKEN, CKA_DECRYPT, CKA_SIGN, CKA_UNWRAP, CKA_PRIVATE, CKA_SIGN_RECOVER});
    key.addBytes(CKA_ID, certificate.thumbprint);
    addText(key, CKA_LABEL, certificate.label);
}

void fillCertificate(Pkcs11Template& object, const CertificateParameters& certificate)
{
    object.addBytes(CKA_SUBJECT, certificate.subject);
    object.addBytes(CKA_ISSUER, certificate.issuer);
    object.addBytes(CKA_VALUE, certificate.certificateBytes);
    object.addBytes(CKA_ID, certificate.thumbprint);
    object.addBytes(CKA_SERIAL_NUMBER, certificate.serialNumber);
    object.addULong(CKA_CLASS, CKO_CERTIFICATE);
    object.addULong(CKA_CERTIFICATE_TYPE, CKC_X_509);
    addText(object, CKA_LABEL, certificate.label);
    object.addBool(CKA_TOKEN, true);
}

// The key templates of a set, or the line that says what is missing.
const char* fillKeys(const KeyDerBytes& set, const CertificateParameters& certificate, Pkcs11Template& publicKey,
    Pkcs11Template& privateKey)
{
    publicKey.addBytes(CKA_ID, certificate.thumbprint);
    // The key type comes from the certificate, not from the private key bytes, and anything other
    // than RSA is read as an elliptic curve key.
    if (certificate.keyType == CKK_RSA) {
        const RsaParameters rsa = rsaKeyParameters(set.privateKeyDer);
        // The coefficient stands for the private half here: when it is empty nothing has been
        // added from the key yet, and the caller drops both templates on any returned text.
        if (rsa.coef.empty())
            return "RSA key pair missing";
        if (rsa.modulus.empty())
            return "RSA public key missing";
        publicKey.addBytes(CKA_PUBLIC_EXPONENT, rsa.exponent);
        publicKey.addBytes(CKA_MODULUS, rsa.modulus);
        privateKey.addBytes(CKA_PUBLIC_EXPONENT, rsa.exponent);
        privateKey.addBytes(CKA_MODULUS, rsa.modulus);
        privateKey.addULong(CKA_MODULUS_BITS, modulusBits(rsa.modulus));
        addSecret(privateKey, CKA_PRIME_1, rsa.p1);
        addSecret(privateKey, CKA_PRIME_2, rsa.p2);
        addSecret(privateKey, CKA_COEFFICIENT, rsa.coef);
        addSecret(privateKey, CKA_PRIVATE_EXPONENT, rsa.privExp);
        addSecret(privateKey, CKA_EXPONENT_1, rsa.exp1);
        addSecret(privateKey, CKA_EXPONENT_2, rsa.exp2);
    } else {
        const EcKeyParameters ec = ecKeyParameters(set.privateKeyDer);
        if (ec.scalar.empty())
            return "ECC private key missing";
        if (ec.point.empty())
            return "ECC public key missing";
        publicKey.addBytes(CKA_EC_PARAMS, ec.curveOid);
        publicKey.addBytes(CKA_EC_POINT, ec.point);
        addText(privateKey, CKA_EC_PARAMS, curveName(ec.curveOid));
        addSecret(privateKey, CKA_VALUE, ec.scalar);
    }
    fillPublicKey(publicKey, certificate);
    fillPrivateKey(privateKey, certificate);
    return nullptr;
}

// The file's bytes; none when it cannot be read (the last error says so).
std::optional<QByteArray> readImportFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::printf("loadCertificate error: %s\n", file.errorString().toLocal8Bit().constData());
        return std::nullopt;
    }
    // An empty file opens normally, so it gives an engaged optional without bytes; judging the
    // content is left to the callers.
    return file.readAll();
}

} // namespace

std::vector<KeyDerBytes> KyvPki::readCertificateFile(const QString& path)
{
    m_lastError = KyvPkiError::none;
    const std::optional<QByteArray> content = readImportFile(path);
    // An unreadable file and a file without a certificate both end as an empty DER and share the
    // error below. The extra message is printed only for the second, since readImportFile has
    // already reported the first.
    Bytes der = content ? KeyImportManager::certificateDer(*content) : Bytes();
    if (der.empty()) {
        if (content)
            std::printf("The file holds no certificate\n");
        m_lastError = KyvPkiError::commandFailed;
        return {};
    }
    // One set with an empty privateKeyDer, which importSet takes as a certificate without keys.
    std::vector<KeyDerBytes> sets(1);
    sets[0].certificateDer = std::move(der);
    return sets;
}

std::vector<KeyDerBytes> KyvPki::importFromFile(const QString& path, const SecretBytes& password)
{
    m_lastError = KyvPkiError::none;
    const std::optional<QByteArray> content = readImportFile(path);
    if (!content) {
        m_lastError = KyvPkiError::commandFailed;
        return {};
    }
    const Bytes bytes(content->begin(), content->end());
    // A file that is no PKCS #12 at all is a failed import, not a wrong password.
    if (!KeyImportManager::isPkcs12(bytes)) {
        m_lastError = KyvPkiError::commandFailed;
        std::printf("The file is not PKCS #12\n");
        return {};
    }
    // Checked after the format test, so pinIncorrect is reported only for content that was
    // recognised as PKCS #12.
    if (!KeyImportManager::verifyPassword(bytes, password)) {
        m_lastError = KyvPkiError::pinIncorrect;
        std::printf("Certificate password is incorrect\n");
        return {};
    }
    return KeyImportManager::parsePkcs12(bytes, password);
}

std::vector<CertInfo> KyvPki::importKeyAndCertificate(const std::vector<KeyDerBytes>& sets)
{
    // Held across all sets, because createObject, findObjects and readAttributes expect the caller
    // to have the lock. The login is tested under it too.
    std::lock_guard guard(pcscLock());
    if (!m_authenticated || !m_library)
        return {};
    m_lastError = KyvPkiError::none;
    std::vector<CertInfo> imported;
    // The result is not needed: a failed set adds nothing to the list and does not keep the
    // following sets from being tried.
    for (const KeyDerBytes& set : sets)
        importSet(set, imported);
    return imported;
}

// Looks for the certificate first, since the CKA_ID stored with it decides where the keys are
// searched. If the token has this certificate under CKA_ID 01 and no keys, the result is 01,
// certificate true and both keys false, so importSet writes just the two keys under 01.
std::optional<KyvPki::HeldObjects> KyvPki::heldObjects(const Bytes& certificateDer, const Bytes& thumbprint)
{
    HeldObjects held;
    held.ckaId = thumbprint;
    Pkcs11Template byValue;
    byValue.addULong(CKA_CLASS, CKO_CERTIFICATE);
    byValue.addBytes(CKA_VALUE, certificateDer);
    const std::optional<std::vector<CK_OBJECT_HANDLE>> certificates = findObjects(byValue, 20);
    if (!certificates)
        return std::nullopt;
    if (!certificates->empty()) {
        held.certificate = true;
        // Keys pair with the certificate by its CKA_ID, whoever wrote it.
        Pkcs11Template values;
        // With several copies of the certificate the first one found decides. If its CKA_ID is
        // empty or cannot be read, the thumbprint stays in use.
        if (readAttributes(certificates->front(), {CKA_ID}, values) == CKR_OK && !values.value(0).empty())
            held.ckaId = values.value(0);
    }
    for (const CK_OBJECT_CLASS keyClass : {CKO_PUBLIC_KEY, CKO_PRIVATE_KEY}) {
        Pkcs11Template byId;
        byId.addULong(CKA_CLASS, keyClass);
        byId.addBytes(CKA_ID, held.ckaId);
        const std::optional<std::vector<CK_OBJECT_HANDLE>> keys = findObjects(byId, 20);
        // A failed search must not pass for "not there", or importSet could write a second copy of
        // a key the token already has.
        if (!keys)
            return std::nullopt;
        (keyClass == CKO_PUBLIC_KEY ? held.publicKey : held.privateKey) = !keys->empty();
    }
    return held;
}

// Works out what the token lacks, builds the templates, creates the missing objects in order and
// appends the certificate to the list on success. The caller holds the lock and has checked the
// login and the library.
bool KyvPki::importSet(const KeyDerBytes& set, std::vector<CertInfo>& imported)
{
    CertificateParameters certificate = makeCertificateParameters(set.certificateDer);
    if (certificate.thumbprint.empty()) {
        std::printf("Certificate missing\n");
        return false;
    }
    // What the token holds of the set already is not written again: a certificate imported alone
    // gets the set's keys beside it, under its own CKA_ID.
    const std::optional<HeldObjects> held = heldObjects(set.certificateDer, certificate.thumbprint);
    if (!held) {
        m_lastError = KyvPkiError::commandFailed;
        return false;
    }
    // Must come before the templates are filled, as they take their CKA_ID from this field. From
    // here on it may differ from the certificate's SHA-1.
    certificate.thumbprint = held->ckaId;
    Pkcs11Template publicKey;
    Pkcs11Template privateKey;
    const bool withKeys = !set.privateKeyDer.empty();
    // Key material is checked before anything is created, so a set with incomplete keys leaves the
    // token untouched.
    if (const char* missing = withKeys ? fillKeys(set, certificate, publicKey, privateKey) : nullptr) {
        std::printf("%s\n", missing);
        return false;
    }
    Pkcs11Template certificateObject;
    fillCertificate(certificateObject, certificate);

    // Refers to the templates instead of holding them, since they cannot be copied; they are
    // declared before the steps and so outlive them.
    struct Step {
        Pkcs11Template& attributes;
        const char* failure;
    };
    // Keys come before the certificate, so a certificate is written only once its keys are in
    // place. If just the public key is held, the steps are private key, then certificate; if
    // everything is held there are none, and the set still counts as imported.
    std::vector<Step> steps;
    if (withKeys && !held->publicKey)
        steps.push_back({publicKey, "Public key object creation failed"});
    if (withKeys && !held->privateKey)
        steps.push_back({privateKey, "Private key object creation failed"});
    if (!held->certificate)
        steps.push_back({certificateObject, "Certificate object creation failed"});
    std::vector<CK_OBJECT_HANDLE> created;
    for (const auto& step : steps) {
        const CK_OBJECT_HANDLE handle = createObject(step.attributes);
        if (handle == 0) {
            std::printf("%s\n", step.failure);
            // Nothing written for a set that fails part way stays, so a retry makes no duplicates.
            const KyvPkiError failure = m_lastError;
            // Only handles created in this call are in the list, so objects the token held
            // beforehand survive the rollback.
            for (const CK_OBJECT_HANDLE object : created)
                m_library->C_DestroyObject(m_session, object);
            m_lastError = failure;
            return false;
        }
        created.push_back(handle);
    }
    auto parsed = std::make_shared<const Certificate>(set.certificateDer);
    if (parsed->x509() == nullptr) {
        std::printf("Failed to get X.509 certificate object\n");
        return false;
    }
    // Carries the CKA_ID actually used on the token, which a later deleteObjects call needs to
    // find the same objects.
    imported.push_back({certificate.thumbprint, std::move(parsed)});
    m_lastError = KyvPkiError::none;
    return true;
}
