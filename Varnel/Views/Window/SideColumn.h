#pragma once

#include "Views/ScreenKit/UiContext.h"

#include <QWidget>

// The side column: the device list on the FIDO side, the token list on the PKI side, nothing on
// the about page.
class SideColumn : public QWidget {
public:
    static constexpr int kWidth = 240;

    SideColumn(const UiContext& context, int height, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }

private:
    void follow();

    UiContext m_context;
    QWidget* m_content = nullptr;
    int m_shown = 0; // 0 nothing, 1 devices, 2 tokens
};
