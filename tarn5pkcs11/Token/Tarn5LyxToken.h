#pragma once

#include "Base/ObjectFlagsLayout.h"
#include "Platform/Bytes.h"
#include "Token/Tarn5Token.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

struct CK_KYV_TOKEN_INFO;
class KeyTemplate;
class TokenAODClass;
class TokenCIAClass;
class TokenDIRClass;

// The token of the LYX card: initialisation and the card's file layout, the card-state checks
// and the memory figures.
class Tarn5LyxToken : public Tarn5Token {
public:
    // The user PIN that C_InitToken sets: one setting of the module, by default the factory
    // default PIN (the build setting TARN5_FACTORY_USER_PIN); tests set their own.
    static std::string& FactoryUserPin();
    static constexpr uint64_t kDefaultDirectoryRecords = 10;
    static constexpr uint64_t kMaxDirectoryRecords = 50;

    // One file of the card's layout; records 0 stands for the directory record count.
    struct LayoutFile {
        uint16_t fid;
        uint8_t fdb;
        uint16_t seFile; // DFs only
        uint16_t size; // transparent files
        uint8_t recordLength;
        uint8_t records;
        uint8_t sfi;
        uint8_t sac[8];
    };
    // The LYX token's file table, in creation order.
    static std::vector<LayoutFile> LyxLayout();

    void GetTokenName(uint8_t* output) override;
    bool IsPinLengthValid(size_t length) override;
    // label: the 32-byte blank-padded label of C_InitToken.
    virtual int InitToken(CK_SLOT_ID slot, const uint8_t* label, const uint8_t* soPin, size_t soPinLength);
    virtual int KYVInitToken(CK_SLOT_ID slot, const CK_KYV_TOKEN_INFO* info);
    bool IsKeyTypeValid(CK_KEY_TYPE keyType) override;
    // 0 for an initialised token, else the vendor code of the card's state.
    CK_RV CheckInitializationStatus() override;
    virtual uint64_t GetTotalPrivateMemorySize();
    virtual uint64_t GetTotalPublicMemorySize();
    int GetTokenMemorySizes() override;
    // Reads the first 25 bytes of the object flags record into the slot record.
    int GetTokenInfoFlags() override;

    int UpdateObjectRecordFlags(uint8_t type, uint8_t record, bool inUse) override;
    int UpdateObjectRecordFlags(const RecordUse* changes, size_t count) override;
    int GetObjectRecordFlags() override;
    int UpdateTokenInfoFlags(uint8_t flagType) override;
    uint8_t GetCurveIndicator(const uint8_t* bytes, size_t length) override;
    int GetEccKeyLengths(uint8_t indicator, size_t* pointLength, size_t* privateLength) override;
    // The record number of the new key's directory record, 0 on failure.
    uint8_t CreateAsymmetricKeyObject(
        uint8_t type, size_t valueLength, uint16_t* fileId, uint16_t* directoryId) override;
    int GetExistingObjectDirectoryId(uint8_t type, uint16_t* directoryId) override;
    int CreateNewObjectDirectory(uint8_t type, uint16_t* directoryId) override;
    int CreateObjectFile(uint8_t type, uint16_t fileId, const uint8_t* size) override;
    int DeleteObjectFile(uint16_t fileId) override;
    int ActivateObjectFile(uint16_t fileId) override;
    int SetObjectFileSize(uint8_t type, size_t valueLength, uint8_t* size) override;
    // A record number for a new object: > 0 free, < 0 (negated) after the directory grows,
    // 0 on failure or when the kind's bitmap is full.
    int GetFreeIndex(uint16_t directoryId) override;
    virtual void SetPrivateKeyFileSac(uint8_t* output);
    int LoadCertificateObjects(CK_SLOT_ID slot) override;
    int LoadPublicKeyObjects(CK_SLOT_ID slot) override;
    int LoadPrivateKeyObjects(CK_SLOT_ID slot) override;
    int LoadSecretKeyObjects(CK_SLOT_ID slot) override;
    int LoadPrivateDataObjects(CK_SLOT_ID slot) override;
    int LoadPublicDataObjects(CK_SLOT_ID slot) override;

