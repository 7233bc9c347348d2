#pragma once

#include "Views/ScreenKit/UiContext.h"

#include <QWidget>

class NavItemListView;
class SubPageRouter;

// The application page: while no function is chosen, the working key's functions as buttons;
// then the chosen function's screen.
class ApplicationView : public QWidget {
public:
    explicit ApplicationView(const UiContext& context, QWidget* parent = nullptr);

    // The function list while it is shown, else none.
    NavItemListView* functionList() const;
    QWidget* screen() const;

private:
    void route();
    QWidget* makeFunctionList();

    UiContext m_context;
    SubPageRouter* m_router;
};

// The key-slot page: the screen of the selected key-slot sub-page (PIN entry, credential list,
// credential deletion); nothing while none is selected.
class KeySlotView : public QWidget {
public:
    explicit KeySlotView(const UiContext& context, QWidget* parent = nullptr);

    QWidget* screen() const;

private:
    void route();

    UiContext m_context;
    SubPageRouter* m_router;
};
