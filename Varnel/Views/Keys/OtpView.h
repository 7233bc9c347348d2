#pragma once

#include "Views/ScreenKit/UiContext.h"

#include <QWidget>

class SubPageRouter;

// The OTP page: the screen of the OTP sub-page the view model has selected (PIN entry, slot
// list, add, rename, delete); nothing while none is selected. Each screen starts afresh when its
// sub-page is entered.
class OtpView : public QWidget {
public:
    explicit OtpView(const UiContext& context, QWidget* parent = nullptr);

    QWidget* screen() const;

private:
    void route();

    UiContext m_context;
    SubPageRouter* m_router;
};
