#pragma once

#include "Base/Global.h"

#include <p11-kit/pkcs11.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>

class Tarn5;

// The PKCS #15 records of the token, one class per kind. Each is bound to the call's card object
// (not owned), decodes with FillTLVs and encodes with BuildTLV. Decode works on a copy of the
// bytes: 1 decoded, -1 empty (no outer template), 0 not decodable. Fields not found keep their
// previous values.
class TokenRecord {
public:
    explicit TokenRecord(Tarn5* card)
        : m_card(card)
    {
    }
    bool Loaded() const { return m_loaded; }

protected:
    Tarn5* m_card;
    bool m_loaded = false;
};

// TokenInfo, EF 5032.
class TokenCIAClass : public TokenRecord {
public:
    using TokenRecord::TokenRecord;
    int LoadFromCard();
    int SaveToCard();
    int Decode(const uint8_t* bytes, size_t length);
    size_t Encode(uint8_t* output, size_t capacity) const;

    uint8_t version[2] = {};
    uint8_t serialNumber[4] = {};
    uint8_t tokenFlags[2] = {};
    DataObjectType manufacturer;
    DataObjectType label;
};

// The application template of EF.DIR (2F00).
class TokenDIRClass : public TokenRecord {
public:
    using TokenRecord::TokenRecord;
    int SaveToCard();
    size_t Encode(uint8_t* output, size_t capacity) const;

    DataObjectType aid;
    DataObjectType label;
};

// One PIN object of EF 5150: record 1 the SO PIN, record 2 the user PIN.
class TokenAODClass : public TokenRecord {
public:
    static constexpr uint8_t kDefaultPinBit = 0x08;

    using TokenRecord::TokenRecord;
    int LoadFromCard(uint8_t record, size_t recordLength);
    int SaveToCard(uint8_t record, size_t recordLength);
    int Decode(const uint8_t* bytes, size_t length);
    size_t Encode(uint8_t* output, size_t capacity) const;
    uint8_t GetPINMinLen() const { return m_loaded ? minLength : 0; }
    uint8_t GetPINMaxLen() const { return m_loaded ? maxLength : 0; }
    bool IsPINDefault() const { return m_loaded && (pinFlags[1] & kDefaultPinBit) != 0; }
    int SetPINInit(bool isDefault);
    // kind 1: the SO PIN, else the user PIN. (limit << 4) | tries left, 255 when unknown, 0 unloaded.
    uint8_t GetPINRetryCount(int kind);
    CK_FLAGS GetUpdatedPINFlags(int kind, CK_FLAGS flags);
    // lastPinChange holds the initialisation placeholder until the SO sets the PIN anew; then it
    // holds the UTC time of that change (YYYYMMDDhhmm and the tens of seconds, 13 digits, so the
    // record keeps its size). Unlike the default bit it tells a PIN set by the SO from the factory PIN.
    bool PinSetSinceInitialisation() const;
    void StampPinChange(std::time_t when);

    static constexpr std::array<uint8_t, 13> kInitialPinChange
        = {'2', '0', '0', '0', '0', '1', '0', '1', '0', '0', '0', '0', '0'};

    DataObjectType label;
    uint8_t objectFlags[2] = {};
    DataObjectType authId;
    uint8_t pinFlags[3] = {};
    uint8_t pinType = 0;
    uint8_t minLength = 0;
    uint8_t storedLength = 0;
    uint8_t maxLength = 0;
    uint8_t retryLimit = 0;
    std::array<uint8_t, 13> lastPinChange = kInitialPinChange;
};

// One record of a certificate or data-object directory, with the object's data in its own file.
class TokenCertificateClass : public TokenRecord {
public:
    using TokenRecord::TokenRecord;
    // directory null: the directory is selected now and recordLength applies.
    int LoadFromCard(const uint8_t* directory, uint8_t record, size_t recordLength, DataObjectType* data);
    int SaveToCard(const uint8_t* directory, uint8_t record, const DataObjectType* data);
    // The record's label, identifier and application fit a record of the directory.
    bool FitsRecord(const uint8_t* directory) const;
    int ClearRecord(uint8_t record, const uint8_t* directory);
    int Decode(const uint8_t* bytes, size_t length);
    size_t Encode(uint8_t* output, size_t capacity) const;
    // The blob: four parts, each a 2-byte little-endian length and its bytes.
    static int SplitCertificateData(const DataObjectType& blob, DataObjectType* value, DataObjectType* issuer,
        DataObjectType* serial, DataObjectType* subject);
    static int MergeCertificateData(DataObjectType* blob, const DataObjectType& value, const DataObjectType& issuer,
        const DataObjectType& serial, const DataObjectType& subject);

    DataObjectType label;
    uint8_t objectFlags[2] = {};
    DataObjectType id;
    DataObjectType application;
    uint8_t dataFileId[2] = {};
    uint8_t dataOffset[2] = {};
    uint8_t dataLength[2] = {};
};

// One record of a public-key or private-key directory.
class TokenKeyClass : public TokenRecord {
public:
    using TokenRecord::TokenRecord;
    int LoadFromCard(const uint8_t* directory, uint8_t record);
    int SaveToCard(const uint8_t* directory, uint8_t record);
    int ClearRecord(uint8_t record, const uint8_t* directory);
    int Decode(const uint8_t* bytes, size_t length);
    size_t Encode(uint8_t* output, size_t capacity) const;

    DataObjectType label;
    uint8_t objectFlags[2] = {};
    DataObjectType id;
    uint8_t usage[3] = {};
    DataObjectType ecParameters;
    uint8_t keyFileId[2] = {};
    uint8_t keyLength[2] = {};
    uint8_t recordNumber = 0;
};

// One record of the secret-key directory (5154).
class TokenSecretKeyClass : public TokenRecord {
public:
    using TokenRecord::TokenRecord;
    int LoadFromCard(const uint8_t* directory, uint8_t record);
    int SaveToCard(const uint8_t* directory, uint8_t record);
    int Decode(const uint8_t* bytes, size_t length);
    size_t Encode(uint8_t* output, size_t capacity) const;

    DataObjectType label;
    uint8_t objectFlags[2] = {};
    DataObjectType id;
    uint8_t usage[3] = {};
    uint8_t algorithm[4] = {};
    uint8_t keyFileId[2] = {};
    uint8_t keyIndex = 0;
};
