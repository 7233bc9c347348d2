#pragma once

#include "Views/ScreenKit/UiContext.h"

#include "Operations/Property.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class SheetDialog;

// Shows the window's sheets from the view model's flags, in this order: the message box, the
// touch prompt, the re-insert prompt and the certificate details. A sheet opens while its flag is
// true and closes when the flag turns false, whoever writes it; a sheet closed by other means
// (the window manager's close) does what its Cancel does, which lowers the flag in its time. Every
// sheet takes the keyboard when it opens. Deleting the manager closes its sheets and leaves the
// flags as they are.
class SheetManager : public QObject {
public:
    SheetManager(const UiContext& context, QWidget* window);
    ~SheetManager() override;

    // The sheet on screen for this flag (showMessageBox, waitUserTouch, reinsertNeeded,
    // showCertDetails), or none.
    SheetDialog* sheet(Property flag) const;

private:
    struct Sheet {
        Property flag;
        const char* objectName; // the dialog's
        std::function<bool()> isRaised;
        std::function<QWidget*()> makeContent;
        std::function<void(QWidget* content)> cancel; // what the content's Cancel does
        QPointer<SheetDialog> dialog;
        uint64_t serial = 0; // of the message the box shows
        bool closesOnEscape = false; // a sheet that only shows something closes on Esc
    };

    void follow(Sheet& sheet);
    void open(Sheet& sheet);
    void close(Sheet& sheet);
    QWidget* makeMessageBox();
    void followResultIcon();

    UiContext m_context;
    QWidget* m_window;
    std::vector<Sheet> m_sheets;
    bool m_resultIcon = false; // the face of the message box on screen
};
