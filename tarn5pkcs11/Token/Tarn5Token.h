#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class CPinCache;
class Tarn5;
struct CK_SESSION_OBJECT;
struct EccKeyData;
struct RsaKeyData;
class TokenKeyClass;
class TokenKeyLog;
class SecretBytes;
class CK_OBJECT;
struct CK_SESSION_OBJECT;

// PIN references of VERIFY and CHANGE REFERENCE DATA.
constexpr uint8_t kSoPinReference = 0x01;
constexpr uint8_t kUserPinReference = 0x81;

// The token on the card's PKCS #15 application; one object per call, held by the factory.
// The operations of later layers (keys, objects, loading) join with their layers.
class Tarn5Token {
public:
    virtual ~Tarn5Token() = default;

    // Object types of the directories and object files.
    enum ObjectType : uint8_t {
        kCertificate = 1,
        kRsaPublicKey = 2,
        kPrivateKey = 3,
        kRsaCrtPrivateKey = 4,
        kEcPublicKey = 5,
        kEcPrivateKey = 6,
        kSecretKey = 7,
        kPublicData = 8,
        kPrivateData = 9,
    };

    // Rules and operations a token mode may override (the FIPS token has its own PIN, key and
    // initialisation rules).
    virtual bool IsPukSizeValid(size_t modulusLength);
    virtual void GetTokenName(uint8_t* output) = 0;
    virtual bool IsPinLengthValid(size_t length) = 0;
    virtual bool IsAlgorithmSupported(CK_MECHANISM_TYPE mechanism, int flag);
    virtual bool IsHashLengthSupported(size_t length, int flag);
    // Key material into the selected key file, from the byte offset given.
    virtual int PutPublicKey(uint16_t offset, size_t length, const uint8_t* data, int chaining);
    virtual int PutPrivateKey(uint16_t offset, size_t length, const uint8_t* data, int chaining);
    // A secret-key record (P1 01, P2 the record) into the selected key file.
    virtual int PutSecretKey(uint8_t record, size_t length, const uint8_t* data);
    virtual int WritePinRecord(uint8_t record, uint8_t pinId, uint8_t tries, const uint8_t* pin, size_t length);
    virtual int AuthenticateSecurityOfficer(const uint8_t* pin, size_t length);
    virtual int AuthenticateUser(const uint8_t* pin, size_t length);
    virtual int AuthenticateUser(CPinCache* cache, size_t length);
    virtual int ChangeSecurityOfficerCode(
        const uint8_t* oldPin, size_t oldLength, const uint8_t* newPin, size_t newLength, int flag);
    virtual int ChangeUserCode(const uint8_t* oldPin, size_t oldLength, const uint8_t* newPin, size_t newLength);
    virtual bool IsKeyTypeValid(CK_KEY_TYPE keyType) = 0;
    virtual CK_RV CheckInitializationStatus() = 0;
    virtual int UpdateObjectRecordFlags(uint8_t type, uint8_t record, bool inUse) = 0;
    // One change of a record's in-use bit; several of them go to the card in one write of the
    // object flags, so that they take effect together or not at all. Each moves its kind's change
    // counter. rewritten: the record of an object in use was written again (its attributes
    // changed): the bit stays set and the count unchanged.
    struct RecordUse {
        uint8_t type;
        uint8_t record;
        bool inUse;
        bool rewritten = false;
    };
    virtual int UpdateObjectRecordFlags(const RecordUse* changes, size_t count) = 0;
    virtual int GetObjectRecordFlags() = 0;
    virtual int UpdateTokenInfoFlags(uint8_t flagType) = 0;
    virtual int GetTokenInfoFlags() = 0;
    virtual uint8_t GetCurveIndicator(const uint8_t* bytes, size_t length) = 0;
    virtual int GetEccKeyLengths(uint8_t indicator, size_t* pointLength, size_t* privateLength) = 0;
    virtual uint8_t CreateAsymmetricKeyObject(uint8_t type, size_t valueLength, uint16_t* fileId, uint16_t* directoryId)
        = 0;
    virtual int GetExistingObjectDirectoryId(uint8_t type, uint16_t* directoryId) = 0;
    virtual int CreateNewObjectDirectory(uint8_t type, uint16_t* directoryId) = 0;
    virtual int CreateObjectFile(uint8_t type, uint16_t fileId, const uint8_t* size) = 0;
    virtual int DeleteObjectFile(uint16_t fileId) = 0;
    virtual int ActivateObjectFile(uint16_t fileId) = 0;
    virtual int SetObjectFileSize(uint8_t type, size_t valueLength, uint8_t* size) = 0;
    virtual int GetFreeIndex(uint16_t directoryId) = 0;
    // Each rebuilds the slot's list of its class from the card and repairs the class's bits and
    // count in the object flags record.
    virtual int LoadCertificateObjects(CK_SLOT_ID slot) = 0;
    virtual int LoadPublicKeyObjects(CK_SLOT_ID slot) = 0;
    virtual int LoadPrivateKeyObjects(CK_SLOT_ID slot) = 0;
    virtual int LoadSecretKeyObjects(CK_SLOT_ID slot) = 0;
    virtual int LoadPrivateDataObjects(CK_SLOT_ID slot) = 0;
    virtual int LoadPublicDataObjects(CK_SLOT_ID slot) = 0;

