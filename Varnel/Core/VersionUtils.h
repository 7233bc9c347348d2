#pragma once

#include <QString>

// Dotted firmware version texts such as "1.04.00.3". Pure functions, callable from any thread.
namespace VersionUtils {

// -1, 0 or 1 as first is older than, equal to or newer than second. Components compare as
// numbers; a missing, empty-skipped or non-numeric component counts as 0.
int compare(const QString& first, const QString& second);

// The first dotted version number in text (digits, then at least one "." and digits), or "".
QString extractVersion(const QString& text);

} // namespace VersionUtils
