#include "Views/Sheets/SheetDialog.h"
#include "Views/Controls/ControlStyle.h"

#include "Views/ScreenKit/Style.h"

#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

SheetDialog::SheetDialog(QWidget* window, QWidget* content)
    : QDialog(window, Qt::Dialog | Qt::FramelessWindowHint)
{
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setContent(content);
}

void SheetDialog::setContent(QWidget* content)
{
    // A content that needs more room than a message says so with its minimum size; a text that
    // wraps onto more lines than the box holds makes the box taller, never cut at its foot.
    QSize size = kSize.expandedTo(content->minimumSize());
    if (content->hasHeightForWidth())
        size.setHeight(std::max(size.height(), content->heightForWidth(size.width())));
    setFixedSize(size);
    layout()->addWidget(content);
    delete m_content;
    m_content = content;
    // On screen at once, laid out, not on a later turn of the event loop.
    content->show();
    layout()->activate();
}

void SheetDialog::reject()
{
    if (m_cancel)
        m_cancel();
    else
        QDialog::reject();
}

void SheetDialog::keyPressEvent(QKeyEvent* event)
{
    if (m_closesOnEscape && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        reject();
        return;
    }
    // QDialog would reject on Esc and press a default button on Return.
    QWidget::keyPressEvent(event);
}

void SheetDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ControlStyle::colour(ColourAsset::backgroundColor));
    paintSheetBorder(painter, *this);
}

void SheetDialog::showEvent(QShowEvent* event)
{
    if (const QWidget* window = parentWidget()) {
        const QRect over = window->frameGeometry();
        move(over.center() - QPoint(width() / 2, height() / 2));
    }
    QDialog::showEvent(event);
}

void paintSheetBorder(QPainter& painter, const QWidget& widget)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(ControlStyle::primary(), 1);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(widget.rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}