    // Keys and cryptography on the card.
    int GetPrivateKey(uint8_t record, size_t length, uint8_t* output) override;
    int GetHashLength(CK_SESSION_OBJECT* session) override;
    int GetDataHash(
        CK_SESSION_OBJECT* session, const uint8_t* data, size_t length, uint8_t* output, size_t* outputLength) override;
    int SymmetricEncrypt(CK_SESSION_OBJECT* session, const uint8_t* input, size_t length, uint8_t* output,
        size_t* outputLength) override;
    int SymmetricDecrypt(CK_SESSION_OBJECT* session, const uint8_t* input, size_t length, uint8_t* output,
        size_t* outputLength) override;
    int AsymmetricSignHash(CK_SESSION_OBJECT* session, const uint8_t* input, size_t length, uint8_t* output,
        size_t* outputLength) override;
    int AsymmetricVerify(CK_SESSION_OBJECT* session, const uint8_t* data, size_t length, const uint8_t* signature,
        size_t signatureLength) override;
    using Tarn5Token::GenerateRsaKeyPair;
    int GenerateRsaKeyPair(
        uint16_t publicKeyFile, uint16_t privateKeyFile, unsigned long modulusBits, const uint8_t* exponent) override;
    int GenerateEccKeyPair(uint16_t publicKeyFile, uint16_t privateKeyFile, uint8_t curve) override;
    CK_RV GenerateEccKeyPair(CK_SESSION_OBJECT* session, const CK_ATTRIBUTE* publicTemplate, CK_ULONG publicCount,
        const CK_ATTRIBUTE* privateTemplate, CK_ULONG privateCount, CK_OBJECT_HANDLE* phPublicKey,
        CK_OBJECT_HANDLE* phPrivateKey) override;
    CK_RV CreateEccPublicKeyObject(
        CK_SESSION_OBJECT* session, const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_OBJECT_HANDLE* phObject) override;
    CK_RV CreateEccPrivateKeyObject(
        CK_SESSION_OBJECT* session, const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_OBJECT_HANDLE* phObject) override;
    int WriteEccKeyRecord(uint16_t keyFileId, const EccKeyData& key) override;
    int ReadEccKeyRecord(uint16_t keyFileId, EccKeyData* key) override;
    int WriteKeyRecord(CK_KEY_TYPE keyType, uint8_t* algorithm, const uint8_t* value, size_t length) override;
    int EraseKeyRecord(uint8_t index) override;
    int DeleteCertificateObject(uint8_t record) override;
    int DeletePublicKeyObject(uint8_t record) override;
    int DeletePrivateKeyObject(uint8_t record) override;
    int DeleteDataObject(uint8_t record, uint8_t type) override;

    virtual int SetTokenOperationMode();
    virtual int CreatePKCSFiles(CK_SLOT_ID slot, uint8_t clearCardFlag, const uint8_t* soPin, size_t soPinLength,
        const uint8_t* userPin, size_t userPinLength);
    virtual int WriteGlobalSeRecord();
    virtual int WriteLocalSeRecord();

    int SetupToken(CK_SLOT_ID slot, uint8_t clearCardFlag);
    int WriteEncryptionKey(uint8_t keyNumber);
    int InitializeSpeedOpFile(uint8_t value);

