#pragma once

#include "Views/ScreenKit/UiContext.h"

#include "Operations/Property.h"

#include <QWidget>

#include <functional>

class IconButton;
class QLabel;

// A prompt sheet: one text of the view model over a Cancel button.
class PromptView : public QWidget {
public:
    IconButton* cancelButton() const { return m_cancel; }
    QLabel* label() const { return m_text; }
    // What the Cancel button does.
    void cancel() const { m_cancelAction(); }

protected:
    // textProperty is the view model's property that shownText reads.
    PromptView(const UiContext& context, Property textProperty, std::function<LocaleKey()> shownText,
        std::function<void()> cancelAction, bool cancelMinWidth, QWidget* parent);

    UiContext m_context;

private:
    void showText();

    std::function<LocaleKey()> m_shownText;
    std::function<void()> m_cancelAction;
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
