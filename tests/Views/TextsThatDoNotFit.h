#pragma once

// The texts under a widget that its widgets cut: a label's line wider than the label's room, a
// button's title ending in an ellipsis or wider than its room. Only what is shown counts; texts
// that wrap, and lines a user typed or named (elided by design), are not looked at.
#include "Views/Controls/IconButton.h"

#include <QLabel>
#include <QTextDocument>

inline QStringList textsThatDoNotFit(const QWidget& root)
{
    QStringList cut;
    const auto report = [&](const QWidget& widget, const QString& text, int needed, int room) {
        cut << QStringLiteral("%1 \"%2\": %3 px in %4")
                   .arg(widget.objectName().isEmpty() ? QString::fromLatin1(widget.metaObject()->className())
                                                      : widget.objectName(),
                       text)
                   .arg(needed)
                   .arg(room);
    };
    for (const QLabel* label : root.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&root) || label->wordWrap() || label->text().isEmpty())
            continue;
        QString text = label->text();
        if (Qt::mightBeRichText(text)) {
            QTextDocument document;
            document.setHtml(text);
            text = document.toPlainText();
        }
        const int room = label->contentsRect().width() - 2 * std::max(label->margin(), 0);
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            const int needed = label->fontMetrics().horizontalAdvance(line);
            if (needed > room)
                report(*label, line, needed, room);
        }
    }
    for (const IconButton* button : root.findChildren<IconButton*>()) {
        if (!button->isVisibleTo(&root))
            continue;
        // The title is centred: too wide a title starts left of the face and ends right of it.
        const QString shown = button->shownText();
        const int needed = button->fontMetrics().horizontalAdvance(shown);
        if (button->titleX() < 0 || button->titleX() + needed > button->width())
            report(*button, shown, needed, button->width() - std::max(button->titleX(), 0));
    }
    return cut;
}
