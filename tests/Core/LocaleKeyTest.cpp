/*
 * Guards the table of interface texts and the lookups built on it. The English text of a LocaleKey
 * is also its raw value, so the first tests check order, wording and the way back from text to
 * key. The later ones look texts up in an explicitly given locale, with English as the fallback,
 * also from several threads at once. The last ones check how numbered arguments are put into a
 * text, which lets a translation change their order.
 */
#include "Core/LocaleKey.h"
#include "Core/Localizer.h"

#include "support/Files.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// (case name, English text) in declaration order, as the texts were fixed once.
std::vector<std::pair<std::string, std::string>> fixtureTexts()
{
    std::vector<std::pair<std::string, std::string>> rows;
    std::istringstream lines(readFile(VARNEL_CORE_TEST_DATA "/LocaleKeyTexts.tsv"));
    std::string line;
    while (std::getline(lines, line)) {
        // Blank lines and lines starting with # are skipped, so a case name cannot begin with that
        // sign.
        if (line.empty() || line.front() == '#')
            continue;
        // Only the first tab separates; later ones belong to the text. A line without a tab is a
        // case with an empty text: substr(0, npos) takes the whole line as its name.
        const size_t tab = line.find('\t');
        rows.emplace_back(line.substr(0, tab), tab == std::string::npos ? std::string() : line.substr(tab + 1));
    }
    return rows;
}

TEST(LocaleKeyTest, EnglishTextsMatchTheFixtureInOrder)
{
    const auto fixture = fixtureTexts();
    // Stops here if the fixture was not read completely, rather than comparing a partial list.
    ASSERT_EQ(fixture.size(), 179u);
    std::vector<LocaleKey> listed;
    // The application's own texts are not in the fixture.
    const LocaleKey ownTexts[] = {LocaleKey::legalNotice, LocaleKey::credentialDeletionFailed,
        LocaleKey::defaultPinsNotReadFromKeyring, LocaleKey::initializationNeedsDefaultPins,
        LocaleKey::failedToExportCertificate, LocaleKey::userManualCannotBeOpened,
        LocaleKey::communicationWithTheLumoraFailed, LocaleKey::pinLengthMustBeToBytesOfUtf8};
    // Filtering keeps the declaration order. With 179 fixture rows and 8 own texts, the
    // enumeration must have 187 keys; a new key missing from both places fails the size check
    // below.
    for (LocaleKey key : allLocaleKeys()) {
        if (std::find(std::begin(ownTexts), std::end(ownTexts), key) == std::end(ownTexts))
            listed.push_back(key);
    }
    ASSERT_EQ(listed.size(), fixture.size());
    // Compares position by position, so two swapped keys fail even though each text is still
    // present. The case name in the message tells which row is off.
    for (size_t i = 0; i < listed.size(); ++i)
        EXPECT_EQ(rawValue(listed[i]).toStdString(), fixture[i].second) << fixture[i].first;
}

TEST(LocaleKeyTest, LegalNoticeSitsBetweenCopyAndCurrentPinAndHasTwoLines)
{
    EXPECT_EQ(static_cast<int>(LocaleKey::legalNotice), static_cast<int>(LocaleKey::copy) + 1);
    EXPECT_EQ(static_cast<int>(LocaleKey::currentPin), static_cast<int>(LocaleKey::legalNotice) + 1);
    EXPECT_EQ(rawValue(LocaleKey::legalNotice).split(u'\n').size(), 2);
}

TEST(LocaleKeyTest, EveryTextGivesBackItsCase)
{
    // This also requires the texts to be unique: if two keys had the same text, the way back could
    // return only one of them.
    for (LocaleKey key : allLocaleKeys())
        EXPECT_EQ(localeKeyFromRawValue(rawValue(key)), key) << rawValue(key).toStdString();
}

TEST(LocaleKeyTest, FromRawValueTakesOnlyExactTexts)
{
    // The empty text is a key of its own and must not be taken for "not found".
    EXPECT_EQ(localeKeyFromRawValue(u""), LocaleKey::empty);
    // The two spaces after "PIN." are part of the text; the list below has the variant with one
    // space, which is refused.
    EXPECT_EQ(localeKeyFromRawValue(u"Wrong PIN.  Please re-insert the Lumora to retry"),
        LocaleKey::wrongPinPleaseReInsertTheLumoraToRetry);
    for (const char16_t* text :
        {u"cancel", u"CANCEL", u"Cancel ", u" Cancel", u"Wrong PIN. Please re-insert the Lumora to retry", u"CancelX"})
        EXPECT_EQ(localeKeyFromRawValue(text), std::nullopt) << QString::fromUtf16(text).toStdString();
}

