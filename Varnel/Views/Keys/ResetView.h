#pragma once

#include "Views/Window/UiContext.h"

#include <QWidget>

class IconButton;
class NavItemListView;
class SecretField;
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

    SecretField* keyField() const { return m_field; }
    IconButton* cancelButton() const { return m_cancel; }
    IconButton* resetButton() const { return m_reset; }

private:
    SecretField* m_field;
    IconButton* m_cancel;
    IconButton* m_reset;
};
