/*
 * Reads a token's data on the work queue and shows it through an object that lives on the main
 * thread. PkiTokenState carries the values between the two: readPkiToken fills it, apply stores it
 * and signals a changed label.
 */
#include "Core/PkiItem.h"

#include "Core/LocaleKey.h"
#include "Core/PkiTexts.h"
#include "Platform/MainThread.h"
#include "Platform/SerialQueue.h"

#include <QPointer>

PkiTokenState readPkiToken(PkiClient* client, CK_SLOT_ID slot)
{
    PkiTokenState token;
    token.slot = slot;
    // The slot is already set, so even an empty state says which slot was asked.
    if (!client || !client->loaded())
        return token;
    const std::optional<CK_TOKEN_INFO> info = client->getTokenInfo(slot);
    if (!info)
        return token;
    token.lbl = stringFromFixedChars32(info->label);
    token.firmware = firmwareVersionText(info->firmwareVersion);
    token.serialNumber = stringFromFixedChars16(info->serialNumber);
    token.model = stringFromFixedChars16(info->model);
    token.minPinLen = info->ulMinPinLen;
    token.maxPinLen = info->ulMaxPinLen;
    token.isValid = true;
    return token;
}

PkiItem::PkiItem(const PkiTokenState& token, QObject* parent)
    : QObject(parent)
    , m_token(token)
{
}

std::shared_ptr<PkiItem> PkiItem::make(const PkiTokenState& token)
{
    // The custom deleter rules out make_shared. An item built directly with the constructor lacks
    // this protection.
    return std::shared_ptr<PkiItem>(new PkiItem(token), [](PkiItem* item) {
        if (MainThread::isCurrent())
            delete item;
        else
            MainThread::async([item] { delete item; });
    });
}

void PkiItem::setLbl(const QString& lbl)
{
    if (lbl == m_token.lbl)
        return;
    m_token.lbl = lbl;
    emit lblChanged(m_token.lbl);
}

QString PkiItem::displayLabel() const
{
    return m_token.lbl.isEmpty() ? rawValue(LocaleKey::blankToken) : m_token.lbl;
}

void PkiItem::apply(const PkiTokenState& token)
{
    const QString previousLbl = m_token.lbl;
    // The whole state is replaced before the signal, so a handler sees the new serial number and
    // PIN limits too.
    m_token = token;
    if (m_token.lbl != previousLbl)
        emit lblChanged(m_token.lbl);
}

void PkiItem::refresh(CK_SLOT_ID slot, std::shared_ptr<PkiClient> client, SerialQueue& queue)
{
    m_token.slot = slot;
    QPointer<PkiItem> self(this);
    // The job owns a reference to the client but only a weak pointer to the item, so a pending
    // read does not keep the item alive.
    queue.post([self, slot, client = std::move(client)] {
        PkiTokenState token = readPkiToken(client.get(), slot);
        MainThread::async([self, token = std::move(token)] {
            // Tested on the main thread, where make has items deleted, so the item cannot vanish
            // between this test and its use.
            if (!self)
                return;
            // A failed read is applied too and clears the item; refreshed() follows in either
            // case.
            self->apply(token);
            emit self->refreshed();
        });
    });
}
