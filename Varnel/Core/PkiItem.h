#pragma once

#include "Core/PkiClient.h"

#include <QObject>
#include <QString>

#include <memory>

class SerialQueue;

// What one read of a token gives; all empty and invalid when nothing could be read.
struct PkiTokenState {
    CK_SLOT_ID slot = 0;
    CK_ULONG minPinLen = 0;
    CK_ULONG maxPinLen = 0; // 0 marks a blank token
    QString lbl;
    QString serialNumber;
    QString firmware;
    QString model;
    bool isValid = false;
};

// Reads the token in a slot through the client; the empty state when there is no client, its
// library is not loaded or the slot has no readable token. The client takes the process-wide
// reader lock, so this runs on the work queue, never on the main thread.
PkiTokenState readPkiToken(PkiClient* client, CK_SLOT_ID slot);

// One PKCS #11 token as the token list shows it. Main thread; observers hear of label changes.
// Items are compared by identity.
class PkiItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString lbl READ lbl WRITE setLbl NOTIFY lblChanged)

public:
    // From a read made on the work queue (readPkiToken).
    explicit PkiItem(const PkiTokenState& token, QObject* parent = nullptr);
    // A shared item that is always deleted on the main thread, whichever thread lets go of it
    // last (a job on the work queue may hold it after the list dropped it).
    static std::shared_ptr<PkiItem> make(const PkiTokenState& token);

    CK_SLOT_ID slot() const { return m_token.slot; }
    CK_ULONG minPinLen() const { return m_token.minPinLen; }
    CK_ULONG maxPinLen() const { return m_token.maxPinLen; }
    const QString& lbl() const { return m_token.lbl; }
    const QString& serialNumber() const { return m_token.serialNumber; }
    const QString& firmware() const { return m_token.firmware; }
    const QString& model() const { return m_token.model; }
    bool isValid() const { return m_token.isValid; }

    void setLbl(const QString& lbl);

    // The label, or "Blank Token" when it is empty.
    QString displayLabel() const;

    // Takes a read of the token (main thread).
    void apply(const PkiTokenState& token);

    // Re-reads the token in slot without blocking the main thread: stores the slot at once, reads
    // on the work queue (where the reader lock may be taken) and applies the result back on the
    // main thread, then emits refreshed(); nothing is applied once the item is gone.
    void refresh(CK_SLOT_ID slot, std::shared_ptr<PkiClient> client, SerialQueue& queue);

signals:
    void lblChanged(const QString& lbl);
    void refreshed();

private:
    PkiTokenState m_token;
};
