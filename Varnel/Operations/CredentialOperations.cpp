// The credential pages: the discoverable credentials per relying party with their counts, the
// deletion of the checked ones after a touch, and the Select All check box.
#include "Communication/AuthenToken.h"
#include "Communication/CredentialManagement.h"
#include "Communication/Ctap2.h"
#include "Operations/MainViewModel.h"
#include "Operations/ThreadRules.h"

#include <algorithm>
#include <limits>

namespace {

QString upperHex(const Bytes& bytes)
{
    return QString::fromStdString(hexString(bytes));
}

RpItem rpItem(const RpInfo& rp, const CredentialInfo& credential)
{
    RpItem item;
    item.id = QString::fromStdString(rp.id);
    const QString name = QString::fromStdString(rp.name);
    item.name = name.trimmed().isEmpty() ? item.id : name;
    item.idHash = upperHex(rp.idHash);
    item.userId = credential.userEntity.id;
    item.userName = QString::fromStdString(credential.userEntity.name);
    item.credentialId = upperHex(credential.publicKeyCredentialDescriptor.id);
    item.credType = QString::fromStdString(credential.publicKeyCredentialDescriptor.type);
    return item;
}

// A request that never reached the key, or whose answer never came.
bool transportFailed(const CborReply& reply)
{
    return reply.result != kIOReturnSuccess && !reply.statusFromKey;
}

bool allChecked(const std::vector<RpItem>& rows)
{
    return !rows.empty() && std::all_of(rows.begin(), rows.end(), [](const RpItem& row) { return row.isChecked; });
}

} // namespace

void MainViewModel::loadRpList()
{
    assertOffMainThread();
    if (!currentDevicePath.get())
        return;
    setBusy(true);
    if (hasUsableToken()) {
        const IoReturn result = withSelectedKey([this] {
            return enumerateRpCredentials(authenToken->token, *authenToken->sharedSecret);
        }).value_or(kIOReturnNoDevice);
        // The user hears that the list or its counts could not be read.
        if (result != kIOReturnSuccess)
            postMessage(LocaleKey::keySlot, rawValue(LocaleKey::communicationWithTheLumoraFailed), false);
    }
    toMainAsync([this] { loadingRpList.set(false); });
    needUpdateRpList = false;
    setBusy(false);
}

IoReturn MainViewModel::enumerateRpCredentials(const SecretBytes& token, const SSecret& secret)
{
    const auto [countsRead, existing] = readCredsMetadata(token, secret);
    // No more credentials (and so relying parties) are asked for than the key says it holds; a
    // key whose counts could not be read is walked as far as it answers.
    uint64_t budget = countsRead == kIOReturnSuccess ? existing : std::numeric_limits<uint64_t>::max();
    const RpListReply rps = ctap2->enumerateRPs(token, secret, budget);
    IoReturn listFailure = rps.result;
    const auto noteFailure = [&listFailure](IoReturn result) {
        if (listFailure == kIOReturnSuccess)
            listFailure = result;
    };
    // A list the key did not answer in full is not shown as the key's list ("No RP record").
    const auto result = [&] {
        if (listFailure != kIOReturnSuccess)
            toMainAsync([this] { rpListUnread.set(true); });
        return countsRead != kIOReturnSuccess ? countsRead : listFailure;
    };
    if (rps.rps.empty())
        return result();
    const uint8_t command = ctap2->credentialManagementCommand();
    const Bytes next = CredentialManagementCommand::enumerateCredentialsGetNextCredential(command);
    // An answer that never came ends the walk: the key is gone or no longer listens.
    bool lost = false;
    for (auto rp = rps.rps.begin(); rp != rps.rps.end() && !lost; ++rp) {
        std::vector<CredentialInfo> credentials;
        uint64_t total = 0;
        const CborReply begin = ctap2->sendCbor(CredentialManagementCommand::enumerateCredentialsBegin(
            command, ctap2->pinProtocol, rp->idHash, token, secret));
        lost = transportFailed(begin);
        noteFailure(begin.result);
        if (begin.result == kIOReturnSuccess) {
            if (!CredentialManagementResponse::ParseCborEnumerateCredentials(begin.payload, credentials, total))
                noteFailure(kIOReturnInvalid);
            budget -= std::min<uint64_t>(budget, 1);
            const uint64_t requests = std::min(total > 1 ? total - 1 : 0, budget);
            for (uint64_t i = 0; i < requests && !lost; ++i) {
                const CborReply reply = ctap2->sendCbor(next);
                --budget;
                lost = transportFailed(reply);
                noteFailure(reply.result);
                if (reply.result == kIOReturnSuccess
                    && !CredentialManagementResponse::ParseCborEnumerateCredentials(reply.payload, credentials, total))
                    noteFailure(kIOReturnInvalid);
            }
        }
        for (const CredentialInfo& credential : credentials) {
            toMainAsync([this, row = rpItem(*rp, credential)] {
                rpList.modify([&](std::vector<RpItem>& list) { list.push_back(row); });
            });
        }
    }
    return result();
}

