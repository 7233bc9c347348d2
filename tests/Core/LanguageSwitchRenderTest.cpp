// A language switch in a small window: the texts follow the settings' language and every
// character of the Chinese and Japanese texts is drawn from a font that has it (no empty boxes).
// Each language's picture is written next to the test for a look.
#include "Core/AppSettings.h"
#include "Core/Languages.h"
#include "Core/Localizer.h"

#include <QApplication>
#include <QDir>
#include <QGlyphRun>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Shows a few texts in the language the settings name, and follows a change of it.
class TextsPanel : public QWidget {
public:
    explicit TextsPanel(AppSettings& settings)
    {
        auto* layout = new QVBoxLayout(this);
        for (LocaleKey key :
            {LocaleKey::home, LocaleKey::insertYourLumora, LocaleKey::touchYourLumoraTwiceWithin10Seconds,
                LocaleKey::wrongPinPleaseReInsertTheLumoraToRetry, LocaleKey::legalNotice}) {
            auto* label = new QLabel(this);
            layout->addWidget(label);
            m_labels.emplace_back(key, label);
        }
        m_pinLength = new QLabel(this);
        layout->addWidget(m_pinLength);
        connect(&settings, &AppSettings::identifierChanged, this, &TextsPanel::showIn);
        showIn(settings.identifier());
    }

    QList<QLabel*> labels() const
    {
        QList<QLabel*> all;
        for (const auto& [key, label] : m_labels)
            all << label;
        return all << m_pinLength;
    }

private:
    void showIn(const QString& identifier)
    {
        const QLocale locale(identifier);
        for (const auto& [key, label] : m_labels)
            label->setText(localizedString(key, locale));
        m_pinLength->setText(pinLengthErrorText(QStringLiteral("4"), QStringLiteral("63"), locale));
        adjustSize();
    }

    std::vector<std::pair<LocaleKey, QLabel*>> m_labels;
    QLabel* m_pinLength = nullptr;
};

// Whether every character of text maps to a real glyph of the font or of its fallbacks; glyph 0
// is the "missing" box.
bool drawnWithoutMissingGlyphs(QString text, const QFont& font)
{
    text.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) { }
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns()) {
        for (quint32 glyph : run.glyphIndexes()) {
            if (glyph == 0)
                return false;
        }
    }
    return true;
}

class LanguageSwitchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_preferences.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_preferences.path());
    }

private:
    QTemporaryDir m_preferences;
};

TEST_F(LanguageSwitchTest, EachLanguageIsShownWithItsOwnGlyphs)
{
    AppSettings settings;
    TextsPanel panel(settings);
    panel.show();
    const QString englishHome = panel.labels().front()->text();
    QDir().mkpath(QStringLiteral(VARNEL_SCREENSHOT_DIR));

    for (const QString& code : languages()) {
        settings.setIdentifier(languageIdentifier(code));
        if (code != QStringLiteral("EN")) {
            EXPECT_NE(panel.labels().front()->text(), englishHome) << code.toStdString();
        }
        for (QLabel* label : panel.labels()) {
            EXPECT_TRUE(drawnWithoutMissingGlyphs(label->text(), label->font()))
                << code.toStdString() << ": " << label->text().toStdString();
        }
        const QString picture = QStringLiteral(VARNEL_SCREENSHOT_DIR "/language-switch-%1.png").arg(code);
        EXPECT_TRUE(panel.grab().save(picture)) << picture.toStdString();
    }
}

TEST(GlyphCheckTest, ACharacterNoFontHasIsMissing)
{
    EXPECT_FALSE(drawnWithoutMissingGlyphs(QString(QChar(0xE000)), QApplication::font()));
}

} // namespace
