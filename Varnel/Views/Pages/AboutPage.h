#pragma once

#include <QUrl>
#include <QWidget>

#include <optional>

class MainViewModel;
class QAbstractButton;
class QLabel;

// The about page: the logo, "Varnel Console Version: <version>" in the view model's language, and
// a "User Manual" link that opens the manual on the maker's web site in the default browser.
class AboutPage : public QWidget {
public:
    explicit AboutPage(const MainViewModel& vm, QWidget* parent = nullptr);

    QLabel* titleLine() const { return m_title; }
    QLabel* heading() const { return m_heading; }
    QAbstractButton* link() const { return m_link; }
    // Shown when the manual could not be opened: says so, with the address to copy.
    QLabel* manualAddress() const { return m_manualAddress; }

    // Opens the user manual in the default browser; when that cannot be done, says so under the
    // link with the manual's address, selectable.
    void openUserManual();

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showTitle();
    void showTexts();
    void fitWrappingLabels();

    const MainViewModel& m_vm;
    QLabel* m_title;
    QLabel* m_heading;
    QAbstractButton* m_link;
    QLabel* m_manualAddress;
};

// The user manual's address on the site named by base: always https, on the host (and under the
// path) that base gives; none when base is anything else (another scheme, user names, queries,
// blanks).
std::optional<QUrl> userManualUrl(const QString& base);

// The site's base address from the preferences ("userManualBaseAddress"), with its default.
QString userManualBaseAddress();
