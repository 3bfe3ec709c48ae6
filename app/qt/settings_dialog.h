// Edits the settings: the cloud service's host, port, account and password,
// and the link service port and serial port. It shows the stored values; a
// field that this run's environment overrides is marked, and OK leaves its
// stored value as it is unless the user changed the field. Invalid values
// get a message and nothing is saved.
#pragma once

#include <QDialog>

#include "app/settings.h"
#include "app/settings_store.h"

class QFormLayout;
class QLineEdit;
class QScrollArea;

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(const RunSettings& run, QWidget* parent = nullptr);
    // Without overrides: the stored settings are the ones in use.
    SettingsDialog(const TarvelSettings& stored, QWidget* parent = nullptr);

    // After a successful save: the settings as stored now, those to run
    // with (the saved values, and the environment's where a field it
    // overrides was left as it was), and the fields still overridden.
    const RunSettings& Result() const { return result_; }

    void accept() override;

private:
    // One edit row, marked when the environment overrides it (note: what
    // this run uses instead).
    QLineEdit* AddField(QFormLayout* form, const char* name, const QString& label, const QString& text,
                        bool overridden, const QString& note);
    // "" when every field to save is valid and *out holds the new settings,
    // else the problem, and *failed the field it is in.
    std::string Collect(RunSettings* out, SettingFields* keep, QLineEdit** failed) const;
    // Says what is wrong with `field` and gives it the focus.
    void RefuseField(QLineEdit* field, const QString& problem);
    bool Edited(const QLineEdit* field) const;

    RunSettings run_;
    RunSettings result_;
    QLineEdit* host_;
    QLineEdit* port_;
    QLineEdit* account_;
    QLineEdit* password_;
    QLineEdit* linkPort_;
    QLineEdit* serial_;
    QLineEdit* adapter_ = nullptr;
    // The fields, which scroll on a small screen.
    QScrollArea* fields_ = nullptr;
};
