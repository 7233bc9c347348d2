#pragma once

#include "Views/Window/UiContext.h"

#include "Core/CertificateInfo.h"

#include <QWidget>

#include <map>

class CheckBox;
class CircularImageButton;
class IconButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;

// One line of a certificate row: plain text, cut with an ellipsis at the width it is given.
class ElidedLine : public QWidget {
public:
    ElidedLine(QString text, int pixels, QWidget* parent = nullptr);
    const QString& text() const { return m_text; }
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

// One certificate: its check box titled "CN [issuer]", the subject, the key usages and the
// validity, with the details and export buttons at the bottom right.
class PkiCertItemView : public QWidget {
public:
    static constexpr int kHeight = 70;
    PkiCertItemView(const UiContext& context, CertificateInfoRef certificate, QWidget* parent = nullptr);
    const CertificateInfoRef& certificate() const { return m_certificate; }
    CheckBox* checkBox() const { return m_check; }
    QList<ElidedLine*> lines() const { return m_lines; }
    CircularImageButton* infoButton() const { return m_info; }
    CircularImageButton* exportButton() const { return m_export; }
    // Shows the certificate's tick as the view model holds it.
    void syncCheck();

private:
    CertificateInfoRef m_certificate;
    CheckBox* m_check;
    QList<ElidedLine*> m_lines;
    CircularImageButton* m_info;
    CircularImageButton* m_export;
};

// The selected token's certificates: Select All, Add (a PKCS #12 file), Delete, and the rows,
// or "No certificate record" once the list is read and empty.
class PkiCertListView : public QWidget {
public:
    explicit PkiCertListView(const UiContext& context, QWidget* parent = nullptr);
    CheckBox* selectAllBox() const { return m_selectAll; }
    IconButton* addButton() const { return m_add; }
    IconButton* deleteButton() const { return m_delete; }
    QLabel* emptyMessage() const { return m_empty; }
    // The rows, in list order.
    QList<PkiCertItemView*> rows() const;

private:
    void refreshRows();
    void refreshTools();
    void chooseFile();

    UiContext m_context;
    CheckBox* m_selectAll;
    IconButton* m_add;
    IconButton* m_delete;
    QScrollArea* m_scroll;
    QVBoxLayout* m_rows;
    QLabel* m_empty;
    std::map<QUuid, PkiCertItemView*> m_rowById;
};

// The subject or issuer as one line ("CN=a, O=b"), the localised key usages joined by separator
// ("-" when none), as a row and the details sheet show them.
QString nameLine(const QString& nameText);
QString keyUsageLines(const CertificateInfo& certificate, const QLocale& locale, const QString& separator);
