#pragma once

#include <QString>

#include <cstddef>

// Cuts the text to the longest run of whole user-perceived characters whose UTF-8 form fits in
// limit bytes. True when it cut.
bool cutToUtf8Bytes(QString& text, size_t limit);

class SecretBytes;

// The number of characters (code points) in a UTF-8 secret, read without copying it.
size_t characterCount(const SecretBytes& text);
// Cuts a UTF-8 secret in place to its first limit characters; true when it cut.
bool cutToCharacters(SecretBytes& text, size_t limit);
