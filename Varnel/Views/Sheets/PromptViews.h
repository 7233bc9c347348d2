#pragma once

#include "Views/Window/UiContext.h"

#include <QWidget>

#include <functional>

class Ctap2;
class IconButton;
class QLabel;

// Asks the key to stop waiting for the user, straight from the main thread (the work queue is
// busy with the very exchange that waits): CTAPHID CANCEL on the attached USB key's channel, and
// the cancel flag of the attached card transport. Nothing when no transport is attached.
void cancelUserWait(Ctap2& ctap2);

// A prompt sheet: one text of the view model over a Cancel button.
class PromptView : public QWidget {
public:
    IconButton* cancelButton() const { return m_cancel; }
    QLabel* label() const { return m_text; }

protected:
    // textProperty names the view model's property that shownText reads.
    PromptView(const UiContext& context, const QByteArray& textProperty, std::function<LocaleKey()> shownText,
        std::function<void()> cancel, bool cancelMinWidth, QWidget* parent);

    UiContext m_context;

private:
    void showText();

    std::function<LocaleKey()> m_shownText;
    QLabel* m_text;
    IconButton* m_cancel;
};

// "Touch your Lumora": shown while the key waits for a touch.
class UserTouchView : public PromptView {
public:
    explicit UserTouchView(const UiContext& context, QWidget* parent = nullptr);
};

// "Please re-insert the Lumora" or "Tap your Lumora twice on your reader": shown while a reset
// waits for the key to come back; Cancel abandons the reset.
class ReinsertView : public PromptView {
public:
    explicit ReinsertView(const UiContext& context, QWidget* parent = nullptr);
};