std::pair<IoReturn, uint64_t> MainViewModel::readCredsMetadata(const SecretBytes& token, const SSecret& secret)
{
    const CborReply reply = ctap2->sendCbor(CredentialManagementCommand::getCredsMetadata(
        ctap2->credentialManagementCommand(), ctap2->pinProtocol, token, secret));
    uint64_t existing = 0;
    uint64_t remaining = 0;
    IoReturn result = reply.result;
    if (result == kIOReturnSuccess) {
        const auto counts = CredentialManagementResponse::ParseCborGetCredsMetaData(reply.payload);
        result = counts ? kIOReturnSuccess : kIOReturnInvalid;
        if (counts)
            std::tie(existing, remaining) = *counts;
    }
    existingResidentCredentialsCount = existing;
    maxPossibleResidentCredentialsCount = existing + remaining;
    // Counts that were not read are not shown as 0/0.
    std::optional<std::pair<uint64_t, uint64_t>> counts;
    if (result == kIOReturnSuccess)
        counts = std::pair(existing, existing + remaining);
    toMainAsync([this, counts] { setCredentialCountInfo(counts); });
    return {result, existing};
}

void MainViewModel::setCredentialCountInfo(std::optional<std::pair<uint64_t, uint64_t>> existingAndMaximum)
{
    assertOnMainThread();
    const auto [existing, maximum] = existingAndMaximum.value_or(std::pair<uint64_t, uint64_t>(0, 0));
    credentialCountInfo.set(existingAndMaximum ? QStringLiteral("%1/%2").arg(existing).arg(maximum) : QString());
    isSelectAllRpsEnabled.set(existing != 0);
}

void MainViewModel::deleteRpCredentials()
{
    assertOnMainThread();
    // The rows as the user checked them, last first; the queue never reads the list itself.
    std::vector<RpItem> checked;
    const auto& rows = rpList.get();
    std::copy_if(
        rows.rbegin(), rows.rend(), std::back_inserter(checked), [](const RpItem& row) { return row.isChecked; });
    post(ViewModelOperation::deleteRpCredentials, [this, checked = std::move(checked)] {
        if (!currentDevicePath.get())
            return;
        setBusy(true);
        const IoReturn result
            = withSelectedKey([&] { return deleteRpCredentialsOnDevice(checked); }).value_or(kIOReturnNoDevice);
        setBusy(false);
        // The rows that stay show what was not deleted; the box says that something failed. The
        // user's own cancel of the touch needs no message.
        if (result != kIOReturnSuccess && !cancelledByUser(result))
            postMessage(LocaleKey::delete_, rawValue(LocaleKey::credentialDeletionFailed), false);
        toMainAsync([this] { syncSelectAllRpItems(); });
    });
}

IoReturn MainViewModel::deleteRpCredentialsOnDevice(const std::vector<RpItem>& checked)
{
    if (const IoReturn presence = testUserPresence(); presence != kIOReturnSuccess)
        return presence;
    for (const RpItem& row : checked) {
        if (!hasUsableToken())
            return kIOReturnError;
        const SecretBytes& token = authenToken->token;
        const SSecret& secret = *authenToken->sharedSecret;
        const CborReply reply = ctap2->sendCbor(
            CredentialManagementCommand::deleteCredential(ctap2->credentialManagementCommand(), ctap2->pinProtocol,
                hexToBytes(row.credentialId.toStdString()), row.credType.toStdString(), token, secret));
        readCredsMetadata(token, secret);
        if (reply.result != kIOReturnSuccess)
            return reply.result;
        toMainAsync([this, id = row.credentialId] {
            rpList.modify([&](std::vector<RpItem>& list) {
                std::erase_if(list, [&](const RpItem& item) { return item.credentialId == id; });
            });
        });
    }
    return kIOReturnSuccess;
}

IoReturn MainViewModel::testUserPresence()
{
    m_keyWaitCancelled = false;
    updateTouchPrompt(false);
    // Keys with credential management only in its preview form may lack authenticatorSelection.
    return ctap2->fido2Pre() ? ctap2->presenceByDummyMakeCredential() : ctap2->selection();
}

bool MainViewModel::cancelledByUser(IoReturn result) const
{
    return result == kIOReturnAborted && m_keyWaitCancelled;
}

void MainViewModel::rpItemCheckedChanged(const RpItem& item)
{
    assertOnMainThread();
    bool selectAll = false;
    if (selectAllRpItems()) {
        if (item.isChecked)
            return;
    } else {
        if (!allChecked(rpList.get()))
            return;
        selectAll = true;
    }
    updateRpChecked = false;
    setSelectAllRpItems(selectAll);
    updateRpChecked = true;
}

void MainViewModel::syncSelectAllRpItems()
{
    assertOnMainThread();
    setSelectAllRpItems(allChecked(rpList.get()));
}
