/*
 * Drives a PKCS#11 token library: it lists slots, opens a session, logs in and runs PIN, label and
 * object calls. The usual path is refreshSlots, openSession, login and then the commands, which
 * share m_session; m_authenticated gates the PIN and label commands. A successful login keeps the
 * PIN in sealed form, which relogin opens and login seals anew. The reader lock is recursive, so
 * methods that take it can call one another. m_lastError holds the latest recorded outcome, and a
 * later call may overwrite it.
 */
#include "Pki/KyvPki.h"

#include "Core/PkiTexts.h"
#include "Platform/PcscLock.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// A copy of a PIN's or label's bytes for one library call: exact length, no terminator, never a
// null pointer (not even for no bytes), wiped when the call is over.
class CallBuffer {
public:
    explicit CallBuffer(const SecretBytes& bytes)
        : m_bytes(bytes.copy())
    {
    }
    // The length handed to the library counts UTF-8 bytes, not characters: "é" counts as 2.
    explicit CallBuffer(const QString& text)
        : m_bytes(SecretBytes::fromText(text.toUtf8().toStdString()))
    {
    }

    // For no bytes this points at m_empty, with length 0. PKCS#11 can take a null PIN pointer as a
    // request for the token's own PIN entry, which is a different operation. The pointer leads
    // into this object, which must outlive the call.
    CK_UTF8CHAR* ptr() { return m_bytes.empty() ? &m_empty : m_bytes.data(); }
    CK_ULONG length() const { return m_bytes.size(); }

private:
    SecretBytes m_bytes;
    CK_UTF8CHAR m_empty = 0;
};

std::string printable(const QString& text)
{
    return text.toLocal8Bit().toStdString();
}

} // namespace

// CKR_USER_ALREADY_LOGGED_IN counts as no error, in line with login, which accepts it. A code not
// listed here becomes commandFailed, so the exact CK_RV is lost to those who read only
// m_lastError.
KyvPkiError kyvPkiErrorFor(CK_RV rv)
{
    switch (rv) {
    case CKR_OK:
    case CKR_USER_ALREADY_LOGGED_IN:
        return KyvPkiError::none;
    case CKR_PIN_INCORRECT:
        return KyvPkiError::pinIncorrect;
    case CKR_PIN_LOCKED:
        return KyvPkiError::pinLocked;
    case CKR_PIN_LEN_RANGE:
        return KyvPkiError::pinLength;
    default:
        return KyvPkiError::commandFailed;
    }
}

KyvPki::KyvPki(const std::string& module, DataProtectionHelper& protector)
    : KyvPki(TokenLibrary::open(module), protector)
{
}

KyvPki::KyvPki(std::shared_ptr<const TokenLibrary> library, DataProtectionHelper& protector)
    : m_library(std::move(library))
    , m_protector(protector)
{
    KeyImportManager::loadLegacyAlgorithms();
    // C_Initialize has to come before the other PKCS#11 calls used here. If there is no library or
    // it refuses, the object still exists with m_loaded false, and methods test m_library for
    // themselves.
    if (m_library && m_library->C_Initialize(nullptr) == CKR_OK) {
        m_loaded = true;
        m_lastError = KyvPkiError::none;
    } else {
        m_lastError = KyvPkiError::libraryNotFound;
    }
}

KyvPki::~KyvPki()
{
    // finalize takes no lock of its own, so its callers hold it.
    std::lock_guard guard(pcscLock());
    finalize();
}

void KyvPki::finalize()
{
    // m_loaded pairs one C_Finalize with each C_Initialize that succeeded, so a repeated call does
    // nothing. The remembered login and the slot list are left alone, for reloadLibrary to deal
    // with.
    if (!m_loaded)
        return;
    m_authenticated = false;
    m_session = 0;
    m_library->C_Finalize(nullptr);
    m_loaded = false;
}

// Success is stored too, so it erases an earlier error. Where several calls follow each other,
// their order decides what the caller reads.
KyvPkiError KyvPki::mapReturnValue(CK_RV rv)
{
    m_lastError = kyvPkiErrorFor(rv);
    return m_lastError;
}

