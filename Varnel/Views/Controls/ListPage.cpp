/*
 * Stacks a header of fixed height over a row list of fixed height. The page fills the rest of the
 * header through header() and the list through rows().
 */
#include "Views/Controls/ListPage.h"

#include "Views/Controls/CheckBox.h"
#include "Views/Controls/ControlStyle.h"
#include "Views/Controls/KeyedRowList.h"
#include "Views/Controls/Padding.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

ListPage::ListPage(const QString& selectAllLabel, int areaHeight, int rowHeight, QWidget* parent)
    : QWidget(parent)
    , m_selectAll(new CheckBox(selectAllLabel))
    , m_rows(new KeyedRowList(rowHeight))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ControlStyle::kDefaultSpacing);

    auto* header = new QWidget(this);
    header->setFixedHeight(kHeaderHeight);
    m_header = new QHBoxLayout(header);
    m_header->setContentsMargins(0, 0, 0, 0);
    m_header->setSpacing(ControlStyle::kDefaultSpacing);
    // The padded box has no parent until this layout takes it in, and the check box becomes a
    // child of that box.
    m_header->addWidget(padded(m_selectAll, QMargins(1, 0, 16, 0)), 0, Qt::AlignLeft);
    column->addWidget(header);

    m_rows->setParent(this);
    m_rows->setFixedHeight(areaHeight);
    column->addWidget(m_rows);
    // Takes the spare height, so both parts stay at the top of a taller page.
    column->addStretch();
}
