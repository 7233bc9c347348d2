#pragma once

#include "Token/Tarn5LyxToken.h"

// The token of the LYX card in FIPS mode. The security officer has no PIN: it proves an AES key
// (key 1 of the global key file) derived from the card serial and its 8-byte secret by mutual
// authentication. PIN, record, private-key and secret-key writes go under secure messaging with key 2.
class Tarn5LyxTokenFips : public Tarn5LyxToken {
public:
    static constexpr size_t kSecretLength = 8;
    static constexpr uint8_t kSoKeyReference = 0x01;

    Tarn5LyxTokenFips();

    bool IsPukSizeValid(size_t modulusLength) override;
    bool IsPinLengthValid(size_t length) override;
    int InitToken(CK_SLOT_ID slot, const uint8_t* label, const uint8_t* soPin, size_t soPinLength) override;
    int KYVInitToken(CK_SLOT_ID slot, const CK_KYV_TOKEN_INFO* info) override;
    // flag: set by the verifying functions, which may still check the older digests.
    bool IsAlgorithmSupported(CK_MECHANISM_TYPE mechanism, int flag) override;
    bool IsHashLengthSupported(size_t length, int flag) override;
    // Public keys go plain as on the LYX token; private keys only under secure messaging.
    int PutPrivateKey(uint16_t offset, size_t length, const uint8_t* data, int chaining) override;
    // Secret keys too: their key file takes writes only under secure messaging.
    int PutSecretKey(uint8_t record, size_t length, const uint8_t* data) override;
    int WritePinRecord(uint8_t record, uint8_t pinId, uint8_t tries, const uint8_t* pin, size_t length) override;
    // secret: the SO secret; a result as for a PIN (1, -n, -100, 0).
    int AuthenticateSecurityOfficer(const uint8_t* secret, size_t length) override;
    int AuthenticateUser(const uint8_t* pin, size_t length) override;
    using Tarn5LyxToken::AuthenticateUser;
    // flag: the counter byte of the new SO key (retry limit in both nibbles), 0 for 88.
    int ChangeSecurityOfficerCode(
        const uint8_t* oldSecret, size_t oldLength, const uint8_t* newSecret, size_t newLength, int flag) override;
    int ChangeUserCode(const uint8_t* oldPin, size_t oldLength, const uint8_t* newPin, size_t newLength) override;
    bool IsKeyTypeValid(CK_KEY_TYPE keyType) override;
    void SetPrivateKeyFileSac(uint8_t* output) override;
    int SetTokenOperationMode() override;
    int CreatePKCSFiles(CK_SLOT_ID slot, uint8_t clearCardFlag, const uint8_t* soPin, size_t soPinLength,
        const uint8_t* userPin, size_t userPinLength) override;
    int WriteGlobalSeRecord() override;
    int WriteLocalSeRecord() override;

    // The FIPS token's file table, in creation order.
    static std::vector<LayoutFile> FipsLayout();
    // The SO key record (identifier 81) into the selected key file with a plain PUT KEY.
    int WriteSecurityOfficerKey(const uint8_t* secret, size_t length, uint8_t counter);
    // 1 when the card and the host proved the key of the reference to each other; 0 for a wrong
    // card answer; the card layer's result when the card refuses.
    int PerformMutualAuthentication(uint8_t reference, const uint8_t* secret, size_t length);

private:
    int BuildSecurityOfficerKey(const uint8_t* secret, size_t length, uint8_t counter, uint8_t (&record)[30]);
};
