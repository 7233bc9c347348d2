#pragma once

#include "Base/PinCache.h"
#include "Base/SecretArray.h"
#include "Platform/SecretBytes.h"
#include "Store/Object.h"

#include <PCSC/winscard.h>
#include <p11-kit/pkcs11.h>

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

// A running sign, sign-with-recovery, verify or verify-with-recovery. The key stays in its object
// until the call loads it, so operations running at once in a session never share key material.
struct SignatureOperation {
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    CK_MECHANISM_TYPE mechanism = 0;
    CK_KEY_TYPE keyType = 0;
    CK_ULONG length = 0; // the signature length
    bool onToken = false;
    uint16_t keyFileId = 0;
    // The PSS parameters: hash mechanism, mask generation function and salt length.
    CK_MECHANISM_TYPE pssHash = 0;
    CK_RSA_PKCS_MGF_TYPE pssMgf = 0;
    CK_ULONG pssSaltLength = 0;
};

// A running encryption or decryption: its key (loaded at each call, as for signatures) and its own
// chaining value.
struct CipherOperation {
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    CK_MECHANISM_TYPE mechanism = 0;
    bool onToken = false;
    bool rsa = false;
    CK_ULONG length = 0; // the modulus length of an RSA key
    size_t block = 0; // the cipher block size of a symmetric mechanism
    bool cbc = false, padded = false;
    uint16_t keyIndex = 0; // a secret key record on the card
    uint16_t keyFileId = 0; // an RSA key file on the card
    SecretArray<16> iv;
    CK_ULONG ivLength = 0;
};

// A session: its slot and state, its own objects, the running operation and search, and the key
// material of a session key. Key material lives in secret arrays, wiped when the session ends.
struct CK_SESSION_OBJECT {
    CK_SESSION_OBJECT() = default;
    ~CK_SESSION_OBJECT();
    CK_SESSION_OBJECT(const CK_SESSION_OBJECT&) = delete;
    CK_SESSION_OBJECT& operator=(const CK_SESSION_OBJECT&) = delete;

    // Copies the template, values included; the search reads it until C_FindObjectsFinal.
    void SetFindTemplate(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
    // Destroys the session's objects (each leaves the registry).
    void DestroySessionObjects();
    // At logout: the session's private objects belonged to the user's login and go with it.
    void DestroyPrivateSessionObjects();

    CK_SESSION_INFO info = {};
    CCK_Object_List sessionObjects;
    SCARDHANDLE hCard = 0; // the session's own connection, released when it closes
    uint32_t cardEvents = 0; // the reader's card-event count when the session was opened
    uint32_t cardEpoch = 0; // the slot record's card when the session was opened
    SecretArray<16> iv;
    CK_ULONG ivLength = 0;
    CK_ULONG keyLength = 0;
    CK_ULONG publicExponentLength = 0;
    CK_ULONG primeLength = 0;
    SecretArray<48> keyValue; // a 32-byte key in its protected (padded) form
    uint8_t ecPoint[133] = {};
    SecretArray<80> ecPrivateValue;
    uint8_t modulus[512] = {};
    uint8_t publicExponent[16] = {};
    SecretArray<512> privateExponent;
    SecretArray<256> prime1;
    SecretArray<256> prime2;
    SecretArray<256> exponent1;
    SecretArray<256> exponent2;
    SecretArray<256> coefficient;
    // The CRT parts in their attribute order: p, q, dP, dQ, qInv.
    std::array<SecretArray<256>*, 5> CrtParts() { return {&prime1, &prime2, &exponent1, &exponent2, &coefficient}; }
    std::array<const SecretArray<256>*, 5> CrtParts() const
    {
        return {&prime1, &prime2, &exponent1, &exponent2, &coefficient};
    }
    CK_ULONG digestLength = 0;
    void* digestContext = nullptr; // an EVP_MD_CTX of the running digest
    CPinCache pinCache;
    CPinCache protectionKey;
    std::vector<uint8_t> dataBuffer; // what C_DigestUpdate collected
    CK_ULONG dataLength = 0;
    std::vector<uint8_t> signBuffer; // what C_SignUpdate collected
    CipherOperation encryptOperation, decryptOperation;
    SignatureOperation signOperation, signRecoverOperation, verifyOperation, verifyRecoverOperation;
    CK_SESSION_HANDLE hSession = 0;
    std::vector<CK_ATTRIBUTE> findTemplate;
    std::vector<SecretBytes> findValues;
    CK_ULONG findCount = 0;
    CK_ULONG findCursors[8] = {};
    CK_ULONG* findCursor = nullptr;
    CK_ULONG findClass = 0xFFFFFFFF;
    uint8_t findActive = 0;
    // The search's result, taken at its first C_FindObjects, so that a reload in between (by
    // this or another program) neither skips nor repeats objects.
    std::vector<CK_OBJECT_HANDLE> findResults;
    size_t findPosition = 0;
    bool findCollected = false;
    uint8_t encryptSingle = 0, encryptMulti = 0;
    uint8_t decryptSingle = 0, decryptMulti = 0;
    uint8_t digestSingle = 0, digestMulti = 0;
    uint8_t signSingle = 0, signMulti = 0;
    uint8_t signRecoverActive = 0, verifyActive = 0, verifyRecoverActive = 0;
    CK_MECHANISM_TYPE encryptVerifyMechanism = 0;
    uint8_t encryptKeyOnToken = 0, decryptKeyOnToken = 0, signKeyOnToken = 0, verifyKeyOnToken = 0;
    CK_MECHANISM_TYPE decryptSignMechanism = 0;
    CK_MECHANISM_TYPE digestMechanism = 0;
    uint16_t cardOsVersion = 0;
    uint16_t keyIndex = 0;
    uint16_t keyFileId = 0;
};

// All open sessions, newest first. The list owns its sessions.
class CCK_Session_List {
public:
    virtual ~CCK_Session_List() = default;

    void Add(std::unique_ptr<CK_SESSION_OBJECT> session);
    CK_RV Remove(CK_SESSION_HANDLE hSession);
    void EmptyList();
    const std::list<std::unique_ptr<CK_SESSION_OBJECT>>& Sessions() const { return m_sessions; }
    bool Empty() const { return m_sessions.empty(); }

private:
    std::list<std::unique_ptr<CK_SESSION_OBJECT>> m_sessions;
};

bool IsUserState(CK_STATE state);
bool IsLoggedInState(CK_STATE state);

// One list of a search: skips the list's cursor, appends matching handles up to `maximum`.
CK_RV MyOBJECTFindObjects(const CCK_Object_List& list, CK_SESSION_OBJECT* session, CK_OBJECT_HANDLE* output,
    CK_ULONG maximum, CK_ULONG* found);
