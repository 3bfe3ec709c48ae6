#include "app/qt/qt_settings.h"

#include <QSettings>
#include <cstdlib>
#include <map>

#include "app/keyring/keyring.h"

namespace {

// A setting that SaveQtSettings writes is read back only if its key is listed here as well.
const char* const kFileKeys[] = {kKeyCloudHost, kKeyCloudPort, kKeyCloudAccount, kKeyLinkServicePort,
                                 kKeySerialPort, kKeyAdapter};

}  // namespace

void LoadQtSettings(TarvelSettings* s, std::vector<std::string>* warnings) {
    // The toolkit reads the file (its own quoting and escapes), the checks
    // are those of every other reader.
    QSettings file(QString::fromStdString(SettingsFilePath()), QSettings::IniFormat);
    std::map<std::string, std::string> values;
    for (const char* key : kFileKeys) {
        if (!file.contains(key)) continue;
        // An unquoted value with a comma, written by hand, reads as a list.
        const QVariant v = file.value(key);
        const QString text = v.typeId() == QMetaType::QStringList ? v.toStringList().join(", ") : v.toString();
        values[key] = text.toStdString();
    }
    ApplyStoredValues(values, SettingsFilePath(), s, warnings);
}

bool SaveQtSettings(const TarvelSettings& s, const SettingFields& keep) {
    QSettings file(QString::fromStdString(SettingsFilePath()), QSettings::IniFormat);
    if (!keep.cloudHost) file.setValue(kKeyCloudHost, QString::fromStdString(s.cloudHost));
    if (!keep.cloudPort) file.setValue(kKeyCloudPort, s.cloudPort);
    if (!keep.cloudAccount) file.setValue(kKeyCloudAccount, QString::fromStdString(s.cloudAccount));
    if (!keep.linkServicePort) file.setValue(kKeyLinkServicePort, s.link.linkServicePort);
    if (!keep.serialPort) file.setValue(kKeySerialPort, QString::fromStdString(s.link.serialPort));
    if (!keep.adapter) file.setValue(kKeyAdapter, QString::fromStdString(s.link.adapter));
    // setValue changes only memory; sync writes the file now, so that the status below reflects a
    // failed write.
    file.sync();
    return file.status() == QSettings::NoError;
}

RunSettings LoadRunSettings(std::vector<std::string>* warnings) {
    const SettingsSources sources{&LoadQtSettings, &KeyringReadPassword,
                                  [](const char* name) { return std::getenv(name); }};
    return LoadRunSettings(sources, warnings, warnings);
}