    // Objects from a caller's template: a session object, or with CKA_TOKEN true a token object
    // written to the card. The caller has checked the access rights.
    CK_RV CreateCertificateObject(
        CK_SESSION_OBJECT* session, const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_OBJECT_HANDLE* phObject);
    CK_RV CreateDataObject(
        CK_SESSION_OBJECT* session, const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_OBJECT_HANDLE* phObject);
    CK_RV CreateSecretKeyObject(
        CK_SESSION_OBJECT* session, const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_OBJECT_HANDLE* phObject);
    // The exit texts of a new secret key's storing failures.
    struct SecretKeyStoreTexts {
        const char* noSpace = "Token: CK_TRUE, No More Space on Card to continue the operation";
        const char* addTemplate = "Token OBJECT_AddTemplate Error";
        const char* save = "SaveToCard Error";
        const char* flags = "UpdateObjectRecordFlags";
        const char* sessionAdd = "Session OBJECT_AddTemplate Error";
    };
    // Stores a new secret key whose object holds its attributes: a session key keeps its value in
    // the protected form and joins the session; a token key's value goes into a record of 6401 with
    // its directory record (flags from the object's attributes) and in-use bit, and joins the
    // slot. On failure nothing stays: the object goes, and a record written on the card is cleared.
    CK_RV StoreSecretKey(CK_SESSION_OBJECT* session, std::unique_ptr<CK_OBJECT> object, CK_KEY_TYPE keyType,
        const uint8_t* value, size_t length, CK_OBJECT_HANDLE* phKey, const SecretKeyStoreTexts& texts,
        const char** reason);
    // The key value on the card is overwritten before the directory record is cleared.
    int DeleteSecretKeyObject(uint8_t index);
    // Rewrites a token object's directory record from its attributes (C_SetAttributeValue).
    CK_RV RewriteObjectRecord(const CK_OBJECT& object);

