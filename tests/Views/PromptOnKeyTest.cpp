// The window on the simulated key over loopback UDP: the touch prompt's Cancel, and the prompt's
// close by other means (the window manager's), reach the key while the work queue waits for the
// touch.
#include "TouchWaitOnKey.h"

#include "Views/Controls/IconButton.h"
#include "Views/Sheets/PromptViews.h"

namespace {

using namespace std::chrono_literals;

enum class Dismissal { cancelButton, closed };

std::ostream& operator<<(std::ostream& out, Dismissal dismissal)
{
    return out << (dismissal == Dismissal::cancelButton ? "the Cancel button" : "closed");
}

class PromptOnKey : public TouchWaitOnKey, public ::testing::WithParamInterface<Dismissal> { };

TEST_P(PromptOnKey, TouchPromptSendsOneCancelThatEndsTheKeysWait)
{
    startWait();
    if (GetParam() == Dismissal::cancelButton)
        userClick(*childOf<UserTouchView>(prompt())->cancelButton());
    else
        prompt()->close();
    expectWaitCancelled();
    EXPECT_TRUE(spinUntil([&] { return prompt() == nullptr; }, 5s))
        << "the prompt closes when the transport lowers the flag";
}

INSTANTIATE_TEST_SUITE_P(Dismissals, PromptOnKey, ::testing::Values(Dismissal::cancelButton, Dismissal::closed),
    [](const auto& instance) { return instance.param == Dismissal::cancelButton ? "CancelButton" : "Closed"; });

} // namespace
