#pragma once

#include "Views/ScreenKit/UiContext.h"

#include "Core/CertificateInfo.h"

#include <QWidget>

class CheckBox;
class CircularImageButton;
class ElidedLabel;
class IconButton;
class ListPage;

// One certificate: its check box titled "CN [issuer]", the subject, the key usages and the
// validity, with the details and export buttons at the bottom right.
class PkiCertItemView : public QWidget {
public:
    static constexpr int kHeight = 70;
    PkiCertItemView(const UiContext& context, CertificateInfoRef certificate, QWidget* parent = nullptr);
    const CertificateInfoRef& certificate() const { return m_certificate; }
    CheckBox* checkBox() const { return m_check; }
    QList<ElidedLabel*> lines() const { return m_lines; }
    CircularImageButton* infoButton() const { return m_info; }
    CircularImageButton* exportButton() const { return m_export; }
    // Shows the certificate's tick as the view model holds it.
    void syncCheck();

private:
    CertificateInfoRef m_certificate;
    CheckBox* m_check;
    QList<ElidedLabel*> m_lines;
    CircularImageButton* m_info;
    CircularImageButton* m_export;
};

// The selected token's certificates: Select All, Add (a PKCS #12 file), Delete, and the rows,
// or "No certificate record" once the list is read and empty.
class PkiCertListView : public QWidget {
public:
    explicit PkiCertListView(const UiContext& context, QWidget* parent = nullptr);
    CheckBox* selectAllBox() const;
    IconButton* addButton() const { return m_add; }
    IconButton* deleteButton() const { return m_delete; }
    ListPage* page() const { return m_page; }
    // The rows, in list order.
    QList<PkiCertItemView*> rows() const;

private:
    void refreshRows();
    void refreshTools();
    void chooseFile();

    UiContext m_context;
    ListPage* m_page;
    IconButton* m_add;
    IconButton* m_delete;
};

// The subject or issuer as one line ("CN=a, O=b"), and the localised key usages joined by
// separator ("-" when none), as a row and the details sheet show them.
QString nameLine(const QString& nameText);
QString keyUsageLines(const CertificateInfo& certificate, const QLocale& locale, const QString& separator);
