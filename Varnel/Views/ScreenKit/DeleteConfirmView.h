#pragma once

#include "Views/ScreenKit/UiContext.h"

#include "Operations/Property.h"

#include <QWidget>

#include <functional>

class IconButton;
class QLabel;

// The confirmation of a deletion from a list: a 22 px text that says whether all the items or
// some go (chosen by the list's Select All, followed while shown), then Cancel (the page
// before; the ticks stay) and Save, which runs the deletion.
class DeleteConfirmView : public QWidget {
public:
    struct Texts {
        LocaleKey all; // while Select All is on
        LocaleKey some;
    };

    // selectAll reads the list's Select All, announced under selectAllProperty.
    DeleteConfirmView(const UiContext& context, Property selectAllProperty, std::function<bool()> selectAll,
        Texts texts, int buttonRowTopInset, std::function<void()> confirm, QWidget* parent = nullptr);

    QLabel* message() const { return m_message; }
    IconButton* cancelButton() const { return m_cancel; }
    IconButton* confirmButton() const { return m_confirm; }

private:
    void updateMessage();

    UiContext m_context;
    std::function<bool()> m_selectAll;
    Texts m_texts;
    QLabel* m_message;
    IconButton* m_cancel;
    IconButton* m_confirm;
};

// Save of the credential and fingerprint deletions: the list opens first, so that the rows are
// seen leaving, then the deletion is started.
void openTargetPageThen(MainViewModel& vm, const std::function<void()>& startDeletion);
