/*
 * Puts the line edit from makeFieldEdit() into the bordered box of FieldBox. An event filter on
 * the edit passes its focus changes to setFocused(), which drives the border, and starts the
 * delayed selection of the text.
 */
#include "Views/Controls/EditBox.h"

#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/FieldEdit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

namespace {

constexpr int kSelectAllDelayMs = 100;

} // namespace

EditBox::EditBox(const QString& placeholder, const Look& look, QWidget* parent)
    : FieldBox(look, parent)
    , m_edit(makeFieldEdit(this))
{
    m_edit->setPlaceholderText(placeholder);
    m_edit->setInputMethodHints(Qt::ImhNoPredictiveText);
    contentLayout()->addWidget(m_edit);
    m_edit->installEventFilter(this);
    // QLineEdit emits this for user edits only, so a setText() from the owner is not echoed back.
    connect(m_edit, &QLineEdit::textEdited, this, &EditBox::textEdited);
}

QString EditBox::text() const
{
    return m_edit->text();
}

void EditBox::setText(const QString& text)
{
    // Setting an equal text would still move the cursor and drop the selection.
    if (m_edit->text() != text)
        m_edit->setText(text);
}

bool EditBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit && event->type() == QEvent::FocusIn) {
        setFocused(true);
        // Whatever the field holds then, and wherever the focus is by then.
        QPointer<QLineEdit> edit = m_edit;
        // A click that gives the focus also places the cursor, which would clear a selection made
        // at once.
        QTimer::singleShot(kSelectAllDelayMs, m_edit, [edit] {
            if (edit)
                edit->selectAll();
        });
    } else if (watched == m_edit && event->type() == QEvent::FocusOut) {
        setFocused(false);
    }
    return FieldBox::eventFilter(watched, event);
}
