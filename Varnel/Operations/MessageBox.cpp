// The busy flag, the message box and the touch prompt.
#include "Operations/MainViewModel.h"

// Carries results and prompts from operations to the properties that the window shows. Messages
// may be posted from another thread; they are queued to the main thread, where showMessage puts
// each into the single m_messageBoxInfo under a new serial. The answer comes back through
// answerMessageBox, which compares serials and then runs the request's callback.
void MainViewModel::setBusy(bool isBusy)
{
    toMainSync([this, isBusy] { busy.set(isBusy); });
}

void MainViewModel::showMessage(LocaleKey title, QString message, bool result, std::optional<LocaleKey> ok,
    std::optional<LocaleKey> cancel, std::function<void(bool)> callback, std::optional<bool> icon)
{
    assertOnMainThread();
    m_messageBoxInfo = MessageBoxInfo{
        title, std::move(message), ok.value_or(LocaleKey::ok), cancel, result, std::move(callback), ++m_messageSerial};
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
    answerMessageBox(m_messageBoxInfo, confirmed);
}

// Takes the request by value, so a later message cannot change the one being answered. If message
// 5 arrives while box 4 is up, answering 4 leaves 5 stored and shows it.
void MainViewModel::answerMessageBox(MessageBoxInfo shown, bool confirmed)
{
    assertOnMainThread();
    if (!confirmed)
        shown.result = false;
    else if (shown.cancel)
        shown.result = true;
    if (m_messageBoxInfo.serial == shown.serial) {
        m_messageBoxInfo.result = shown.result;
        m_messageBoxInfo.callback = nullptr;
        showMessageBox.set(false);
    } else {
        showMessageBox.set(true); // the later message is shown next
    }
    // The shared state is settled by now, so the callback can show a message of its own.
    if (shown.callback)
        shown.callback(shown.result);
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
