#pragma once

// The texts under a widget that its widgets cut: a label's line wider than the label's room, a
// wrapping label whose lines need more height than it has (or hold a word wider than its room), a
// button's title ending in an ellipsis or wider than its room, and a self-eliding line, box or
// selector shown with an ellipsis. Only what is shown counts. A line that holds one of userTexts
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
    const auto elided = [&](const QWidget& widget, const QString& text, const QString& shown) {
        if (!widget.isVisibleTo(&root) || shown == text || holdsUserText(text))
            return;
        report(
            widget, shown, widget.fontMetrics().horizontalAdvance(text), widget.fontMetrics().horizontalAdvance(shown));
    };
    // These two carry no meta-object of their own.
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        if (const auto* line = dynamic_cast<const ElidedLabel*>(widget))
            elided(*line, line->text(), line->shownText());
        else if (const auto* box = dynamic_cast<const CheckBox*>(widget))
            elided(*box, box->text(), box->shownText());
    }
    for (const RoundedComboBox* selector : root.findChildren<RoundedComboBox*>()) {
        if (!selector->text().isEmpty())
            elided(*selector, selector->text(), selector->shownText());
    }
    return cut;
}

// The same, one line each, for a test's message.
inline std::string textsCutIn(const QWidget& root, const QStringList& userTexts = {})
{
    return textsThatDoNotFit(root, userTexts).join(QLatin1Char('\n')).toStdString();
}
