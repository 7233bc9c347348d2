/*
 * Shows a single text that follows a view model property, over a Cancel button. The base class
 * does the layout and the listening; the two derived prompts supply the property, a getter for its
 * text key and the cancel action. A text change is read through the getter again, so the sheet
 * stays open and its label is updated in place.
 */
#include "Views/Sheets/PromptViews.h"

#include "Views/Controls/IconButton.h"
#include "Views/ScreenKit/Style.h"

#include "Operations/MainViewModel.h"

#include <QAbstractButton>
#include <QLabel>
#include <QVBoxLayout>

PromptView::PromptView(const UiContext& context, Property textProperty, std::function<LocaleKey()> shownText,
    std::function<void()> cancelAction, bool cancelMinWidth, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_shownText(std::move(shownText))
    , m_cancelAction(std::move(cancelAction))
{
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(20);
    stack->addStretch();
    m_text = makeLabel(QString(), 20, this);
    m_text->setObjectName(QStringLiteral("promptText"));
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    stack->addWidget(m_text);
    // The button has no shortcut, and SheetManager does not set the prompts to close on Esc, so
    // that key does not cancel them.
    m_cancel = new IconButton(IconButton::Title::key(rawValue(LocaleKey::cancel)), IconButton::Shortcut::none, {},
        cancelMinWidth ? std::optional(100) : std::nullopt, this);
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { cancel(); });
    m_cancel->setObjectName(QStringLiteral("cancel"));
    stack->addWidget(m_cancel, 0, Qt::AlignHCenter);
    stack->addStretch();
    connect(&m_context.vm, &MainViewModel::changed, this, [this, textProperty](Property property) {
        if (property == textProperty)
            showText();
    });
    // The label was created empty; this gives it the current text without waiting for a change.
    showText();
}

void PromptView::showText()
{
    m_text->setText(m_context.text(m_shownText()));
}

// The lambdas bind to the view model itself, not to the context parameter, so they stay valid
// after the caller's context is gone, as long as the view model lives.
UserTouchView::UserTouchView(const UiContext& context, QWidget* parent)
    : PromptView(
        context, Property::touchPromptText, [&vm = context.vm] { return vm.touchPromptText.get(); },
        [&vm = context.vm] { vm.cancelKeyWait(); }, true, parent)
{
    setObjectName(QStringLiteral("userTouchView"));
}

// Passing false leaves Cancel without the 100 px minimum width that the touch prompt gives it.
ReinsertView::ReinsertView(const UiContext& context, QWidget* parent)
    : PromptView(
        context, Property::reinsertString, [&vm = context.vm] { return vm.reinsertString.get(); },
        [&vm = context.vm] { vm.cancelReinsert(); }, false, parent)
{
    setObjectName(QStringLiteral("reinsertView"));
}
