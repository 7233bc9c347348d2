#pragma once

#include <QString>

// The longest prefix of the text, in whole user-perceived characters, whose UTF-8 form has at
// most maxBytes bytes.
QString utf8Prefix(const QString& text, qsizetype maxBytes);
