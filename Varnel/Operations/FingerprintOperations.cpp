// The fingerprint pages: the enrolled fingerprints with their counts and the sensor's limits,
// renaming one, deleting the checked ones after a touch, and the Select All check box.
#include "Communication/AuthenToken.h"
#include "Communication/BioEnrollment.h"
#include "Communication/Ctap2.h"
#include "Core/Utf8Limit.h"
#include "Operations/MainViewModel.h"
#include "Operations/ThreadRules.h"

#include <algorithm>

namespace {

// An empty list counts as not all checked; std::all_of alone would say true and switch Select All
// on with nothing to select.
bool allChecked(const std::vector<FpItemRef>& items)
{
    return !items.empty()
        && std::all_of(items.begin(), items.end(), [](const FpItemRef& item) { return item->isChecked; });
}

} // namespace

// Without a usable token the key is not read, but the loading state and the update flag are still
// cleared, so the page does not stay in its loading state.
void MainViewModel::loadFpList()
{
    assertOffMainThread();
    if (!currentDevicePath.get())
        return;
    setBusy(true);
    if (hasUsableToken())
        withSelectedKey([this] { return enumerateFingerprints(authenToken->token, *authenToken->sharedSecret); });
    // Queued after the entries that enumerateFingerprints hands over. The hops run in FIFO order,
    // so the list is filled before loading ends.
    toMainAsync([this] { setLoadingFpList(false); });
    needUpdateFpList = false;
    setBusy(false);
}

// Reads counts, sensor limits and templates in turn. The result is that of the template request
// alone; a failure of the first two does not stop the listing.
IoReturn MainViewModel::enumerateFingerprints(const SecretBytes& token, const SSecret& secret)
{
    // Read into locals first, so a failed request leaves the counts from the last good one in
    // place.
    uint8_t existing = 0;
    uint8_t maximum = 0;
    if (ctap2->getFingerprintCounts(existing, maximum) == kIOReturnSuccess) {
        existingFingerprintsCount = existing;
        maxPossibleFingerprintsCount = maximum;
    }
    readFingerprintSensorInfo();
    const CborReply reply = ctap2->sendCbor(BioEnrollment::enumerateEnrollments(ctap2->pinProtocol, token, secret));
    std::vector<TemplateInfo> templates;
    // A good reply without a template list yields an empty vector, since templates is still empty
    // when it serves as the fallback.
    if (reply.result == kIOReturnSuccess)
        templates = BioEnrollmentResponse::parseCborBioEnrollment(reply.payload).templateInfos.value_or(templates);
    // The templates are captured by value because this method may have returned before the main
    // thread gets to them.
    toMainAsync([this, templates] { appendFpItems(templates); });
    return reply.result;
}

IoReturn MainViewModel::readFingerprintSensorInfo()
{
    const CborReply reply = ctap2->sendCbor(BioEnrollment::getFingerprintSensorInfo());
    if (reply.result != kIOReturnSuccess)
        return reply.result;
    const BioEnrollment::Response info = BioEnrollmentResponse::parseCborBioEnrollment(reply.payload);
    // A limit the key does not report becomes 0. For the name length, limitTemplateFriendlyName
    // takes 0 as no limit.
    maxCaptureSamplesRequiredForEnroll = info.maxCaptureSamplesRequiredForEnroll.value_or(0);
    toMainSync([&] { maxTemplateFriendlyName.set(info.maxTemplateFriendlyName.value_or(0)); });
    // Presets the count that enrollFingerprint starts from to the sensor's full number of samples.
    remainingFpSamples = maxCaptureSamplesRequiredForEnroll.load();
    return kIOReturnSuccess;
}

// Adds to what the list already holds, one change of the list per template.
void MainViewModel::appendFpItems(const std::vector<TemplateInfo>& templates)
{
    assertOnMainThread();
    for (const TemplateInfo& info : templates) {
        m_fpList.modify([&](std::vector<FpItemRef>& list) {
            list.push_back(
                std::make_shared<FpItem>(info.templateId, QString::fromStdString(info.templateFriendlyName)));
        });
        // An unchecked newcomer ends Select All, so the box is worked out again after each entry.
        // updateFpChecked is lowered just for the time the box is set from the items.
        if (selectAllFpItems()) {
            updateFpChecked = false;
            setSelectAllFpItems(allChecked(fpList()));
            updateFpChecked = true;
        }
    }
}

void MainViewModel::updateFingerprintCountInfo()
{
    noteOperation(ViewModelOperation::updateFingerprintCountInfo);
    toMainAsync([this] { setFingerprintCountInfo(); });
}

void MainViewModel::setFingerprintCountInfo()
{
    assertOnMainThread();
    // While the list loads the text is empty; afterwards 3 stored of 10 possible reads "3/10".
    if (loadingFpList())
        fingerprintCountInfo.set(QString());
    else
        fingerprintCountInfo.set(
            QStringLiteral("%1/%2").arg(existingFingerprintsCount.load()).arg(maxPossibleFingerprintsCount.load()));
}

