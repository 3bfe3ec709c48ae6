// Edits the settings: the cloud service's host, port, account and password,
// and the link service port and serial port. Invalid values get a message
// and nothing is saved.
#pragma once

#include <QDialog>

#include "app/settings.h"

class QLineEdit;

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(const TarvelSettings& current, bool chinese, QWidget* parent = nullptr);

    // The settings to run with after a successful save (saved values with
    // this run's environment overrides applied again).
    const TarvelSettings& Effective() const { return effective_; }

    void accept() override;

private:
    // "" when every field is valid and *out holds them, else the problem.
    std::string Collect(TarvelSettings* out) const;

    bool chinese_;
    TarvelSettings current_;
    TarvelSettings effective_;
    QLineEdit* host_;
    QLineEdit* port_;
    QLineEdit* account_;
    QLineEdit* password_;
    QLineEdit* linkPort_;
    QLineEdit* serial_;
};
