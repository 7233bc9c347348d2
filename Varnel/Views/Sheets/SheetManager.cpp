#include "Views/Sheets/SheetManager.h"

#include "Views/Pages/CertificateDetailsView.h"
#include "Views/Sheets/MessageBoxView.h"
#include "Views/Sheets/PromptViews.h"
#include "Views/Sheets/SheetDialog.h"

#include "Operations/MainViewModel.h"

SheetManager::SheetManager(const UiContext& context, QWidget* window)
    : QObject(window)
    , m_context(context)
    , m_window(window)
{
    MainViewModel& vm = m_context.vm;
    m_sheets.push_back({Property::showMessageBox, "showMessageBox", [&vm] { return vm.showMessageBox.get(); },
        [this] { return makeMessageBox(); }, [](QWidget* content) { static_cast<MessageBoxView*>(content)->cancel(); },
        {}, 0});
    m_sheets.push_back({Property::waitUserTouch, "waitUserTouch", [&vm] { return vm.waitUserTouch.get(); },
        [this] { return new UserTouchView(m_context); },
        [](QWidget* content) { static_cast<PromptView*>(content)->cancel(); }, {}, 0});
    m_sheets.push_back({Property::reinsertNeeded, "reinsertNeeded", [&vm] { return vm.reinsertNeeded.get(); },
        [this] { return new ReinsertView(m_context); },
        [](QWidget* content) { static_cast<PromptView*>(content)->cancel(); }, {}, 0});
    m_sheets.push_back({Property::showCertDetails, "showCertDetails", [&vm] { return vm.showCertDetails.get(); },
        [this] { return makeCertificateDetailsView(m_context); }, [&vm](QWidget*) { vm.showCertDetails.set(false); },
        {}, 0, true});

    connect(&vm, &MainViewModel::changed, this, [this](Property property) {
        if (property == Property::showResultIcon)
            followResultIcon();
        for (Sheet& sheet : m_sheets) {
            if (sheet.flag == property)
                follow(sheet);
        }
    });
    for (Sheet& sheet : m_sheets)
        follow(sheet);
}

SheetManager::~SheetManager()
{
    for (Sheet& sheet : m_sheets)
        close(sheet);
}

SheetDialog* SheetManager::sheet(Property flag) const
{
    for (const Sheet& sheet : m_sheets) {
        if (sheet.flag == flag)
            return sheet.dialog;
    }
    return nullptr;
}

void SheetManager::follow(Sheet& sheet)
{
    if (!sheet.isRaised()) {
        close(sheet);
        return;
    }
    // A message that arrives while a box is up waits until that box is answered (the box hides
    // itself, then the view model announces the waiting message again).
    if (sheet.dialog && !sheet.dialog->isHidden())
        return;
    close(sheet);
    open(sheet);
}

void SheetManager::open(Sheet& sheet)
{
    sheet.serial = m_context.vm.messageBoxInfo().serial;
    auto* dialog = new SheetDialog(m_window, sheet.makeContent());
    dialog->setLocale(m_context.locale);
    dialog->setObjectName(QString::fromLatin1(sheet.objectName));
    dialog->setCancel([dialog, cancel = sheet.cancel] { cancel(dialog->content()); });
    dialog->setClosesOnEscape(sheet.closesOnEscape);
    sheet.dialog = dialog;
    dialog->show();
    // A window manager need not hand a new window the keyboard (it keeps it on the window that had
    // it, above all when a sheet replaces one it just closed): the sheet asks for it, so that
    // Return and Esc reach its buttons at once.
    dialog->raise();
    dialog->activateWindow();
}

void SheetManager::close(Sheet& sheet)
{
    if (!sheet.dialog)
        return;
    SheetDialog* dialog = sheet.dialog;
    sheet.dialog = nullptr;
    dialog->disconnect(this);
    // Nor need a window manager hand the keyboard back to the window a sheet leaves: the window
    // asks for it, when the sheet had it.
    const bool hadKeyboard = dialog->isActiveWindow();
    dialog->hide();
    dialog->deleteLater();
    if (hadKeyboard)
        m_window->activateWindow();
}

QWidget* SheetManager::makeMessageBox()
{
    MainViewModel& vm = m_context.vm;
    m_resultIcon = vm.showResultIcon.get();
    return new MessageBoxView(m_context, vm.messageBoxInfo(), m_resultIcon);
}

void SheetManager::followResultIcon()
{
    // The view model raises the box before it chooses the face; the box shown takes the face, in
    // place: a sheet closed and opened again at once may be left without the keyboard.
    Sheet& box = m_sheets.front();
    if (box.dialog && box.serial == m_context.vm.messageBoxInfo().serial
        && m_resultIcon != m_context.vm.showResultIcon.get())
        box.dialog->setContent(makeMessageBox());
}
