#include "Sessions/InitState.h"

#include "Base/PinCache.h"
#include "Base/Token.h"
#include "KyvPkcs11.h"
#include "Token/Tarn5Factory.h"
#include "Token/Tarn5LyxToken.h"

namespace {

constexpr uint8_t kDf4100[] = {0x41, 0x00};
constexpr int kPinBlocked = -100;

} // namespace

CK_RV InitialisationState(Tarn5Token* token)
{
    const CK_RV status = token->CheckInitializationStatus();
    if (status != CKR_KYV_TOKEN_LAYOUT_OTHER)
        return status;
    // "Another layout" also stands for a record that could not be read; only a record read
    // with another version, or one the card says is not there (an initialisation cut short),
    // may be wiped without the SO PIN.
    uint16_t version = 0;
    if (!token->ReadPkcsVersionUsedOnTokenInit(&version))
        return token->IsFlagsFileMissing() ? CKR_KYV_TOKEN_LAYOUT_OTHER : CKR_DEVICE_ERROR;
    switch (version >> 8) {
    case 0x01:
        return CKR_OK; // the first read failed, this one found an initialised token
    case 0x04:
        return CKR_KYV_TOKEN_LAYOUT_V4;
    default:
        return CKR_KYV_TOKEN_LAYOUT_OTHER;
    }
}

bool AfterInitialisation(Tarn5Factory& factory, CTokenInfo& slot)
{
    factory.Card()->ResetCard();
    slot.reloadPublicData = slot.reloadPrivateData = 1;
    slot.reloadCertificates = slot.reloadPublicKeys = slot.reloadPrivateKeys = slot.reloadSecretKeys = 1;
    slot.tokenInfoStale = slot.memoryInfoStale = 1;
    slot.userLoggedIn = 0;
    if (slot.pinCache != nullptr)
        slot.pinCache->Clear();
    return factory.Card()->SelectFile(kDf4100, nullptr) != 0;
}

CK_RV WipeRefusal(const Tarn5LyxToken& token)
{
    const int proof = token.WipeProof();
    if (proof == kPinBlocked)
        return CKR_PIN_LOCKED;
    return proof < 0 ? CKR_PIN_INCORRECT : CKR_OK;
}
