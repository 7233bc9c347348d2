#pragma once

#include <QWidget>

struct UiContext;

// Screens that later versions fill: an empty page that carries the screen's name.
QWidget* makeLaterScreen(const char* screenName, QWidget* parent = nullptr);

// The certificate details of the PKI side, shown as a sheet.
QWidget* makeCertificateDetailsView(const UiContext& context);