TEST(LocalizerTest, LooksUpInTheGivenLocaleWhateverTheProcessLocale)
{
    // A default-constructed QLocale is a copy of the current default, kept to be put back at the
    // end.
    const QLocale processLocale;
    // Japanese differs from the first, second and fourth locale asked for, so a lookup that used
    // the process default would give a wrong text there.
    QLocale::setDefault(QLocale(QLocale::Japanese));
    EXPECT_EQ(localizedString(LocaleKey::cancel, QLocale(QStringLiteral("en-US"))), QStringLiteral("Cancel"));
    EXPECT_EQ(localizedString(LocaleKey::cancel, QLocale(QStringLiteral("es"))), QStringLiteral("Cancelar"));
    EXPECT_EQ(localizedString(LocaleKey::cancel, QLocale(QStringLiteral("ja"))), QStringLiteral("キャンセル"));
    EXPECT_EQ(localizedString(LocaleKey::cancel, QLocale(QStringLiteral("zh-Hans"))), QStringLiteral("取消"));
    // The default locale is shared by the whole process and would affect later tests. The checks
    // above are EXPECTs, so this line is reached even when one of them fails.
    QLocale::setDefault(processLocale);
}

// The work queue builds message texts while the main thread draws: lookups from several threads,
// the first ones loading the translation at the same time.
TEST(LocalizerTest, LooksUpFromSeveralThreadsAtOnce)
{
    // Sized before any thread starts, so the references the threads hold stay valid. Each thread
    // writes only its own element, which needs no lock.
    std::vector<QString> seen(8);
    std::vector<std::thread> threads;
    for (QString& text : seen)
        threads.emplace_back(
            [&text] { text = localizedString(LocaleKey::touchYourLumora, QLocale(QStringLiteral("es"))); });
    // Joining makes the results visible to this thread; reading them earlier would be a data race.
    for (std::thread& thread : threads)
        thread.join();
    for (const QString& text : seen)
        EXPECT_EQ(text, QStringLiteral("Toque su Lumora"));
}

TEST(LocalizerTest, ALocaleWithoutTranslationsShowsEnglish)
{
    EXPECT_EQ(localizedString(LocaleKey::cancel, QLocale(QStringLiteral("fr"))), QStringLiteral("Cancel"));
    // The empty key stays empty even in a language that has translations.
    EXPECT_EQ(localizedString(LocaleKey::empty, QLocale(QStringLiteral("ja"))), QString());
}

// The test language (Esperanto, tests/Core/data/varnel_eo.ts) translates only a few texts and
// swaps the two arguments of "%1$@ to %2$@ characters".
TEST(LocalizerTest, ATextMissingFromATranslationShowsEnglish)
{
    const QLocale testLanguage(QLocale::Esperanto);
    EXPECT_EQ(localizedString(LocaleKey::cancel, testLanguage), QStringLiteral("Nuligi"));
    EXPECT_EQ(localizedString(LocaleKey::insertYourLumora, testLanguage), QStringLiteral("Insert your Lumora"));
}

TEST(LocalizerTest, ATranslationMayReorderTheArguments)
{
    const QLocale testLanguage(QLocale::Esperanto);
    // The caller passes minimum and maximum in the same order for each language; the numbers in
    // the translation's placeholders put 63 first here.
    EXPECT_EQ(toCharactersText("4", "63", testLanguage), QStringLiteral("maksimume 63, minimume 4 signoj"));
}

TEST(LocalizerTest, TwoArgumentTextsInEnglish)
{
    const QLocale english(QStringLiteral("en-US"));
    EXPECT_EQ(toCharactersText("4", "63", english), QStringLiteral("4 to 63 characters"));
    EXPECT_EQ(pinLengthErrorText("2", "16", english), QStringLiteral("PIN length must be 2 to 16 characters"));
    EXPECT_EQ(
        validFromToText("2024-01-01", "2025-01-01", english), QStringLiteral("Valid from 2024-01-01 to 2025-01-01"));
}

TEST(LocalizerTest, PositionalArguments)
{
    struct Case {
        const char* format;
        QStringList arguments;
        const char* expected;
    };
    // Only a complete placeholder such as %1$@ is replaced; a lone percent sign or an incomplete
    // form stays as it is. A placeholder may repeat, and one whose number exceeds the argument
    // count is kept. The text is filled in a single pass: an inserted "%2$@" is not replaced by
    // "b" afterwards.
    const Case cases[] = {
        {"%1$@ to %2$@", {"a", "b"}, "a to b"}, {"%2$@ then %1$@", {"a", "b"}, "b then a"}, {"%1$@%1$@", {"x"}, "xx"},
        {"%3$@ and %1$@", {"a"}, "%3$@ and a"}, // no third argument: left as it is
        {"100% %1$ %1@ %$@", {"a"}, "100% %1$ %1@ %$@"}, {"ends with %1$", {"a"}, "ends with %1$"},
        {"%1$@", {"%2$@", "b"}, "%2$@"}, // arguments are not read as formats
    };
    for (const Case& c : cases)
        EXPECT_EQ(fillPositionalArguments(QString::fromUtf8(c.format), c.arguments), QString::fromUtf8(c.expected))
            << c.format;
}

} // namespace
