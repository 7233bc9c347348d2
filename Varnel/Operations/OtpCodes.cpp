// The live codes of the listed OTP slots: the 30-second countdown and the rounds of codes.
#include "Communication/Ctap2.h"
#include "Operations/MainViewModel.h"
#include "Operations/ThreadRules.h"

#include <algorithm>
#include <utility>

namespace {

// The countdown changes once a second: one tick just after each second of the clock.
constexpr std::chrono::milliseconds kOtpTick{1000};

struct CodeRow {
    int slot = 0;
    bool isTotp = true;
};

// The digits of a calculate answer: 3 to 5 BCD bytes and 90 00; empty for any other answer.
QString codeOf(const Bytes& answer)
{
    if (answer.size() < 5 || answer.size() > 7 || answer[answer.size() - 2] != 0x90 || answer.back() != 0x00)
        return {};
    return QString::fromStdString(bcdDigits(Bytes(answer.begin(), answer.end() - 2)));
}

} // namespace

void MainViewModel::startOtpPasswordTimer()
{
    assertOnMainThread();
    noteOperation(ViewModelOperation::startOtpPasswordTimer);
    if (otpPasswordTimer)
        return;
    otpPasswordTimer = std::make_unique<SimpleTimer>(kOtpTick, SimpleTimer::Alignment::wallClock);
    otpPasswordTimer->setTickHandler([this](const QDateTime&, int64_t) { otpTimerTick(); });
    postOtpRound();
    otpPasswordTimer->start(true);
}

void MainViewModel::postOtpRound()
{
    assertOnMainThread();
    if (m_otpRoundQueued.exchange(true))
        return;
    post(ViewModelOperation::refreshOtpPasswords, [this] {
        // Cleared as the round starts: a request made while it runs gets a round of its own.
        m_otpRoundQueued = false;
        refreshOtpPasswords();
    });
}

void MainViewModel::stopOtpPasswordTimer()
{
    assertOnMainThread();
    noteOperation(ViewModelOperation::stopOtpPasswordTimer);
    if (!otpPasswordTimer)
        return;
    otpPasswordTimer->stop();
    otpPasswordTimer.reset();
}

void MainViewModel::otpTimerTick()
{
    assertOnMainThread();
    const QDateTime now = otpClock();
    if (!now.isValid())
        return;
    setOtpCounter(static_cast<uint64_t>(30 - now.time().second() % 30));
}

void MainViewModel::refreshOtpPasswords()
{
    assertOffMainThread();
    const QDateTime date = otpClock();
    const std::chrono::system_clock::time_point time{std::chrono::milliseconds(date.toMSecsSinceEpoch())};
    std::vector<CodeRow> rows;
    toMainSync([&] {
        for (const OtpItemRef& item : otpList())
            rows.push_back({item->slot, !item->setting || item->setting->type == OtpType::totp});
    });
    // Slot numbers belong to the key the list was read from; another key gets no frames.
    const bool listedKey = currentDevicePath.get() && currentDevicePath.get() == otpListKey.get();
    // Each calculation moves an HOTP slot's counter on: only the first round after a load.
    const bool withHotp = std::exchange(otpHotpRoundDue.get(), false);

    std::vector<std::optional<QString>> codes;
    for (const CodeRow& row : rows) {
        if (listedKey && !row.isTotp && !withHotp) {
            codes.emplace_back(); // keeps the code it has
            continue;
        }
        QString code;
        if (listedKey) {
            withSelectedKey([&] {
                const auto [answer, result]
                    = ctap2->sendOtpFrame(buildCalculateOtpFrame(static_cast<uint8_t>(row.slot), row.isTotp, time));
                if (result == kIOReturnSuccess)
                    code = codeOf(answer);
                return result;
            });
        }
        codes.emplace_back(code);
    }

    toMainAsync([this, codes = std::move(codes)] {
        const auto& list = otpList();
        const size_t count = std::min(list.size(), codes.size());
        for (size_t row = 0; row < count; ++row) {
            if (codes[row])
                list[row]->password = *codes[row];
        }
        m_otpList.modify([](std::vector<OtpItemRef>&) {});
    });
}
