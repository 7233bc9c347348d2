/*
 * Builds a flat push button whose click and, when asked for, window-wide keys run the same action.
 * The click and each key hold their own copy of it, and their connections and shortcuts end with
 * the button.
 */
#include "Views/Window/CommandButton.h"

#include "Views/Window/Style.h"

#include <QPushButton>
#include <QShortcut>

QAbstractButton* makeCommandButton(const QString& title, std::optional<ButtonShortcut> shortcut, int minWidth,
    std::function<void()> action, QWidget* parent, const QString& iconKind)
{
    (void)iconKind;
    auto* button = new QPushButton(title, parent);
    button->setAutoDefault(false);
    button->setFlat(true);
    button->setFont(pixelFont(20));
    button->setMinimumWidth(minWidth);
    QObject::connect(button, &QPushButton::clicked, button, [action] { action(); });
    if (shortcut) {
        // Return and the keypad's Enter are different keys to Qt, so the default action needs a
        // shortcut for each.
        const QList<QKeySequence> keys = *shortcut == ButtonShortcut::defaultAction
            ? QList<QKeySequence>{Qt::Key_Return, Qt::Key_Enter}
            : QList<QKeySequence>{Qt::Key_Escape};
        for (const QKeySequence& key : keys) {
            auto* sc = new QShortcut(key, button);
            sc->setContext(Qt::WindowShortcut);
            QObject::connect(sc, &QShortcut::activated, button, [button, action] {
                // The key runs the action without passing through the button, so the button's
                // state is checked here.
                if (button->isEnabled() && button->isVisible())
                    action();
            });
        }
    }
    return button;
}