    uint64_t TotalPublicMemory() const { return m_totalPublicMemory; }
    uint64_t TotalPrivateMemory() const { return m_totalPrivateMemory; }
    uint64_t FreePublicMemory() const { return m_freePublicMemory; }
    uint64_t DirectoryRecords() const { return m_directoryRecords; }
    // The SO's proof that the last initialisation's wipe asked for (the PIN result: below 1 when
    // the SO PIN did not open it); 1 when the card wiped without asking.
    int WipeProof() const { return m_wipeProof; }

protected:
    // The in-use bits of the kind in the flags record this call kept, or null.
    const uint8_t* KeptBitmap(const ObjectFlagsKind& kind) const;
    // The change markers of a new token's flags record go on from the card's earlier token.
    void ContinueChangeMarkers(uint8_t* record);
    // One class of token objects as its loader reads it. load: 1 with the object's attributes
    // added to the builder's object (none added: the record is kept but listed without an
    // object), -1 for an empty record, 0 for a failure.
    struct ObjectLoader;
    int LoadObjects(const ObjectLoader& loader, CK_SLOT_ID slot);
    int LoadKey(const uint8_t* directory, uint8_t record, bool publicKey, CK_OBJECT* object);
    // The attributes of an EC key record (and, for a public key, its point from the key file).
    void AddEccKeyAttributes(const TokenKeyClass& entry, bool publicKey, CK_OBJECT* object);
    // The public content (EC point, RSA modulus) of the public-key files whose headers name the
    // private key's file as their partner (a deleted key's partner may still name it: all of them,
    // in file order); empty when no file does (a key made without its public half) or one cannot
    // be read.
    Bytes PartnerContent(uint16_t privateKeyFileId, bool rsa);
    // A loaded private key's partner content, kept beside its attributes (nothing for a public key).
    void AddPartnerContent(const TokenKeyClass& entry, bool publicKey, bool rsa, CK_OBJECT* object);
    // A digest on the card: PSO HASH under the mechanism's hash reference.
    int HashOnCard(
        CK_MECHANISM_TYPE mechanism, const uint8_t* data, size_t length, uint8_t* output, size_t* outputLength);
    int SymmetricOperation(bool encrypt, CK_SESSION_OBJECT* session, const uint8_t* input, size_t length,
        uint8_t* output, size_t* outputLength);
    // The partner's header of a new EC key linked back to the key's file (nothing without a partner).
    int LinkEccPartner(uint16_t keyFileId, const EccKeyData& key);
    // A token EC key from a template: its partner found by CKA_ID, its file, record and flags. On
    // a failure nothing of it stays, on the card or in memory.
    CK_RV StoreTokenEcKey(CK_OBJECT_HANDLE handle, const KeyTemplate& t, EccKeyData& key, uint8_t flags, uint8_t usage,
        size_t valueLength, const TokenKeyLog& log, CK_OBJECT_HANDLE* phObject);
    int DeleteKeyObject(uint8_t type, uint8_t record);

    // Bounds the AOD records of an initialisation give the two PINs.
    struct PinObjectLengths {
        uint8_t soMin;
        uint8_t soMax;
        uint8_t userMin;
        uint8_t userMax;
    };

    // The steps every layout's initialisation shares. PrepareCard: the records are set, the card
    // wiped (with the SO's proof by soPin when the card asks for it) and set up; 1, 0, or the
    // wipe's negative result.
    int PrepareCard(CK_SLOT_ID slot, uint8_t clearCardFlag, const uint8_t* soPin, size_t soPinLength);
    int CreateLayoutFiles(const std::vector<LayoutFile>& layout);
    // ACTIVATE FILE of the entries from first up to, not including, last.
    int ActivateLayoutFiles(const std::vector<LayoutFile>& layout, size_t first, size_t last);
    // Activates the files before the application's first one and writes the token information
    // into the application; *application: where the rest of the layout starts.
    int ActivateSystemFiles(const std::vector<LayoutFile>& layout, size_t* application);
    static size_t IndexOf(const std::vector<LayoutFile>& layout, uint16_t fid);
    // The ODF records, then the AOD records of the user and the SO.
    int WriteDirectoryRecords();
    // A 48-byte SE record, zero-filled after the bytes given, into the selected SE file.
    struct SeRecord {
        const uint8_t* bytes;
        size_t length;
    };
    // Selects the SE file and writes its records from 1 on, stopping at the first failure.
    int WriteSeRecords(const uint8_t* file, std::initializer_list<SeRecord> records, const char* exitText);
    // A 30-byte record of a key file: identifier, 03 FF FF, counter, 24 (a 24-byte AES key) and the
    // key diversified from the card serial with value (none: the secure-messaging key).
    int BuildKeyRecord(uint8_t identifier, uint8_t counter, const uint8_t* value, uint8_t (&record)[30]);

    // Runs an initialisation with the records built from its values.
    int Initialise(CK_SLOT_ID slot, const uint8_t* label, size_t labelLength, const uint8_t* soPin, size_t soPinLength,
        uint8_t soLimit, const uint8_t* userPin, size_t userPinLength, uint8_t userLimit, uint8_t clearCardFlag);

    TokenCIAClass* m_tokenInfo = nullptr;
    TokenDIRClass* m_dir = nullptr;
    TokenAODClass* m_soAod = nullptr;
    TokenAODClass* m_userAod = nullptr;
    uint8_t m_soLimit = 8;
    uint8_t m_userLimit = 8;
    int m_wipeProof = 1;
    PinObjectLengths m_pinObjectLengths{4, 20, 4, 20};
    // The partner named by each public-key file in use, read once per load of the private keys.
    std::vector<std::pair<uint16_t, uint16_t>> m_publicPartners; // (public file, its partner)
    bool m_publicPartnersRead = false;
};
