#pragma once

#include "Platform/SecretBytes.h"

#include <string_view>

// A PIN or password as the secret type holds it, from the text a test types.
inline SecretBytes text(std::string_view value)
{
    return SecretBytes::fromText(value);
}
