#pragma once

#include <QWidget>

#include <functional>

// Shows one child that fills it and is replaced whenever the chosen branch changes, so a screen
// starts afresh each time its branch is entered.
class SubPageRouter : public QWidget {
public:
    explicit SubPageRouter(QWidget* parent = nullptr);

    // Replaces the child when branch differs from the one shown (or force is set).
    void route(int branch, const std::function<QWidget*()>& make, bool force = false);
    QWidget* current() const { return m_current; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_branch = -1;
    QWidget* m_current = nullptr;
};
