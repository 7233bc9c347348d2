#pragma once

#include <p11-kit/pkcs11.h>

#include <QByteArrayView>
#include <QString>

#include <optional>

// "major.minor" with the minor as two digits for 1 to 99, "major.0" for 0, "Invalid version" for
// a minor of 100 or more.
QString firmwareVersionText(CK_VERSION version);

// A blank-padded character field of a token record as text: UTF-8 with spaces, tabs and NULs
// trimmed at both ends; empty when the bytes are not UTF-8. 32 bytes: the label.
QString stringFromFixedChars32(const CK_UTF8CHAR (&field)[32]);
// 16 bytes: the model and serial-number fields.
QString stringFromFixedChars16(const CK_UTF8CHAR (&field)[16]);

// The text without the spaces, tabs and NULs at its ends: what is left of a label once read back.
QString trimTokenPadding(const QString& text);

// The bytes as UTF-8, or none when they are not valid UTF-8.
std::optional<QString> decodeUtf8Strictly(QByteArrayView bytes);
