/*
 * Checks that the language choice is read, changed and saved as intended, that language codes map
 * both ways, and that an old settings file is moved into place. AppSettings holds a choice in
 * memory until save() writes it, so the tests compare the object with what a separate QSettings
 * reads back. The organisation name, application name and settings path are process-wide, so each
 * test that touches stored settings first points them at a temporary folder.
 */
#include "Core/AppSettings.h"
#include "Core/Languages.h"
#include "Core/SettingsLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each test gets its own empty preferences folder.
class AppSettingsTest : public ::testing::Test {
protected:
    // The path and both names must be in place before the first QSettings is created, because its
    // default constructor uses them to find the file.
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        QCoreApplication::setOrganizationName(QStringLiteral("VarnelTests"));
        QCoreApplication::setApplicationName(QStringLiteral("app_settings_tests"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_folder.path());
        QSettings().clear();
    }

    // Reads through a new QSettings each time, so it shows what was stored and not what an
    // AppSettings object holds.
    static QVariant stored() { return QSettings().value(QStringLiteral("selectedLanguage")); }

private:
    QTemporaryDir m_folder;
};

TEST_F(AppSettingsTest, NothingStoredReadsEnUsShownAsEnAndWritesNothing)
{
    AppSettings settings;
    EXPECT_EQ(settings.identifier(), QStringLiteral("en-US"));
    EXPECT_EQ(languageShortCode(settings.identifier()), QStringLiteral("EN"));
    // Falling back to en-US must not store it; otherwise a default could not be told from a
    // choice.
    EXPECT_FALSE(stored().isValid());
}

TEST_F(AppSettingsTest, AChangeIsStoredOnlyBySave)
{
    AppSettings settings;
    QSignalSpy changed(&settings, &AppSettings::identifierChanged);
    settings.setIdentifier(languageIdentifier(QStringLiteral("JP")));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(stored().isValid());

    settings.save();
    EXPECT_EQ(stored().toString(), QStringLiteral("ja"));
    // A second object starts from the stored value, which proves that the choice outlives the
    // first one.
    EXPECT_EQ(AppSettings().identifier(), QStringLiteral("ja"));

    // Setting the current value again must not emit the signal, so the count stays at 1.
    settings.setIdentifier(QStringLiteral("ja"));
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(AppSettingsTest, AnUnknownStoredLanguageShowsAsEnUntilTheUserPicks)
{
    QSettings().setValue(QStringLiteral("selectedLanguage"), QStringLiteral("fr"));
    AppSettings settings;
    EXPECT_EQ(settings.identifier(), QStringLiteral("fr"));
    // Index 0 is "EN", so a list that shows the language by position has a valid entry even for
    // "fr".
    EXPECT_EQ(languages().indexOf(languageShortCode(settings.identifier())), 0);
    EXPECT_EQ(stored().toString(), QStringLiteral("fr"));
}

TEST(LanguagesTest, ShortCodesBothWays)
{
    EXPECT_EQ(languages(), (QStringList{"EN", "CN", "JP", "ES"}));
    const std::pair<const char*, const char*> table[] = {{"en", "EN"}, {"zh-Hans", "CN"}, {"ja", "JP"}, {"es", "ES"}};
    for (auto [identifier, code] : table) {
        EXPECT_EQ(languageShortCode(identifier), code);
        EXPECT_EQ(languageIdentifier(code), identifier);
    }
    // Matching is exact: "zh-Hant" does not become "CN", and "en-US" reaches "EN" by the fallback.
    for (const char* other : {"en-US", "fr", "", "zh-Hant", "EN"})
        EXPECT_EQ(languageShortCode(other), QStringLiteral("EN")) << other;
    // Short codes are case-sensitive, so "cn" gives "en" and not "zh-Hans".
    for (const char* other : {"FR", "", "en", "cn"})
        EXPECT_EQ(languageIdentifier(other), QStringLiteral("en")) << other;
}

// The settings live where Linux users look: $XDG_CONFIG_HOME/Varnel/Varnel.conf. A file written
// before the organisation was named ("Unknown Organization") is moved there once, never over a
// newer one.
TEST(SettingsLocationTest, SettingsLiveInTheVarnelFolderAndAnOldFileMovesOnce)
{
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    const QString oldFile = config.path() + QStringLiteral("/Unknown Organization/Varnel.conf");
    const QString newFile = config.path() + QStringLiteral("/Varnel/Varnel.conf");
    ASSERT_TRUE(QDir().mkpath(config.path() + QStringLiteral("/Unknown Organization")));
    {
        // The inner block destroys this object, which writes the file to disk before
        // placeSettings() looks for it.
        QSettings old(oldFile, QSettings::IniFormat);
        old.setValue(QStringLiteral("selectedLanguage"), QStringLiteral("ja-JP"));
    }

    placeSettings();
    // The earlier tests set other names, so this also shows that placeSettings() sets the names
    // that lead to this path.
    EXPECT_EQ(QSettings().fileName(), newFile);
    EXPECT_FALSE(QFile::exists(oldFile));
    EXPECT_EQ(QSettings().value(QStringLiteral("selectedLanguage")).toString(), QStringLiteral("ja-JP"));

    // A later old file (another copy started elsewhere) never replaces the settings in use.
    {
        QSettings old(oldFile, QSettings::IniFormat);
        old.setValue(QStringLiteral("selectedLanguage"), QStringLiteral("es-ES"));
    }
    placeSettings();
    EXPECT_EQ(QSettings().value(QStringLiteral("selectedLanguage")).toString(), QStringLiteral("ja-JP"));
    // The later old file is left where it is, neither merged nor deleted.
    EXPECT_TRUE(QFile::exists(oldFile));
}

} // namespace
