#pragma once

#include "Views/ScreenKit/UiContext.h"

#include <QWidget>

class SubPageRouter;

// The screens the PKI page can show; none when no condition holds.
enum class PkiScreen {
    none,
    initializationMenu,
    soPin,
    unblockUserPin,
    userPin,
    settingsMenu,
    settingsLabel,
    settingsSoPin,
    settingsUserPin,
    managementMenu,
    rename,
    certList,
    certPassword,
    certDelete,
};

// The screen for the view model's main page and PKI sub-page: the first condition that holds,
// in a fixed order (the conditions exclude each other).
PkiScreen pkiScreenFor(const MainViewModel& vm);

// The page column's content on the PKI main pages: the screen pkiScreenFor picks, built afresh
// whenever the screen or the sub-page changes.
class PkiView : public QWidget {
public:
    explicit PkiView(const UiContext& context, QWidget* parent = nullptr);
    PkiScreen shownScreen() const { return m_shown; }
    QWidget* screen() const;

private:
    void route();
    QWidget* makeScreen(PkiScreen screen);

    UiContext m_context;
    SubPageRouter* m_router;
    PkiScreen m_shown = PkiScreen::none;
};
