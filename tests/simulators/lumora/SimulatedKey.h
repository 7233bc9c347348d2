#pragma once

#include "Authenticator.h"
#include "Faults.h"
#include "KeyState.h"
#include "Options.h"
#include "UserPresence.h"
#include "VendorChannel.h"

#include <string>

// One simulated key: its state, touch button, planned faults, authenticator and vendor channel,
// whatever front end carries it.
namespace lumora {

class SimulatedKey {
public:
    SimulatedKey(const Profile& profile, const Options& options);

    // The key gets power: connected by USB or brought into a reader's field.
    void powerUp() { m_authenticator.powerUp(); }
    // The key leaves the platform.
    void removed() { m_vendor.removed(); }

    // Applies one test control command; returns "ok" or an error text. Commands: touch MODE,
    // press, fault KIND[:ARG][@N], samples LIST (plug, unplug and replug belong to the front end).
    std::string control(const std::string& command);

    Authenticator& authenticator() { return m_authenticator; }
    VendorChannel& vendor() { return m_vendor; }
    UserPresence& presence() { return m_presence; }
    FaultPlan& faults() { return m_faults; }

private:
    KeyState m_state;
    UserPresence m_presence;
    FaultPlan m_faults;
    Authenticator m_authenticator;
    VendorChannel m_vendor;
};

} // namespace lumora
