#pragma once

#include <QWidget>

class AppSettings;
class PlainComboBox;

// The title bar's language choice: the language icon and a small combo box of the short codes
// (EN, CN, JP, ES). It opens on the code of the stored language (EN for any other) and stores
// the language of a picked code in the settings and the preferences; the settings' change then
// rebuilds the window in that language. Picking the code already shown writes nothing.
class LanguageSelector : public QWidget {
public:
    explicit LanguageSelector(AppSettings& settings, QWidget* parent = nullptr);

    PlainComboBox* comboBox() const { return m_combo; }

private:
    PlainComboBox* m_combo;
};
