/*
 * Builds a line edit that leaves the background and focus border to the box around it; the given
 * parent owns it.
 */
#include "Views/Controls/FieldEdit.h"

#include "Views/Controls/ControlStyle.h"

#include <QLineEdit>

namespace {

constexpr int kTextPixelSize = 18;
constexpr int kInset = 8;

} // namespace

QLineEdit* makeFieldEdit(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setFrame(false);
    edit->setFont(ControlStyle::font(kTextPixelSize));
    edit->setTextMargins(kInset, 0, kInset, 0);
    QPalette palette = edit->palette();
    // Lets the fill painted by the box show through.
    palette.setColor(QPalette::Base, Qt::transparent);
    // This sets the colour for every state, so the override for disabled fields has to follow it.
    palette.setColor(QPalette::Text, ControlStyle::primary());
    palette.setColor(QPalette::PlaceholderText, ControlStyle::secondary());
    // A disabled field looks it: its text in the secondary colour.
    palette.setColor(QPalette::Disabled, QPalette::Text, ControlStyle::secondary());
    edit->setPalette(palette);
    edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    return edit;
}
