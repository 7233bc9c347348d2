#pragma once

#include "Core/LocaleKey.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// One message-box request.
struct MessageBoxInfo {
    LocaleKey title = LocaleKey::empty;
    // The English text of a LocaleKey, looked up in the current locale when shown, or a text the
    // operation already composed (a text without a key shows as it is).
    QString message;
    LocaleKey ok = LocaleKey::ok;
    std::optional<LocaleKey> cancel; // none: the box has no cancel button
    bool result = false;
    std::function<void(bool)> callback;
    // Which request this is: each shown message takes the next number, so a box on screen can
    // tell whether a later message has arrived while it was up.
    uint64_t serial = 0;
};