void KyvPki::reloadLibrary()
{
    std::lock_guard guard(pcscLock());
    if (!m_library) {
        m_lastError = KyvPkiError::libraryNotFound;
        return;
    }
    // C_Finalize ends the open session, so it is dropped without closing it.
    finalize();
    if (m_library->C_Initialize(nullptr) != CKR_OK) {
        m_lastError = KyvPkiError::libraryNotFound;
        return;
    }
    m_loaded = true;
    m_lastError = KyvPkiError::none;
    // refreshSlots compares slot ids only. Without forgetting the list first, a token that came
    // back under another token's old id would keep the wrong serial number.
    forgetSlots();
    refreshSlots();
    // The remembered login follows its token by serial number to the token's new slot.
    if (m_loginInfo.slotId != LoginInfo::kNoSlot) {
        // If no listed token has the serial number, the slot stays kNoSlot and relogin refuses.
        m_loginInfo.slotId = LoginInfo::kNoSlot;
        for (const PSlot& slot : m_slots) {
            if (slot.serialNumber == m_loginInfo.serialNumber) {
                m_loginInfo.slotId = slot.slotId;
                break;
            }
        }
    }
}

std::vector<CK_SLOT_ID> KyvPki::getSlotList(bool tokenPresent)
{
    if (!m_library)
        return {};
    CK_ULONG count = 0;
    const CK_BBOOL present = tokenPresent ? CK_TRUE : CK_FALSE;
    // With a null buffer the library reports only the count, which sizes the vector for the second
    // call.
    CK_RV rv = m_library->C_GetSlotList(present, nullptr, &count);
    mapReturnValue(rv);
    if (rv != CKR_OK) {
        std::printf("C_GetSlotList failed: %lu\n", rv);
        return {};
    }
    if (count == 0)
        return {};
    std::vector<CK_SLOT_ID> ids(count, 0);
    rv = m_library->C_GetSlotList(present, ids.data(), &count);
    if (rv != CKR_OK) {
        std::printf("C_GetSlotList failed: %lu\n", rv);
        return {};
    }
    return ids;
}

std::vector<PSlot> KyvPki::refreshSlots()
{
    std::lock_guard guard(pcscLock());
    if (!m_library)
        return {};
    const std::vector<CK_SLOT_ID> ids = getSlotList(true);
    // Reading a serial number takes a library call per slot, so it is done only when the ids or
    // their order differ. Remembered 1, 2 against 1, 2 returns the old list; 2, 1 or a lone 1
    // reads every slot again.
    const bool unchanged = ids.size() == m_slots.size()
        && std::equal(
            ids.begin(), ids.end(), m_slots.begin(), [](CK_SLOT_ID id, const PSlot& s) { return id == s.slotId; });
    if (unchanged)
        return m_slots;
    std::vector<PSlot> found;
    for (const CK_SLOT_ID id : ids) {
        QString serial;
        readSerialNumber(id, serial);
        // A token without a readable serial number is left out. The list is then shorter than ids,
        // so the next refresh tries again.
        if (!serial.isEmpty())
            found.push_back({id, serial});
    }
    m_slots = std::move(found);
    return m_slots;
}

// After this, the next refreshSlots that finds a token reads serial numbers afresh, even under
// unchanged slot ids.
void KyvPki::forgetSlots()
{
    std::lock_guard guard(pcscLock());
    m_slots.clear();
}

CK_RV KyvPki::readSerialNumber(CK_SLOT_ID slot, QString& serial)
{
    // Cleared first so that a failed read leaves nothing behind. login passes its remembered
    // serial number here, which would otherwise keep the previous token's value.
    serial.clear();
    if (!m_library)
        return CKR_GENERAL_ERROR;
    // The library writes 16 characters and no terminator.
    CK_UTF8CHAR buffer[16] = {};
    const CK_RV rv = m_library->C_KYV_GetSerialNumber(slot, buffer);
    mapReturnValue(rv);
    if (rv == CKR_OK)
        serial = stringFromFixedChars16(buffer);
    return rv;
}

QString KyvPki::labelWithSerialNumber(CK_SLOT_ID slot, const QString& label)
{
    std::lock_guard guard(pcscLock());
    QString serial;
    const CK_RV rv = readSerialNumber(slot, serial);
    // Label "Card" and serial number "0123" give "Card_0123"; when the read fails the bare label
    // comes back.
    return rv == CKR_OK ? label + QLatin1Char('_') + serial : label;
}

