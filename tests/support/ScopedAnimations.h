#pragma once

#include "Views/Controls/ControlStyle.h"

// Switches the controls' animations on or off for as long as it lives, and back to what they were
// when it goes, also when a failed assertion ends the test early.
class ScopedAnimations {
public:
    explicit ScopedAnimations(bool enabled)
        : m_was(ControlStyle::animationsEnabled())
    {
        ControlStyle::setAnimationsEnabled(enabled);
    }
    ~ScopedAnimations() { ControlStyle::setAnimationsEnabled(m_was); }

    ScopedAnimations(const ScopedAnimations&) = delete;
    ScopedAnimations& operator=(const ScopedAnimations&) = delete;

private:
    const bool m_was;
};