    // Keys and cryptography on the card.
    // A private value read from key file 62nn (offset 5) under secure messaging; 0 here.
    virtual int GetPrivateKey(uint8_t record, size_t length, uint8_t* output);
    // The card's algorithm reference for a mechanism before a template of that tag (bit 0x40 set
    // for the private-key direction: B8 encipher, F8 decipher, F6 sign, B6 verify, EA hash);
    // 0xFF when the card has none.
    static uint8_t GetAlgorithm(CK_MECHANISM_TYPE mechanism, uint8_t templateCode);
    // The digest length of a hash mechanism or of one that hashes first; 0 for another one.
    static size_t HashLengthOf(CK_MECHANISM_TYPE mechanism);
    // The digest length of the session's digest mechanism into the session; 0 for another one.
    virtual int GetHashLength(CK_SESSION_OBJECT* session) = 0;
    virtual int GetDataHash(
        CK_SESSION_OBJECT* session, const uint8_t* data, size_t length, uint8_t* output, size_t* outputLength)
        = 0;
    // With the secret key record the session's keyIndex names and the session's IV.
    virtual int SymmetricEncrypt(
        CK_SESSION_OBJECT* session, const uint8_t* input, size_t length, uint8_t* output, size_t* outputLength)
        = 0;
    virtual int SymmetricDecrypt(
        CK_SESSION_OBJECT* session, const uint8_t* input, size_t length, uint8_t* output, size_t* outputLength)
        = 0;
    // With the key file the session's keyFileId names; *outputLength in: the signature length.
    virtual int AsymmetricSignHash(
        CK_SESSION_OBJECT* session, const uint8_t* input, size_t length, uint8_t* output, size_t* outputLength)
        = 0;
    virtual int AsymmetricVerify(CK_SESSION_OBJECT* session, const uint8_t* data, size_t length,
        const uint8_t* signature, size_t signatureLength)
        = 0;
    // The card's key generation into two created key files.
    virtual int GenerateRsaKeyPair(
        uint16_t publicKeyFile, uint16_t privateKeyFile, unsigned long modulusBits, const uint8_t* exponent)
        = 0;
    virtual int GenerateEccKeyPair(uint16_t publicKeyFile, uint16_t privateKeyFile, uint8_t curve) = 0;
    virtual CK_RV GenerateEccKeyPair(CK_SESSION_OBJECT* session, const CK_ATTRIBUTE* publicTemplate,
        CK_ULONG publicCount, const CK_ATTRIBUTE* privateTemplate, CK_ULONG privateCount, CK_OBJECT_HANDLE* phPublicKey,
        CK_OBJECT_HANDLE* phPrivateKey)
        = 0;
    virtual CK_RV CreateEccPublicKeyObject(
        CK_SESSION_OBJECT* session, const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_OBJECT_HANDLE* phObject)
        = 0;
    virtual CK_RV CreateEccPrivateKeyObject(
        CK_SESSION_OBJECT* session, const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_OBJECT_HANDLE* phObject)
        = 0;
    virtual int WriteEccKeyRecord(uint16_t keyFileId, const EccKeyData& key) = 0;
    virtual int ReadEccKeyRecord(uint16_t keyFileId, EccKeyData* key) = 0;
    // A secret key into a free record of 6401: the record number (0 on failure) and the card's
    // algorithm code.
    virtual int WriteKeyRecord(CK_KEY_TYPE keyType, uint8_t* algorithm, const uint8_t* value, size_t length) = 0;
    // Overwrites the key value of a record of 6401 with zeros, so a deleted key can no longer be used.
    virtual int EraseKeyRecord(uint8_t index) = 0;
    // The object's file, then its directory record (a data object: the record first).
    virtual int DeleteCertificateObject(uint8_t record) = 0;
    virtual int DeletePublicKeyObject(uint8_t record) = 0;
    virtual int DeletePrivateKeyObject(uint8_t record) = 0;
    virtual int DeleteDataObject(uint8_t record, uint8_t type) = 0;

