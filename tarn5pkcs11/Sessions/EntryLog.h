#pragma once

// The enter and exit lines of one exported function in the debug log, built from its name: each
// exit writes one line (the text and the return value) and hands the return value back.
#include "Store/ModuleLog.h"

#include <p11-kit/pkcs11.h>

#include <string>

// How a function words its refusals: "Exit: ERROR - reason " or "Exit - ERROR: reason ", and its
// success: "Exit: OK - " or "Exit - OK: ".
enum class ExitStyle { Colon, Dash };

class EntryLog {
public:
    // A function's log without an enter line (a function that writes none, or a helper that exits
    // for it).
    EntryLog(const char* function, ExitStyle style)
        : m_function(function)
        , m_style(style)
    {
    }

    // Writes the enter line, "<function>() Enter".
    static EntryLog Enter(const char* function, ExitStyle style);

    // The checks every entry point shares.
    CK_RV NotInitialized() const { return Error("Cryptoki not Initialized", CKR_CRYPTOKI_NOT_INITIALIZED); }
    CK_RV SessionInvalid() const { return Error("Session Handle Invalid", CKR_SESSION_HANDLE_INVALID); }
    CK_RV SlotInvalid() const { return Error("Slot ID invalid", CKR_SLOT_ID_INVALID); }
    CK_RV ArgumentsBad() const { return Error("Arguments Bad", CKR_ARGUMENTS_BAD); }
    // The card gave no card object: "Exit: ERROR - Device Error ", whatever the function's style.
    CK_RV DeviceError() const { return Error(ExitStyle::Colon, "Device Error", CKR_DEVICE_ERROR); }

    // "<function>() Exit: ERROR - <reason> " (or the dash form), in the function's style or another.
    CK_RV Error(const char* reason, CK_RV code) const { return Error(m_style, reason, code); }
    CK_RV Error(ExitStyle style, const char* reason, CK_RV code) const;

    // "<function>() Exit: OK - " (or "Exit - OK: "), with an optional note and its blank after it.
    CK_RV Ok(CK_RV code = CKR_OK) const;
    CK_RV Ok(const char* note, CK_RV code) const;

    // "<function>()<text>": an exit worded unlike the forms above, written as it stands.
    CK_RV Text(const std::string& text, CK_RV code) const;

    const char* Function() const { return m_function; }
    // The exported function whose enter line came last: the call that the lines of the code it
    // shares with other calls belong to.
    static const char* Running();

private:
    CK_RV Write(const std::string& text, CK_RV code) const;

    const char* m_function;
    ExitStyle m_style;
};
