#pragma once

#include "Views/ScreenKit/UiContext.h"

#include "Core/NavLists.h"

#include <QWidget>

class IconButton;
class NavItemListView;

// A PKI menu: the visible entries of one navigation list as icon buttons, kept in step with the
// entries' visibility; a button moves the window to its entry's page.
class PkiMenuView : public QWidget {
public:
    PkiMenuView(const UiContext& context, const NavItemList& items, const char* name, QWidget* parent = nullptr);
    NavItemListView* list() const { return m_list; }

private:
    NavItemListView* m_list;
};

// The settings menu with "Back" (Escape) below it.
class PkiSettingsView : public QWidget {
public:
    explicit PkiSettingsView(const UiContext& context, QWidget* parent = nullptr);
    PkiMenuView* menu() const { return m_menu; }
    IconButton* backButton() const { return m_back; }

private:
    PkiMenuView* m_menu;
    IconButton* m_back;
};
