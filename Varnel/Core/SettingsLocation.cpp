/*
 * Names the application for QSettings and moves an older settings file to the place those names
 * give.
 */
#include "Core/SettingsLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cstdio>

void placeSettings()
{
    // Both names must be set before QSettings() below, which derives its file path from them.
    QCoreApplication::setOrganizationName(QStringLiteral("Varnel"));
    QCoreApplication::setApplicationName(QStringLiteral("Varnel"));
    const QFileInfo current(QSettings().fileName());
    // An existing file wins; the old one is then left alone.
    if (current.exists())
        return;
    // The same configuration folder, under the organisation Qt names when none is set.
    const QString old = QDir::cleanPath(
        current.dir().absoluteFilePath(QStringLiteral("../Unknown Organization/") + current.fileName()));
    if (!QFile::exists(old))
        return;
    // The folder must exist first, because rename does not create it.
    if (!QDir().mkpath(current.absolutePath()) || !QFile::rename(old, current.absoluteFilePath()))
        std::printf(
            "The settings in %s could not be moved to %s\n", qPrintable(old), qPrintable(current.absoluteFilePath()));
}
