#pragma once

#include "Platform/SecretBytes.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

// Wipe a Qt string's own storage, then empty it. Qt shares storage between copies and detaches
// before any write through data() or fill(), so wiping that way clears a fresh copy and leaves the
// value in the storage every other copy still holds. These wipe the shared storage in place, over
// its whole allocation: every copy that shares it holds zeros afterwards. Call them only once no
// holder needs the value any more. Storage that Qt does not own (fromRawData, literals) is the
// owner's to wipe and is only let go.
void wipeText(QString& text);
void wipeBytes(QByteArray& bytes);

// The text as UTF-8, encoded straight into the secret type: no copy on the way.
SecretBytes secretFromText(QStringView text);
