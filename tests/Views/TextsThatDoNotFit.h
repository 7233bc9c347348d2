#pragma once

// The texts under a widget that its widgets cut: a label's line wider than the label's room, a
// wrapping label whose lines need more height than it has (or hold a word wider than its room), a
// button's title ending in an ellipsis or wider than its room, a self-eliding line, box or
// selector shown with an ellipsis, and any of these running past an ancestor's right edge, which
// cuts it off. Only what is shown counts. A line that holds one of userTexts
// (a name the user chose, a relying party's id) may end in an ellipsis where it is cut.
#include "Views/Controls/CheckBox.h"
#include "Views/Controls/ElidedLabel.h"
#include "Views/Controls/IconButton.h"
#include "Views/Controls/RoundedComboBox.h"

#include <QLabel>
#include <QTextDocument>

#include <climits>

inline QStringList textsThatDoNotFit(const QWidget& root, const QStringList& userTexts = {})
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
    // How far from its left edge a widget is seen: its ancestors up to the root cut off what lies
    // beyond their right edges.
    const auto seenWidth = [&](const QWidget& widget) {
        const int left = widget.mapTo(&root, QPoint(0, 0)).x();
        int right = left + widget.width();
        for (const QWidget* ancestor = widget.parentWidget(); ancestor && ancestor != &root;
             ancestor = ancestor->parentWidget())
            right = std::min(right, ancestor->mapTo(&root, QPoint(ancestor->width(), 0)).x());
        right = std::min(right, root.width());
        return right - left;
    };
    // A text drawn from x to x + width in its widget runs past what is seen of it.
    const auto clipped = [&](const QWidget& widget, const QString& text, int x, int width) {
        const int seen = seenWidth(widget);
        if (width > 0 && x + width > seen)
            report(widget, text, x + width, seen);
        return width > 0 && x + width > seen;
    };
    const auto holdsUserText = [&](const QString& text) {
        return std::any_of(
            userTexts.begin(), userTexts.end(), [&](const QString& user) { return text.contains(user); });
    };
    for (const QLabel* label : root.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&root) || label->text().isEmpty())
            continue;
        QString text = label->text();
        if (Qt::mightBeRichText(text)) {
            QTextDocument document;
            document.setHtml(text);
            text = document.toPlainText();
        }
        const QRect contents = label->contentsRect().adjusted(std::max(label->margin(), 0),
            std::max(label->margin(), 0), -std::max(label->margin(), 0), -std::max(label->margin(), 0));
        if (label->wordWrap()) {
            const QRect needed = label->fontMetrics().boundingRect(
                QRect(0, 0, contents.width(), INT_MAX / 2), int(label->alignment()) | Qt::TextWordWrap, text);
            // A word wider than the room runs past it; lines the label has no height for are cut.
            if (needed.width() > contents.width())
                report(*label, text, needed.width(), contents.width());
            else if (label->heightForWidth(label->width()) > label->height())
                report(*label, text, label->heightForWidth(label->width()), label->height());
            continue;
        }
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            const int needed = label->fontMetrics().horizontalAdvance(line);
            if (needed > contents.width())
                report(*label, line, needed, contents.width());
            else if (label->alignment() & Qt::AlignHCenter)
                clipped(*label, line, contents.center().x() - needed / 2, needed);
            else if (label->alignment() & Qt::AlignRight)
                clipped(*label, line, contents.right() + 1 - needed, needed);
            else
                clipped(*label, line, contents.left(), needed);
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
        else
            clipped(*button, shown, button->titleX(), needed);
    }
    // A self-eliding text drawn from x: cut if an ancestor hides part of it, or if it is a fixed
    // text shown with an ellipsis.
    const auto elided = [&](const QWidget& widget, const QString& text, const QString& shown, int x) {
        if (!widget.isVisibleTo(&root) || clipped(widget, shown, x, widget.fontMetrics().horizontalAdvance(shown))
            || shown == text || holdsUserText(text))
            return;
        report(
            widget, shown, widget.fontMetrics().horizontalAdvance(text), widget.fontMetrics().horizontalAdvance(shown));
    };
    // These two carry no meta-object of their own.
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        if (const auto* line = dynamic_cast<const ElidedLabel*>(widget))
            elided(*line, line->text(), line->shownText(), 0);
        else if (const auto* box = dynamic_cast<const CheckBox*>(widget))
            elided(*box, box->text(), box->shownText(), box->textX());
    }
    for (const RoundedComboBox* selector : root.findChildren<RoundedComboBox*>()) {
        if (!selector->text().isEmpty())
            elided(*selector, selector->text(), selector->shownText(), selector->textArea().left());
    }
    return cut;
}

// The same, one line each, for a test's message.
inline std::string textsCutIn(const QWidget& root, const QStringList& userTexts = {})
{
    return textsThatDoNotFit(root, userTexts).join(QLatin1Char('\n')).toStdString();
}
