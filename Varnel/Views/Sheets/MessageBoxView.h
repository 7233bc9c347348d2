#pragma once

#include "Views/ScreenKit/UiContext.h"

#include "Operations/MessageBoxInfo.h"

#include <QWidget>

class IconButton;

// The message box: a result picture ("Success" or "Fail") over the message, or the title over a
// rule and the message; OK, and Cancel when the request has one. It keeps its own copy of the
// request, so its answer and callback stay its own whatever message arrives meanwhile.
class MessageBoxView : public QWidget {
public:
    MessageBoxView(const UiContext& context, MessageBoxInfo info, bool resultIcon, QWidget* parent = nullptr);

    IconButton* okButton() const { return m_ok; }
    IconButton* cancelButton() const { return m_cancel; }
    // The result picture shown, or empty for the titled face.
    const QString& pictureName() const { return m_picture; }

    // What Cancel does, or OK in a box without Cancel: the answer of a box closed otherwise.
    void cancel();

private:
    void answer(bool confirmed);

    UiContext m_context;
    MessageBoxInfo m_info;
    QString m_picture;
    IconButton* m_ok = nullptr;
    IconButton* m_cancel = nullptr;
};
