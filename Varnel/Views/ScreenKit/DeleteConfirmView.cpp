/*
 * Asks for confirmation before a deletion and keeps the message true to the list's Select All
 * while it is shown. Cancel goes back a page, while Save only calls the given confirm function, so
 * the deletion itself stays with the caller. openTargetPageThen is a helper for such a function.
 */
#include "Views/ScreenKit/DeleteConfirmView.h"

#include "Views/Controls/IconButton.h"
#include "Views/ScreenKit/ScreenParts.h"
#include "Views/ScreenKit/Style.h"

#include "Operations/MainViewModel.h"

#include <QAbstractButton>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kMessagePixelSize = 22;

} // namespace

DeleteConfirmView::DeleteConfirmView(const UiContext& context, Property selectAllProperty,
    std::function<bool()> selectAll, Texts texts, int buttonRowTopInset, std::function<void()> confirm, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_selectAll(std::move(selectAll))
    , m_texts(texts)
    , m_message(makeLabel(QString(), kMessagePixelSize, this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_message);
    const ButtonRow buttons = makeButtonRow(LocaleKey::save, buttonRowTopInset, this);
    m_cancel = buttons.cancel;
    m_confirm = buttons.confirm;
    column->addWidget(buttons.widget);
    column->addStretch();

    MainViewModel& vm = m_context.vm;
    connect(m_cancel, &QAbstractButton::clicked, this, [&vm] { returnToLastPage(vm); });
    connect(m_confirm, &QAbstractButton::clicked, this, [confirm = std::move(confirm)] { confirm(); });
    // The value is not in the signal, so updateMessage reads it again through m_selectAll.
    connect(&vm, &MainViewModel::changed, this, [this, selectAllProperty](Property property) {
        if (property == selectAllProperty)
            updateMessage();
    });
    // The label was made with an empty text; this sets the first one.
    updateMessage();
}

void DeleteConfirmView::updateMessage()
{
    m_message->setText(m_context.text(m_selectAll() ? m_texts.all : m_texts.some));
}

void openTargetPageThen(MainViewModel& vm, const std::function<void()>& startDeletion)
{
    // With no target page set, the current page stays and the deletion still starts.
    if (vm.targetPage)
        vm.setCurPage(*vm.targetPage);
    startDeletion();
}
