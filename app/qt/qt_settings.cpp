#include "app/qt/qt_settings.h"

#include <QSettings>
#include <cstdlib>

#include "app/keyring/keyring.h"
#include "app/settings_store.h"


void LoadQtSettings(TarvelSettings* s, std::vector<std::string>* warnings) {
    QSettings file(QString::fromStdString(SettingsFilePath()), QSettings::IniFormat);
    auto warn = [warnings](const std::string& problem) {
        if (warnings) warnings->push_back(SettingsFilePath() + ": " + problem);
    };
    if (file.contains(kKeyCloudHost)) {
        const std::string host = file.value(kKeyCloudHost).toString().toStdString();
        const std::string problem = CheckHost(host);
        if (problem.empty()) s->cloudHost = host;
        else warn(problem);
    }
    if (file.contains(kKeyCloudPort)) {
        const std::string problem = CheckPort(file.value(kKeyCloudPort).toString().toStdString(), &s->cloudPort);
        if (!problem.empty()) warn(problem);
    }
    if (file.contains(kKeyCloudAccount)) {
        const std::string account = file.value(kKeyCloudAccount).toString().toStdString();
        const std::string problem = CheckLoginText("account", account);
        if (problem.empty()) s->cloudAccount = account;
        else warn(problem);
    }
    if (file.contains(kKeyLinkServicePort)) {
        const std::string problem =
            CheckPort(file.value(kKeyLinkServicePort).toString().toStdString(), &s->link.linkServicePort);
        if (!problem.empty()) warn("link service: " + problem);
    }
    if (file.contains(kKeySerialPort)) s->link.serialPort = file.value(kKeySerialPort).toString().toStdString();
}

bool SaveQtSettings(const TarvelSettings& s) {
    QSettings file(QString::fromStdString(SettingsFilePath()), QSettings::IniFormat);
    file.setValue(kKeyCloudHost, QString::fromStdString(s.cloudHost));
    file.setValue(kKeyCloudPort, s.cloudPort);
    file.setValue(kKeyCloudAccount, QString::fromStdString(s.cloudAccount));
    file.setValue(kKeyLinkServicePort, s.link.linkServicePort);
    file.setValue(kKeySerialPort, QString::fromStdString(s.link.serialPort));
    file.sync();
    return file.status() == QSettings::NoError;
}

TarvelSettings LoadRunSettings(std::vector<std::string>* warnings) {
    TarvelSettings s;
    LoadQtSettings(&s, warnings);
    const char* envPassword = std::getenv("TARVEL_CLOUD_PASSWORD");
    if (!envPassword || !*envPassword) {
        std::string password, error;
        if (KeyringReadPassword(&password, &error) && CheckLoginText("password", password).empty())
            s.cloudPassword = password;
    }
    ApplyProcessEnvironment(&s, warnings);
    return s;
}