    bool IsSecurityOfficerPinLengthValid(size_t length) { return IsPinLengthValid(length); }
    // operation: high byte the card's algorithm reference, low byte the usage qualifier.
    // With the top bit of the operation set, `key` is a key file id, else a key reference.
    static size_t BuildConfidentialityTemplate(
        uint16_t operation, uint16_t key, const uint8_t* iv, size_t ivLength, uint8_t* output);
    static size_t BuildDigitalSignatureTemplate(uint16_t operation, uint16_t keyFileId, uint8_t* output);
    static size_t BuildHashTemplate(uint8_t algorithm, uint8_t* output);
    bool IsMasterFileExists();
    bool IsDFActivated();
    uint16_t GetPkcsVersionUsedOnTokenInit();
    // False when the record cannot be read (which is not the same as another layout).
    bool ReadPkcsVersionUsedOnTokenInit(uint16_t* version);
    // The card answers that the application or its flags file does not exist: an initialisation
    // cut short before it made them. False for any other answer, a failed exchange included.
    bool IsFlagsFileMissing();
    void UpdateTokenMemoryChangeCounter();
    // The id of the public-key file whose header names keyFileId as its partner.
    int FindMatchingPublicKeyId(uint16_t directoryId, uint16_t keyFileId, uint16_t* publicKeyFileId);
    // The key file of a public key of the directory with this 8-byte exponent and modulus that
    // has no private partner yet.
    int FindMatchingPublicKeyId(uint16_t directoryId, const uint8_t* exponent, const uint8_t* modulus,
        size_t modulusLength, uint16_t* publicKeyFileId);
    // The partner file id that the key file's header names (00 00 when none).
    int FindMatchingPrivateKeyId(uint16_t keyFileId, uint16_t* partnerFileId);
    // A key file into memory; byteOrder other than 0 gives every component byte-reversed.
    int ReadRsaKeyRecord(uint16_t keyFileId, RsaKeyData* key, int byteOrder);
    // The key file id of the first record of the directory whose CKA_ID equals id.
    int FindMatchingKeyId(uint16_t directoryId, const uint8_t* id, size_t idLength, uint16_t* keyFileId);
    // A key file from memory: header byte 0 says what to write (00 public, 01 private exponent,
    // 03 CRT form); byteOrder other than 0 reverses every component on the way.
    int WriteRsaKeyRecord(uint16_t keyFileId, RsaKeyData* key, int byteOrder);
    // C_CreateObject of RSA keys, session or token objects.
    CK_RV CreateRsaPublicKeyObject(
        CK_SESSION_OBJECT* session, const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_OBJECT_HANDLE* phObject);
    CK_RV CreateRsaPrivateKeyObject(
        CK_SESSION_OBJECT* session, const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_OBJECT_HANDLE* phObject);
    // A token key pair generated on the card.
    CK_RV GenerateRsaKeyPair(CK_SESSION_OBJECT* session, const CK_ATTRIBUTE* publicTemplate, CK_ULONG publicCount,
        const CK_ATTRIBUTE* privateTemplate, CK_ULONG privateCount, CK_OBJECT_HANDLE* phPublicKey,
        CK_OBJECT_HANDLE* phPrivateKey);
    // The object of an RSA key found on the card (record with its recordNumber); 0 when none.
    CK_OBJECT_HANDLE CreateRsaPublicKeyAttributeList(const TokenKeyClass& record);
    CK_OBJECT_HANDLE CreateRsaPrivateKeyAttributeList(const TokenKeyClass& record);
    // Raw RSA with the key file of the session's keyFileId: the public-key operation (encipher)
    // and the private-key operation (decipher); output length = input length, 0 on failure.
    int AsymmetricEncrypt(
        CK_SESSION_OBJECT* session, const uint8_t* input, size_t length, uint8_t* output, size_t* outputLength);
    int AsymmetricDecrypt(
        CK_SESSION_OBJECT* session, const uint8_t* input, size_t length, uint8_t* output, size_t* outputLength);
    // PKCS #1 type 1 signature of the data (*outputLength in: the modulus length) and its recovery.
    int AsymmetricSignRecover(
        CK_SESSION_OBJECT* session, const uint8_t* data, size_t length, uint8_t* output, size_t* outputLength);
    int AsymmetricVerifyRecover(
        CK_SESSION_OBJECT* session, const uint8_t* signature, size_t length, uint8_t* output, size_t* outputLength);
    // The four memory figures into the token information.
    int GetTokenInfoPriPubMemory(CK_TOKEN_INFO* info);
    virtual int GetTokenMemorySizes() = 0;
    // Reads the object flags and, when that works, marks the object's record in use or free.
    int UpdateObjectRecords(uint8_t type, uint8_t record, bool inUse);
    // The record of an object in use was written again: its kind's change counter moves, so that
    // other programs read the object again.
    int MarkObjectRecordRewritten(uint8_t type, uint8_t record);
    // A flags record (157 bytes) as read from the card: true only when it is this card's, read
    // whole: it carries a layout version and the serial of the slot's card (when known). A record
    // answered short reads as zeros, and must be neither the base of a write nor a bitmap.
    bool IsWholeFlagsRecord(const uint8_t* record) const;

