// Every translation file translates every text and keeps its arguments; a missing or broken
// translation fails here.
#include "Core/LocaleKey.h"
#include "Core/Localizer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>

namespace {

struct TranslationFile {
    QString language; // the file's language attribute
    // Keyed by the English text alone, without its context: if a text occurs twice in a file, the
    // later finished translation replaces the earlier one.
    std::map<QString, QString> translations; // English text -> finished translation
};

// A file that cannot be opened gives an empty result without failing here; its empty language then
// breaks the comparison in TheThreeLanguagesAreThere.
TranslationFile readTranslationFile(const QString& path)
{
    TranslationFile file;
    QFile device(path);
    if (!device.open(QIODevice::ReadOnly))
        return file;
    QXmlStreamReader xml(&device);
    // Kept across loop turns, because a message's source element comes before its translation
    // element and the two are read in separate turns.
    QString source;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"TS") {
            file.language = xml.attributes().value("language").toString();
        } else if (xml.name() == u"source") {
            source = xml.readElementText();
        } else if (xml.name() == u"translation") {
            // Any type attribute counts as not finished, whatever its value, so such an entry is
            // later reported as a missing translation.
            const bool unfinished = !xml.attributes().value("type").isEmpty();
            const QString translation = xml.readElementText();
            if (!unfinished && !translation.isEmpty())
                file.translations[source] = translation;
        }
    }
    // The loop also ends on malformed XML, so the error has to be checked afterwards. What was
    // read up to that point is still returned.
    EXPECT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
    return file;
}

QStringList translationFilePaths()
{
    const QDir folder(QStringLiteral(VARNEL_TRANSLATIONS_DIR));
    QStringList paths;
    for (const QString& name : folder.entryList({QStringLiteral("varnel_*.ts")}, QDir::Files))
        paths << folder.filePath(name);
    return paths;
}

QStringList placeholders(const QString& text)
{
    static const QRegularExpression placeholder(QStringLiteral("%[1-9]\\$@"));
    QStringList found;
    for (const QRegularExpressionMatch& match : placeholder.globalMatch(text))
        found << match.captured();
    // Sorting lets a translation reorder its arguments: "%2$@ %1$@" matches "%1$@ %2$@". Repeats
    // are kept, so dropping one of two equal placeholders is still a mismatch.
    found.sort();
    return found;
}

// Texts that a language may rightly write as English does: names, protocol terms and a few
// words ("General" in Spanish, "SO PIN" and "OK" in Japanese).
bool mayStayEnglish(const QString& english)
{
    static const QSet<QString> terms{"AAGUID", "FIDO", "PKI", "PIN", "SO PIN", "OK", "General"};
    return terms.contains(english);
}

TEST(TranslationFilesTest, TheThreeLanguagesAreThere)
{
    QStringList languages;
    for (const QString& path : translationFilePaths())
        languages << readTranslationFile(path).language;
    // Sorted so that the result does not depend on the order in which the folder lists its files.
    languages.sort();
    EXPECT_EQ(languages, (QStringList{"es", "ja", "zh_Hans"}));
}

TEST(TranslationFilesTest, EveryFileTranslatesEveryTextAndKeepsItsArguments)
{
    for (const QString& path : translationFilePaths()) {
        const TranslationFile file = readTranslationFile(path);
        for (LocaleKey key : allLocaleKeys()) {
            const QString english = rawValue(key);
            if (english.isEmpty())
                continue;
            const auto found = file.translations.find(english);
            // Reports the gap and goes on, so that one run names every missing text; the entry
            // must not be read past this point.
            if (found == file.translations.end()) {
                ADD_FAILURE() << path.toStdString() << " does not translate \"" << english.toStdString() << "\"";
                continue;
            }
            EXPECT_EQ(placeholders(found->second), placeholders(english))
                << path.toStdString() << ": \"" << found->second.toStdString() << "\"";
            if (!mayStayEnglish(english)) {
                EXPECT_NE(found->second, english)
                    << path.toStdString() << " leaves \"" << english.toStdString() << "\" in English";
            }
        }
    }
}

TEST(TranslationFilesTest, EachFileIsEmbeddedAndFoundForItsLanguage)
{
    for (const QString& path : translationFilePaths()) {
        const QLocale locale(readTranslationFile(path).language);
        // Goes through the program's own lookup and not the file on disk. If the lookup fell back
        // to English, both sides would be equal and the test would fail.
        EXPECT_NE(localizedString(LocaleKey::insertYourLumora, locale), rawValue(LocaleKey::insertYourLumora))
            << path.toStdString();
    }
}

} // namespace
