// The PKI token list: reloading the token library and enumerating its tokens after card and
// reader events, debounced through enumeratePkiListTask.
#include "Operations/MainViewModel.h"
#include "Operations/ThreadRules.h"

using Op = ViewModelOperation;

void MainViewModel::onPkiReaderChange()
{
    assertOffMainThread();
    kyvPki->reloadLibrary();
    // A card event within the delay replaces this enumeration with its own check.
    enumeratePkiListTask->schedule(std::chrono::milliseconds(500),
        [this] { post(Op::enumeratePkiTokens, [this] { enumeratePkiTokens(); }); });
}

void MainViewModel::enqueuePkiTokenEnumeration(const std::string& reader, bool present)
{
    post(Op::enumeratePkiTokens, [this, reader, present] {
        if (matchPkiAtr(reader, present))
            enumeratePkiTokens();
    });
}

void MainViewModel::enumeratePkiTokens()
{
    assertOffMainThread();
    setBusy(true);
    std::vector<PkiTokenState> tokens;
    for (const PSlot& slot : kyvPki->refreshSlots()) {
        PkiTokenState token = readPkiToken(kyvPki.get(), slot.slotId);
        if (token.isValid)
            tokens.push_back(std::move(token));
    }
    setBusy(false);
    toMainSync([&] {
        std::vector<std::shared_ptr<PkiItem>> items;
        std::shared_ptr<PkiItem> kept;
        for (const PkiTokenState& token : tokens) {
            items.push_back(std::make_shared<PkiItem>(token));
            if (savedPkiItem && savedPkiItem->serialNumber() == token.serialNumber)
                kept = items.back();
        }
        pkiList.set(std::move(items));
        setSelectedPkiItem(kept);
    });
}

void MainViewModel::reloadPkiLibrary()
{
    assertOffMainThread();
    kyvPki->reloadLibrary();
}