std::optional<CK_TOKEN_INFO> KyvPki::getTokenInfo(CK_SLOT_ID slot)
{
    std::lock_guard guard(pcscLock());
    m_lastError = KyvPkiError::none;
    if (!m_library) {
        m_lastError = KyvPkiError::deviceNotFound;
        return std::nullopt;
    }
    // Zeroed so that a non-zero hardwareVersion.major below can only come from the library.
    CK_TOKEN_INFO info{};
    const CK_RV rv = m_library->C_GetTokenInfo(slot, &info);
    mapReturnValue(rv);
    // A blank token of the supported card is still described; the error kind stays.
    if (rv == CKR_OK || (rv == CKR_TOKEN_NOT_RECOGNIZED && info.hardwareVersion.major != 0))
        return info;
    // Replaces the kind that mapReturnValue has just stored, so the remaining failures all read as
    // deviceNotFound.
    m_lastError = KyvPkiError::deviceNotFound;
    return std::nullopt;
}

bool KyvPki::openSession(CK_SLOT_ID slot)
{
    std::lock_guard guard(pcscLock());
    if (!m_library)
        return false;
    // A failed open is tried up to three times without a pause, and m_session and m_lastError
    // follow the latest attempt. A session still held would lose its handle here, so it has to be
    // closed beforehand.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        CK_SESSION_HANDLE session = 0;
        // PKCS#11 requires CKF_SERIAL_SESSION for every session. CKF_RW_SESSION is needed to
        // create or destroy token objects and to set a PIN.
        const CK_RV rv
            = m_library->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
        m_session = session;
        // A session that did not open is what the action reports, not an earlier wrong PIN.
        mapReturnValue(rv);
        if (rv == CKR_OK && (session != 0 || attempt == 3))
            return true;
    }
    return false;
}

void KyvPki::closeSession()
{
    std::lock_guard guard(pcscLock());
    // The result is not looked at, as the handle is dropped either way. Closing an application's
    // last session with a token also ends its login, so m_authenticated is cleared without
    // C_Logout.
    if (m_session != 0 && m_library)
        m_library->C_CloseSession(m_session);
    m_session = 0;
    m_authenticated = false;
}

bool KyvPki::login(CK_SLOT_ID slot, const SecretBytes& pin, CK_USER_TYPE userType)
{
    std::lock_guard guard(pcscLock());
    if (m_session == 0 || !m_library)
        return false;
    CallBuffer buffer(pin);
    CK_RV rv = m_library->C_Login(m_session, userType, buffer.ptr(), buffer.length());
    // Already logged in on this token is the state asked for.
    if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) {
        m_authenticated = true;
        m_loginInfo.slotId = slot;
        // This read stores its own outcome in m_lastError, which is why success sets it to none
        // further down. A failed read does not fail the login.
        readSerialNumber(slot, m_loginInfo.serialNumber);
        // Sealing replaces the protector's key, so the text kept from an earlier login can no
        // longer be opened and has to be replaced along with it.
        const DataProtectionHelper::Sealed sealed = m_protector.encryptPin(pin);
        if (sealed.ok()) {
            m_loginInfo.encryptedPin = sealed.text;
            m_loginInfo.userType = userType;
            m_lastError = KyvPkiError::none;
            return true;
        }
        std::printf("Failed to encrypt pin: %s\n", printable(sealed.error).c_str());
        // The card took the PIN and only the sealing failed. The login is undone and false
        // returned, but m_lastError ends as none, not as a wrong PIN.
        rv = CKR_OK;
    }
    // The remembered PIN goes on every failure, so relogin cannot repeat a refused one and use up
    // the token's tries.
    forgetLogin();
    logout(false);
    mapReturnValue(rv);
    return false;
}

bool KyvPki::relogin()
{
    std::lock_guard guard(pcscLock());
    if (m_session == 0 || m_loginInfo.slotId == LoginInfo::kNoSlot)
        return false;
    // This call spends the sealed text whatever comes of it. A later relogin works only because
    // login below seals the PIN again under a new key.
    const DataProtectionHelper::Opened opened = m_protector.decryptPin(m_loginInfo.encryptedPin);
    if (!opened.ok()) {
        std::printf("Failed to decrypt pin: %s\n", printable(opened.error).c_str());
        return false;
    }
    return login(m_loginInfo.slotId, opened.pin, m_loginInfo.userType);
}

// With keepLoginInfo true the card is logged out but the sealed PIN stays, ready for relogin. The
// session remains open in both cases.
void KyvPki::logout(bool keepLoginInfo)
{
    std::lock_guard guard(pcscLock());
    if (m_authenticated && m_library) {
        m_library->C_Logout(m_session);
        m_authenticated = false;
    }
    if (!keepLoginInfo)
        forgetLogin();
}

