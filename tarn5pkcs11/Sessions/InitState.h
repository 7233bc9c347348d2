#pragma once

#include <p11-kit/pkcs11.h>

class Tarn5Factory;
class Tarn5LyxToken;
class Tarn5Token;
struct CTokenInfo;

// The card's state before an initialisation: CKR_OK for an initialised token (the SO must
// authenticate), a vendor code for a blank card or a readable record of another layout (no
// authentication), CKR_DEVICE_ERROR when the record cannot be read (nothing may be wiped), or
// CKR_TOKEN_NOT_RECOGNIZED.
CK_RV InitialisationState(Tarn5Token* token);

// After a successful initialisation: resets the card, marks every cache of the slot stale, drops
// the login and the cached user PIN, and selects the application. False when that selection fails.
bool AfterInitialisation(Tarn5Factory& factory, CTokenInfo& slot);

// After a failed initialisation: CKR_PIN_LOCKED or CKR_PIN_INCORRECT when the card held its wipe
// under an SO PIN (an initialisation cut short) that the one given did not open; CKR_OK when the
// failure was another.
CK_RV WipeRefusal(const Tarn5LyxToken& token);
