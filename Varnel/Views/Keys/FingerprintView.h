#pragma once

#include "Views/ScreenKit/UiContext.h"

#include <QWidget>

class SubPageRouter;

// The fingerprint page: the screen of the fingerprint sub-page the view model has selected (PIN
// entry, list, enrolment, rename, deletion); nothing while none is.
class FingerprintView : public QWidget {
public:
    explicit FingerprintView(const UiContext& context, QWidget* parent = nullptr);

    QWidget* screen() const;

private:
    void route();

    UiContext m_context;
    SubPageRouter* m_router;
};
