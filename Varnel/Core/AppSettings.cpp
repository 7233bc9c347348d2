/*
 * Keeps the chosen language in memory from construction on; a change is signalled at once but
 * reaches QSettings only through save().
 */
#include "Core/AppSettings.h"

#include <QSettings>

namespace {

constexpr char kSelectedLanguage[] = "selectedLanguage";
constexpr char kDefaultIdentifier[] = "en-US";

} // namespace

AppSettings::AppSettings(QObject* parent)
    : QObject(parent)
    , m_identifier(QSettings().value(kSelectedLanguage, QString::fromLatin1(kDefaultIdentifier)).toString())
{
}

void AppSettings::setIdentifier(const QString& identifier)
{
    // Setting the same value again emits nothing, so two-way bindings settle.
    if (identifier == m_identifier)
        return;
    m_identifier = identifier;
    emit identifierChanged(m_identifier);
}

void AppSettings::save() const
{
    QSettings().setValue(kSelectedLanguage, m_identifier);
}