void MainViewModel::renameFingerprint()
{
    assertOnMainThread();
    // Item and name are captured on the main thread when the rename is asked for, so a later
    // selection or further typing does not change what the queued work writes.
    post(ViewModelOperation::renameFingerprint, [this, item = selectedFpItem, name = templateFriendlyName.get()] {
        if (!currentDevicePath.get())
            return;
        setBusy(true);
        const IoReturn result = *withSelectedKey([&] {
            if (!hasSharedSecret())
                return kIOReturnNotPermitted;
            // A missing item becomes an error here, which is why the success path below can
            // dereference it without another check.
            if (!item)
                return kIOReturnNotFound;
            return setFriendlyNameOnDevice(item->templateId, name);
        });
        setBusy(false);
        if (result != kIOReturnSuccess) {
            postMessage(LocaleKey::renameFingerprint, rawValue(LocaleKey::renameFingerprintFailed), false);
            return;
        }
        toMainSync([&] {
            // The list shows the new name without reading the key again.
            item->templateFriendlyName = name;
            // The name was changed inside the shared item, not in the list, so a modify with an
            // empty body stands in for a change of the list.
            m_fpList.modify([](std::vector<FpItemRef>&) {});
            if (targetPage)
                setCurPage(*targetPage);
        });
    });
}

// The caller must have checked hasSharedSecret, as the secret is dereferenced here.
IoReturn MainViewModel::setFriendlyNameOnDevice(const Bytes& templateId, const QString& name)
{
    return ctap2
        ->sendCbor(BioEnrollment::setFriendlyName(
            ctap2->pinProtocol, templateId, name.toStdString(), authenToken->token, *authenToken->sharedSecret))
        .result;
}

// Returns true when the name may stay as it is, and false when it had to be shortened in place.
bool MainViewModel::limitTemplateFriendlyName(QString& name) const
{
    const uint64_t limit = maxTemplateFriendlyName.get();
    // The limit counts UTF-8 bytes, not letters: with a limit of 3, "abé" has three letters but
    // takes 4 bytes and is too long.
    if (limit == 0 || static_cast<uint64_t>(name.toUtf8().size()) <= limit)
        return true;
    name = utf8Prefix(name, qsizetype(limit));
    return false;
}

void MainViewModel::deleteFingerprints()
{
    assertOnMainThread();
    // The templates as the user checked them, last first; the queue never reads the list itself.
    std::vector<Bytes> checked;
    // With A, B and C listed and A and C checked, the order of deletion is C, A.
    for (auto item = fpList().rbegin(); item != fpList().rend(); ++item) {
        if ((*item)->isChecked)
            checked.push_back((*item)->templateId);
    }
    post(ViewModelOperation::deleteFingerprints, [this, checked = std::move(checked)] {
        if (!currentDevicePath.get())
            return;
        setBusy(true);
        // The whole batch runs inside one withSelectedKey call.
        const IoReturn result = *withSelectedKey([&] { return removeFingerprintsOnDevice(checked); });
        setBusy(false);
        // The user's own cancel of the touch needs no message.
        if (result != kIOReturnSuccess && !cancelledByUser(result))
            postMessage(LocaleKey::delete_, rawValue(LocaleKey::fingerprintDeletionFailed), false);
        else
            toMainAsync([this] { updateSelectAllFpItems(); });
    });
}

// Asks for one touch before the first removal, then deletes one template after another. A failure
// stops the batch: those already deleted stay deleted, and the rest remain on the key and in the
// list.
IoReturn MainViewModel::removeFingerprintsOnDevice(const std::vector<Bytes>& checked)
{
    if (const IoReturn presence = testUserPresence(); presence != kIOReturnSuccess)
        return presence;
    for (const Bytes& templateId : checked) {
        // Looked at again before each removal, because every request dereferences the secret.
        if (!hasSharedSecret())
            return kIOReturnNotPermitted;
        const IoReturn result = ctap2
                                    ->sendCbor(BioEnrollment::removeEnrollment(
                                        ctap2->pinProtocol, templateId, authenToken->token, *authenToken->sharedSecret))
                                    .result;
        if (result != kIOReturnSuccess)
            return result;
        // The list follows each removal at once, so it still matches the key if a later one fails.
        // The hop waits, which keeps the captured templateId valid.
        toMainSync([&] {
            m_fpList.modify([&](std::vector<FpItemRef>& list) {
                std::erase_if(list, [&](const FpItemRef& item) { return item->templateId == templateId; });
            });
            // Both the box and the count are taken from the list, so they must come after the
            // erase.
            syncSelectAllFpItems();
            existingFingerprintsCount = fpList().size();
            updateFingerprintCountInfo();
        });
    }
    return kIOReturnSuccess;
}

// Can switch Select All off but not on, since it returns when the box is off. An emptied list also
// clears it, because allChecked is false there.
void MainViewModel::syncSelectAllFpItems()
{
    assertOnMainThread();
    noteOperation(ViewModelOperation::syncSelectAllFpItems);
    if (!selectAllFpItems())
        return;
    updateFpChecked = false;
    setSelectAllFpItems(allChecked(fpList()));
    updateFpChecked = true;
}

// Unlike syncSelectAllFpItems, this sets the box in both directions and leaves updateFpChecked
// alone.
void MainViewModel::updateSelectAllFpItems()
{
    assertOnMainThread();
    setSelectAllFpItems(allChecked(fpList()));
}

// Keeps the box in step with a single item. With three items, checking the last unchecked one
// switches the box on, and unchecking one of them switches it off; other changes leave it as it
// is.
void MainViewModel::fpItemCheckedChanged(const FpItemRef& item)
{
    assertOnMainThread();
    bool selectAll = false;
    if (selectAllFpItems()) {
        if (item->isChecked)
            return;
    } else {
        if (!allChecked(fpList()))
            return;
        selectAll = true;
    }
    updateFpChecked = false;
    setSelectAllFpItems(selectAll);
    updateFpChecked = true;
}
