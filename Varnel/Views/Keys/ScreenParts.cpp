/*
 * Builds the small layout pieces that the key screens have in common and holds their way back to
 * the previous page. The labels and buttons belong to the parent passed in, while the button row
 * is returned as a loose layout that the caller must add to its own.
 */
#include "Views/Keys/ScreenParts.h"

#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/IconButton.h"
#include "Views/Window/Style.h"

#include "Operations/MainViewModel.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {

constexpr int kHintPixelSize = 12;
constexpr int kCancelTrailingInset = 16;

} // namespace

void returnToLastPage(MainViewModel& vm)
{
    vm.setCurPage(vm.lastPage.value_or(NavPage::home));
}

ConfirmButtons makeConfirmButtons(MainViewModel& vm, const QString& confirmKey, int topInset, QWidget* parent)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, topInset, 0, 0);
    row->setSpacing(ControlStyle::kDefaultSpacing);
    auto* cancel = new IconButton(IconButton::Title::key(QStringLiteral("Cancel")), IconButton::Shortcut::cancelAction,
        {}, {}, parent);
    auto* confirm = new IconButton(IconButton::Title::key(confirmKey), IconButton::Shortcut::defaultAction, {}, {}, parent);
    cancel->setObjectName(QStringLiteral("cancel"));
    confirm->setObjectName(QStringLiteral("confirm"));
    row->addStretch();
    row->addWidget(cancel);
    // Cancel's inset and the row's own gap: the spacer item sits between two gaps.
    row->addSpacing(kCancelTrailingInset - ControlStyle::kDefaultSpacing);
    // With a spacing of s, the distance from Cancel to this button is s + (16 - s) + s, that is 16
    // + s.
    row->addWidget(confirm);
    // Cancel is also the context object, so the connection ends with the button. The view model is
    // held by reference and must outlive it.
    QObject::connect(cancel, &IconButton::clicked, cancel, [&vm] { returnToLastPage(vm); });
    return {row, cancel, confirm};
}

QLabel* addHintRow(QBoxLayout& column, const QString& text, QWidget* parent)
{
    QLabel* hint = makeLabel(text, kHintPixelSize, parent);
    hint->setObjectName(QStringLiteral("hint"));
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(hint);
    column.addLayout(row);
    return hint;
}

QLabel* addTitle(QBoxLayout& column, const QString& text, int pixels, int leading, int bottom, QWidget* parent)
{
    QLabel* title = makeLabel(text, pixels, parent);
    title->setContentsMargins(leading, 0, 0, bottom);
    column.addWidget(title);
    return title;
}
