// The busy flag, the message box and the touch prompt.
#include "Operations/MainViewModel.h"

void MainViewModel::setBusy(bool isBusy)
{
    toMainSync([this, isBusy] { busy.set(isBusy); });
}

void MainViewModel::showMessage(LocaleKey title, QString message, bool result, std::optional<LocaleKey> ok,
    std::optional<LocaleKey> cancel, std::function<void(bool)> callback, std::optional<bool> icon)
{
    assertOnMainThread();
    m_messageBoxInfo
        = MessageBoxInfo{title, std::move(message), ok.value_or(LocaleKey::ok), cancel, result, std::move(callback)};
    showMessageBox.set(true);
    showResultIcon.set(icon.value_or(true));
}

void MainViewModel::postMessage(LocaleKey title, QString message, bool result, std::optional<LocaleKey> ok,
    std::optional<LocaleKey> cancel, std::function<void(bool)> callback, std::optional<bool> icon)
{
    toMainAsync([=, this, message = std::move(message), callback = std::move(callback)] {
        showMessage(title, message, result, ok, cancel, callback, icon);
    });
}

void MainViewModel::closeMessageBox(bool confirmed)
{
    assertOnMainThread();
    if (!confirmed)
        m_messageBoxInfo.result = false;
    else if (m_messageBoxInfo.cancel)
        m_messageBoxInfo.result = true;
    showMessageBox.set(false);
    // The callback may show the next message, which replaces this one.
    const auto callback = std::exchange(m_messageBoxInfo.callback, nullptr);
    if (callback)
        callback(m_messageBoxInfo.result);
}

void MainViewModel::setWaitUserTouch(bool waiting)
{
    toMainAsync([this, waiting] { waitUserTouch.set(waiting); });
}

void MainViewModel::updateTouchPrompt(bool twoTouches)
{
    const LocaleKey text = twoTouches ? LocaleKey::touchYourLumoraTwiceWithin10Seconds : LocaleKey::touchYourLumora;
    toMainAsync([this, text] { touchPromptText.set(text); });
}
