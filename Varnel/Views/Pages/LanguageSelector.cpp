/*
 * Offers the language codes in a combo box and writes a picked one to the settings, which are then
 * saved. The box gets its starting index before the signal is connected, so opening the selector
 * stores nothing. The handler keeps a reference to the settings, so they must outlive the
 * selector.
 */
#include "Views/Pages/LanguageSelector.h"

#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/IconImage.h"
#include "Views/Controls/PlainComboBox.h"

#include "Core/AppSettings.h"
#include "Core/Languages.h"

#include <QHBoxLayout>

namespace {

constexpr int kIconSize = 24;
constexpr QSize kComboFrame(40, 30);

// The position of the stored language's code, the first when it is not offered.
int storedLanguageIndex(const AppSettings& settings)
{
    // indexOf gives -1 for a code that is not in the list, and max turns that into 0.
    return std::max(static_cast<int>(languages().indexOf(languageShortCode(settings.identifier()))), 0);
}

} // namespace

LanguageSelector::LanguageSelector(AppSettings& settings, QWidget* parent)
    : QWidget(parent)
    , m_combo(new PlainComboBox(languages(), QString(), storedLanguageIndex(settings), this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new IconImage(QStringLiteral("Language"), kIconSize, kIconSize, ControlStyle::primary(), this), 0,
        Qt::AlignVCenter);
    m_combo->setFixedSize(kComboFrame);
    layout->addWidget(m_combo, 0, Qt::AlignVCenter);

    connect(m_combo, &PlainComboBox::selectedIndexChanged, this, [&settings](int index) {
        if (index < 0 || index >= languages().size())
            return; // not one of the codes: nothing to store
        settings.setIdentifier(languageIdentifier(languages()[index]));
        settings.save();
    });
}