void KyvPki::forgetSoLogin()
{
    std::lock_guard guard(pcscLock());
    // Only the remembered login is dropped, and only when it is the security officer's; the
    // session and its login state on the card are untouched.
    if (m_loginInfo.userType == CKU_SO)
        forgetLogin();
}

// C_SetPIN and C_KYV_UnblockUserPIN take the same arguments, a session and two pairs of pointer
// and length, so one runner serves both. Without a login it returns before calling the library,
// and m_lastError keeps its earlier value.
bool KyvPki::runPinCommand(const SecretBytes& first, const SecretBytes& second, PinCommand command)
{
    std::lock_guard guard(pcscLock());
    if (!m_authenticated || !m_library)
        return false;
    CallBuffer firstBuffer(first);
    CallBuffer secondBuffer(second);
    const CK_RV rv
        = command(m_session, firstBuffer.ptr(), firstBuffer.length(), secondBuffer.ptr(), secondBuffer.length());
    mapReturnValue(rv);
    return rv == CKR_OK;
}

bool KyvPki::setPin(const SecretBytes& oldPin, const SecretBytes& newPin)
{
    // m_library is tested before the call because the argument itself reads a function pointer out
    // of it.
    return m_library && runPinCommand(oldPin, newPin, m_library->C_SetPIN);
}

bool KyvPki::unblockUserPin(const SecretBytes& soPin, const SecretBytes& newUserPin)
{
    return m_library && runPinCommand(soPin, newUserPin, m_library->C_KYV_UnblockUserPIN);
}

bool KyvPki::setTokenLabel(const QString& label)
{
    std::lock_guard guard(pcscLock());
    if (!m_authenticated || !m_library)
        return false;
    CallBuffer buffer(label);
    const CK_RV rv = m_library->C_KYV_SetTokenLabel(m_session, buffer.ptr(), buffer.length());
    mapReturnValue(rv);
    return rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN;
}

// Works on the slot and uses neither m_session nor the login state. A missing library gives
// CKR_GENERAL_ERROR, which is stored as commandFailed.
CK_RV KyvPki::initToken(CK_SLOT_ID slot, CK_KYV_TOKEN_INFO& record)
{
    std::lock_guard guard(pcscLock());
    const CK_RV rv = m_library ? m_library->C_KYV_InitToken(0, slot, &record) : CK_RV(CKR_GENERAL_ERROR);
    mapReturnValue(rv);
    return rv;
}

// Handle 0 is invalid in PKCS#11 and means failure here, with the kind in m_lastError. No lock is
// taken, so callers that share the session must hold it.
CK_OBJECT_HANDLE KyvPki::createObject(Pkcs11Template& attributes)
{
    if (!m_library)
        return 0;
    CK_OBJECT_HANDLE handle = 0;
    mapReturnValue(m_library->C_CreateObject(m_session, attributes.data(), attributes.count(), &handle));
    return handle;
}

// An empty optional means the search failed, an empty vector that nothing matched. deleteObjects
// relies on the difference.
std::optional<std::vector<CK_OBJECT_HANDLE>> KyvPki::findObjects(Pkcs11Template& attributes, CK_ULONG batchSize)
{
    if (!m_library)
        return std::nullopt;
    CK_RV rv = m_library->C_FindObjectsInit(m_session, attributes.data(), attributes.count());
    if (rv != CKR_OK) {
        std::printf("C_FindObjectsInit failed: %lu\n", rv);
        return std::nullopt;
    }
    std::vector<CK_OBJECT_HANDLE> found;
    while (true) {
        std::vector<CK_OBJECT_HANDLE> batch(batchSize, 0);
        CK_ULONG count = 0;
        // Only a count of 0 ends the loop. With 45 matches and batches of 20 the calls give 20,
        // 20, 5 and then 0.
        rv = m_library->C_FindObjects(m_session, batch.data(), batchSize, &count);
        if (rv != CKR_OK) {
            std::printf("C_FindObjects failed: %lu\n", rv);
            // A session holds one active search at a time, so it must be ended on this path too,
            // or the next C_FindObjectsInit would be refused.
            findObjectsFinal();
            return std::nullopt;
        }
        if (count == 0)
            break;
        // The smaller of the two keeps the copy inside batch even if the library reports more
        // handles than it was asked for.
        found.insert(found.end(), batch.begin(), batch.begin() + std::ptrdiff_t(std::min(count, batchSize)));
    }
    findObjectsFinal();
    return found;
}

