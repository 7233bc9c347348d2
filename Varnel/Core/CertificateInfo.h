#pragma once

#include <memory>

// One certificate of the selected token as its list shows it. Shared by the list and the
// selection; the row's tick is set in place.
class CertificateInfo {
public:
    bool isCertificateSelected = false;
};

using CertificateInfoRef = std::shared_ptr<CertificateInfo>;
