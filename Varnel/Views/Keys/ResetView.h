#pragma once

#include "Views/ScreenKit/UiContext.h"

#include <QPointer>
#include <QWidget>

class IconButton;
class NavItemListView;
class PasswordEditBox;
class QLabel;
class SubPageRouter;

// The factory-reset page: the menu of the resets the working key offers, or the chosen reset's
// confirm screen.
class ResetView : public QWidget {
public:
    explicit ResetView(const UiContext& context, QWidget* parent = nullptr);

    // The menu while it is shown, else none.
    NavItemListView* menu() const;
    IconButton* backButton() const;
    // The confirm screen while one is shown, else none.
    QWidget* screen() const;

private:
    void route();
    QWidget* makeMenu();

    UiContext m_context;
    SubPageRouter* m_router;
    // The menu's parts while it is shown.
    QPointer<NavItemListView> m_menu;
    QPointer<IconButton> m_back;
};

// Confirms the FIDO reset: the view model asks once more in a message box and then waits for
// the key to come back.
class LumoraResetView : public QWidget {
public:
    explicit LumoraResetView(const UiContext& context, QWidget* parent = nullptr);

    IconButton* cancelButton() const { return m_cancel; }
    IconButton* resetButton() const { return m_reset; }

private:
    IconButton* m_cancel;
    IconButton* m_reset;
};

// The OTP reset with the administrator key: 32 hexadecimal digits, typed masked.
class OtpResetView : public QWidget {
public:
    explicit OtpResetView(const UiContext& context, QWidget* parent = nullptr);

    PasswordEditBox* keyField() const { return m_field; }
    QLabel* hint() const { return m_hint; }
    IconButton* cancelButton() const { return m_cancel; }
    IconButton* resetButton() const { return m_reset; }

private:
    PasswordEditBox* m_field;
    QLabel* m_hint;
    IconButton* m_cancel;
    IconButton* m_reset;
};
