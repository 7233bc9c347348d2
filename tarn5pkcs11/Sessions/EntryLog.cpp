/*
 * Composes each log line from the function's name, a prefix in its style and the reason or note.
 * The exits all end in Write, which logs the line and returns the code unchanged, so an entry
 * point can log and return in one statement.
 */
#include "Sessions/EntryLog.h"

#include <string>

namespace {

const char* ErrorPrefix(ExitStyle style)
{
    return style == ExitStyle::Colon ? "() Exit: ERROR - " : "() Exit - ERROR: ";
}

const char* OkPrefix(ExitStyle style)
{
    return style == ExitStyle::Colon ? "() Exit: OK - " : "() Exit - OK: ";
}

} // namespace

namespace {

// Keeps the caller's pointer, not a copy, so the name must outlive the call. A nested Enter
// replaces it and nothing puts the outer name back.
const char* g_running = "";

} // namespace

EntryLog EntryLog::Enter(const char* function, ExitStyle style)
{
    g_running = function;
    debug.LOG_EnterFunc((std::string(function) + "() Enter").c_str());
    return EntryLog(function, style);
}

const char* EntryLog::Running()
{
    return g_running;
}

CK_RV EntryLog::Error(ExitStyle style, const char* reason, CK_RV code) const
{
    return Write(std::string(m_function) + ErrorPrefix(style) + reason + " ", code);
}

CK_RV EntryLog::Ok(CK_RV code) const
{
    return Write(std::string(m_function) + OkPrefix(m_style), code);
}

CK_RV EntryLog::Ok(const char* note, CK_RV code) const
{
    return Write(std::string(m_function) + OkPrefix(m_style) + note + " ", code);
}

CK_RV EntryLog::Text(const std::string& text, CK_RV code) const
{
    return Write(std::string(m_function) + "()" + text, code);
}

CK_RV EntryLog::Write(const std::string& text, CK_RV code) const
{
    debug.LOG_ExitFunc(text.c_str(), code);
    return code;
}
