// The PKI token list: reloading the token library and enumerating its tokens after card and
// reader events, debounced through enumeratePkiListTask; the menus follow the list.
#include "Operations/MainViewModel.h"
#include "Operations/ThreadRules.h"

#include <map>

using Op = ViewModelOperation;

// Each call reloads the library at once, while the enumeration waits 500 ms, so a burst of events
// ends in one pass over the slots. The delayed task only posts that pass, which then runs as a
// queued operation.
void MainViewModel::onPkiReaderChange()
{
    assertOffMainThread();
    kyvPki->reloadLibrary();
    enumeratePkiListTask->schedule(std::chrono::milliseconds(500), [this] { scheduleEnumeratePkiTokens(); });
}

void MainViewModel::scheduleEnumeratePkiTokens()
{
    post(Op::enumeratePkiTokens, [this] { enumeratePkiTokens(); });
}

// The serial number filled in here is what enumeratePkiTokens matches items by. With an empty one,
// a blank token's item would miss its slot at the next pass and be replaced by a new item.
PkiTokenState MainViewModel::readListedToken(const PSlot& slot)
{
    PkiTokenState token = readPkiToken(kyvPki.get(), slot.slotId);
    // A blank token's record has no serial number; the slot list's keeps its identity.
    if (token.isValid && token.serialNumber.isEmpty())
        token.serialNumber = slot.serialNumber;
    return token;
}

// Takes a snapshot of the list on the main thread, reads the tokens here on the queue, then builds
// and publishes the new list on the main thread. Both lambdas use locals by reference, so each hop
// must finish before this method goes on.
void MainViewModel::enumeratePkiTokens()
{
    assertOffMainThread();
    // publishPkiList clears this at the end of the pass; an early return in between would leave
    // the page busy.
    setBusy(true);
    const std::vector<PSlot> tokenSlots = kyvPki->refreshSlots();
    std::map<QString, PSlot> bySerial;
    for (const PSlot& slot : tokenSlots)
        bySerial[slot.serialNumber] = slot; // the later slot wins

    // Items are main-thread objects: the queue takes its copy of the list and of what it needs
    // of each item there.
    struct Listed {
        std::shared_ptr<PkiItem> item;
        QString serialNumber;
        CK_SLOT_ID slot;
    };
    std::vector<Listed> listed;
    QString savedSerial;
    bool goHomeAllowed = false;
    toMainSync([&] {
        for (const auto& item : pkiList.get())
            listed.push_back({item, item->serialNumber(), item->slot()});
        savedSerial = savedPkiItem ? savedPkiItem->serialNumber() : QString();
        const auto pageOf = [](const NavItemRef& item) { return item ? std::optional(item->page()) : std::nullopt; };
        const std::optional<NavPage> main = pageOf(selectedMainNavItem());
        const std::optional<NavPage> sub = pageOf(selectedPkiNavItem.get());
        const auto isOneOf = [](std::optional<NavPage> page, std::initializer_list<NavPage> pages) {
            return page && std::find(pages.begin(), pages.end(), *page) != pages.end();
        };
        // Losing the saved token leads home only from pages outside these lists. A missing
        // selection gives nullopt, which matches no page and so does not hold back the move.
        goHomeAllowed = !isFidoSelected() && !isOneOf(main, {NavPage::home, NavPage::pkiInitialization, NavPage::about})
            && !isOneOf(sub,
                {NavPage::pkiSettings, NavPage::pkiSettingsLabel, NavPage::pkiSettingsSoPin,
                    NavPage::pkiSettingsUserPin});
    });

    // Kept items, re-read when their token moved to another slot; then the new tokens.
    std::vector<std::pair<std::shared_ptr<PkiItem>, std::optional<PkiTokenState>>> kept;
    std::set<QString> keptSerials;
    for (const Listed& entry : listed) {
        const auto found = bySerial.find(entry.serialNumber);
        if (found == bySerial.end())
            continue;
        keptSerials.insert(entry.serialNumber);
        std::optional<PkiTokenState> reread;
        // An item whose slot is unchanged is kept without reading its token. If serial A was
        // listed at slot 1 and is now at slot 2, it is read again.
        if (found->second.slotId != entry.slot)
            reread = readListedToken(found->second);
        kept.emplace_back(entry.item, std::move(reread));
    }
    std::vector<PkiTokenState> added;
    for (const PSlot& slot : tokenSlots) {
        if (keptSerials.count(slot.serialNumber))
            continue;
        PkiTokenState token = readListedToken(slot);
        if (token.isValid) {
            // Only a valid read claims the serial number. If slots 3 and 5 both report A, slot 5
            // is tried when slot 3 fails and skipped when it succeeds.
            keptSerials.insert(slot.serialNumber);
            added.push_back(std::move(token));
        }
    }

    toMainSync([&] {
        std::vector<std::shared_ptr<PkiItem>> items;
        for (auto& [item, reread] : kept) {
            if (reread)
                item->apply(*reread);
            // The same object goes back into the list, since onSelectedPkiItemChanged compares
            // pointers: a new one for the same token would reset the name being typed.
            items.push_back(item);
        }
        for (const PkiTokenState& token : added)
            items.push_back(PkiItem::make(token));
        std::shared_ptr<PkiItem> selection;
        for (const auto& item : items) {
            // The saved item survives an empty list, so a token pulled as the last one is selected
            // again when it returns.
            if (!savedSerial.isEmpty() && item->serialNumber() == savedSerial) {
                selection = item;
                break;
            }
        }
        const bool found = selection != nullptr;
        if (!selection && !items.empty())
            selection = items.front();
        publishPkiList(std::move(items), goHomeAllowed && !found, std::move(selection));
    });
}

// The order matters: onSelectedPkiItemChanged looks for the previous token in the new list and
// checks the current page, so the list, the page and the selection must be set before it runs.
void MainViewModel::publishPkiList(
    std::vector<std::shared_ptr<PkiItem>> items, bool goHome, std::shared_ptr<PkiItem> selection)
{
    assertOnMainThread();
    pkiList.set(std::move(items));
    if (goHome)
        setCurPage(NavPage::home);
    m_selectedPkiItem.set(std::move(selection));
    onSelectedPkiItemChanged(SelectionCause::listReload);
    setBusy(false);
}

void MainViewModel::updatePkiNavVisibility()
{
    assertOnMainThread();
    noteOperation(Op::updatePkiNavVisibility);
    const bool listed = !pkiList.get().empty();
    const bool hasToken = !isFidoSelected() && listed && selectedPkiItem();
    for (const auto& item : navLists.mainPkiNavItems) {
        // Initialization needs no listed token, only PKI selected and user mode off; the other
        // entries need a selected token.
        item->setVisible(item->page() == NavPage::pkiInitialization ? !isFidoSelected() && !isUserMode() : hasToken);
    }
    for (const auto& item : navLists.pkiInitializationNavItems)
        item->setVisible(item->page() == NavPage::pkiSettings || listed);
    for (const auto& item : navLists.pkiManagementNavItems)
        item->setVisible(item->page() != NavPage::changePkiSoPin || !isUserMode());
}

void MainViewModel::reloadPkiLibrary()
{
    assertOffMainThread();
    kyvPki->reloadLibrary();
}