    void SetCard(Tarn5* card) { m_card = card; }
    Tarn5* Card() const { return m_card; }
    // Whether this call read the first bytes of the flags record (the slot's tokenFlags), and the
    // whole record (kept, see KeepFlagsRecord).
    void SetFlagsRead(uint8_t read, bool recordKept = false)
    {
        m_flagsRead = read;
        m_recordKept = read != 0 && recordKept;
    }
    uint8_t FlagsRead() const { return m_flagsRead; }
    bool FlagsRecordKept() const { return m_recordKept; }
    // A whole flags record this call read or wrote, kept in the slot record (its first bytes, its
    // counts and bitmaps): the call's later steps take it from there instead of reading it again.
    void KeepFlagsRecord(const uint8_t* record);

protected:
    // What every new token key shares once its object exists: CKA_KEY_ID, the directory record, the
    // in-use bit, the slot's list and reload flag, the memory counter. type: 2 public, 3 private.
    CK_RV RegisterTokenKey(CK_OBJECT_HANDLE handle, uint8_t type, uint8_t record, uint16_t directoryId,
        TokenKeyClass& entry, const TokenKeyLog& log);
    // The card half of that: the directory record and its in-use bit; a failure leaves neither.
    CK_RV SaveTokenKeyRecord(
        uint8_t type, uint8_t record, uint16_t directoryId, TokenKeyClass& entry, const TokenKeyLog& log);
    // The memory half: the slot's list, its reload flag and the memory counter.
    void ListTokenKey(CK_OBJECT_HANDLE handle, uint8_t type);
    // A token key whose creation failed part way leaves nothing behind: its key file goes, its
    // directory record and in-use bit when saved, and the object; the caller gets no handle.
    // Returns rv.
    CK_RV AbandonTokenKey(CK_OBJECT_HANDLE handle, uint16_t fileId, uint8_t type, uint8_t savedRecord,
        uint16_t directoryId, CK_OBJECT_HANDLE* phObject, CK_RV rv);
    // A key of a generated pair on its way to the card: its object, key file and directory record.
    struct PairKey {
        CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
        uint8_t type = 0;
        uint8_t record = 0;
        uint16_t fileId = 0;
        uint16_t directoryId = 0;
    };
    // Stores a generated pair so that the card shows both keys or neither, even when the card
    // leaves part way: both directory records, both key files activated, and last both in-use bits
    // in one write. On success the keys join the slot's lists; on failure what was written goes
    // (as far as the card is still there), the objects too, and the caller gets no handles.
    CK_RV StoreTokenKeyPair(const PairKey& publicKey, TokenKeyClass& publicEntry, const PairKey& privateKey,
        TokenKeyClass& privateEntry, const TokenKeyLog& log, CK_OBJECT_HANDLE* phPublicKey,
        CK_OBJECT_HANDLE* phPrivateKey);
    // A pair that failed before its bits were set: its directory records when written, its key
    // files and its objects go. Returns rv.
    CK_RV AbandonTokenKeyPair(const PairKey& publicKey, const PairKey& privateKey, bool recordsWritten,
        CK_OBJECT_HANDLE* phPublicKey, CK_OBJECT_HANDLE* phPrivateKey, CK_RV rv);
    // Runs an RSA operation on the card: MSE with the template, PSO in 255-byte blocks, the answer.
    int RsaCardOperation(CK_SESSION_OBJECT* session, bool privateKey, const uint8_t* input, size_t length,
        uint8_t* output, size_t* outputLength);
    int ReadKeyFileHeader(uint16_t keyFileId, uint8_t* header);
    int ReadKeyComponent(uint16_t offset, size_t length, SecretBytes* component, int byteOrder);
    // The key file of the first record of the directory that matches.
    int FindKeyRecord(
        uint16_t directoryId, const std::function<bool(const TokenKeyClass&, uint16_t)>& matches, uint16_t* keyFileId);
    // The PIN record (id, tries byte, length, PIN) into the selected PIN file, plain or under
    // secure messaging; the log never shows it.
    int WritePinRecordTo(bool secured, uint8_t record, uint8_t pinId, uint8_t tries, const uint8_t* pin, size_t length);

    Tarn5* m_card = nullptr;
    uint8_t m_flagsRead = 0;
    bool m_recordKept = false;
    uint64_t m_directoryRecords = 10;
    uint64_t m_freePublicMemory = 0;
    uint64_t m_freePrivateMemory = 0;
    uint64_t m_totalPublicMemory = 0;
    uint64_t m_totalPrivateMemory = 0;
};