// A failure here is only printed, and the handles already found still count.
void KyvPki::findObjectsFinal()
{
    const CK_RV rv = m_library->C_FindObjectsFinal(m_session);
    if (rv != CKR_OK)
        std::printf("C_FindObjectsFinal failed: %lu\n", rv);
}

CK_RV KyvPki::readAttributes(
    CK_OBJECT_HANDLE object, const std::vector<CK_ATTRIBUTE_TYPE>& types, Pkcs11Template& values)
{
    if (!m_library)
        return CKR_GENERAL_ERROR;
    // The attributes follow the order of types. Callers pick values by index, so values must come
    // in empty.
    for (const CK_ATTRIBUTE_TYPE type : types)
        values.addEmpty(type);
    // The first call only fetches lengths. CKR_ATTRIBUTE_SENSITIVE is let through because PKCS#11
    // still processes the other attributes then. The second call's code is what the caller gets,
    // so one refused attribute makes the whole read differ from CKR_OK.
    const CK_RV rv = m_library->C_GetAttributeValue(m_session, object, values.data(), values.count());
    if (rv != CKR_OK && rv != CKR_ATTRIBUTE_SENSITIVE)
        return rv;
    values.allocateValueBuffers();
    return m_library->C_GetAttributeValue(m_session, object, values.data(), values.count());
}

std::vector<CertInfo> KyvPki::listCertificates()
{
    std::lock_guard guard(pcscLock());
    Pkcs11Template search;
    search.addBool(CKA_TOKEN, true);
    search.addULong(CKA_CLASS, CKO_CERTIFICATE);
    std::vector<CertInfo> certificates;
    // A failed search is treated like one without matches and gives an empty list.
    for (const CK_OBJECT_HANDLE handle : findObjects(search, 20).value_or(std::vector<CK_OBJECT_HANDLE>())) {
        Pkcs11Template values;
        // An unreadable certificate is skipped so that the others still get listed. Index 0 is
        // CKA_ID and index 1 CKA_VALUE, as requested.
        if (readAttributes(handle, {CKA_ID, CKA_VALUE}, values) != CKR_OK || values.attributes()[0].pValue == nullptr
            || values.attributes()[1].pValue == nullptr)
            continue;
        auto certificate = std::make_shared<const Certificate>(values.value(1));
        if (certificate->x509() == nullptr) {
            std::printf("Failed to get X.509 certificate object\n");
            continue;
        }
        certificates.push_back({values.value(0), std::move(certificate)});
    }
    return certificates;
}

bool KyvPki::deleteObjects(const Bytes& ckaId)
{
    std::lock_guard guard(pcscLock());
    m_lastError = KyvPkiError::none;
    if (!m_library) {
        m_lastError = KyvPkiError::libraryNotFound;
        return false;
    }
    // An empty CKA_ID would match every key without an ID, of any certificate.
    if (ckaId.empty()) {
        std::printf("Refused to delete objects by an empty CKA_ID\n");
        m_lastError = KyvPkiError::parameterError;
        return false;
    }
    // The keys go first and the certificate last: a deletion cut short (a card pulled, a refusal)
    // leaves the certificate listed, to be deleted again, never a key that no listed certificate
    // shows. The private key leads, so that an interruption leaves no secret behind a public key.
    static const struct {
        CK_OBJECT_CLASS objectClass;
        const char* name;
    } kGroups[] = {
        {CKO_PRIVATE_KEY, "private key"},
        {CKO_PUBLIC_KEY, "public key"},
        {CKO_CERTIFICATE, "certificate"},
    };
    // A class without matches is no error: a certificate without keys passes two empty rounds and
    // is destroyed in the third.
    for (const auto& group : kGroups) {
        Pkcs11Template search;
        search.addULong(CKA_CLASS, group.objectClass);
        search.addBytes(CKA_ID, ckaId);
        // The handles are collected in full and the search is closed before the first object is
        // destroyed.
        const std::optional<std::vector<CK_OBJECT_HANDLE>> handles = findObjects(search, 20);
        if (!handles) {
            // Not knowing what is there is no success.
            m_lastError = KyvPkiError::commandFailed;
            return false;
        }
        for (const CK_OBJECT_HANDLE handle : *handles) {
            const CK_RV rv = m_library->C_DestroyObject(m_session, handle);
            mapReturnValue(rv);
            // The first refusal ends the whole deletion. What was destroyed before it stays
            // destroyed, so true means that every object found is gone.
            if (rv != CKR_OK) {
                std::printf("Failed to destroy %s object.  RV=%lu\n", group.name, rv);
                return false;
            }
        }
    }
    return true;
}
