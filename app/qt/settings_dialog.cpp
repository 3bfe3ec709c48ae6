#include "app/qt/settings_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

#include "app/keyring/keyring.h"
#include "app/qt/qt_settings.h"
#include "app/settings_store.h"
#include "app/ui_texts.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString T(bool chinese, const char* english, const char* zh) { return QString::fromUtf8(chinese ? zh : english); }

}  // namespace

SettingsDialog::SettingsDialog(const TarvelSettings& current, bool chinese, QWidget* parent)
    : QDialog(parent), chinese_(chinese), current_(current), effective_(current) {
    setWindowTitle(T(chinese, "Tarvel settings", "Tarvel 设置"));
    host_ = new QLineEdit(Q(current.cloudHost), this);
    port_ = new QLineEdit(QString::number(current.cloudPort), this);
    account_ = new QLineEdit(Q(current.cloudAccount), this);
    // The password is never shown; an empty field keeps the one in use.
    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText(T(chinese, "(unchanged)", "(不变)"));
    linkPort_ = new QLineEdit(QString::number(current.link.linkServicePort), this);
    serial_ = new QLineEdit(Q(current.link.serialPort), this);
    serial_->setPlaceholderText(T(chinese, "(found automatically)", "(自动查找)"));
    host_->setObjectName("host");
    port_->setObjectName("port");
    account_->setObjectName("account");
    password_->setObjectName("password");
    linkPort_->setObjectName("linkPort");
    serial_->setObjectName("serialPort");

    auto* form = new QFormLayout(this);
    form->addRow(T(chinese, "Firmware service host:", "固件服务主机:"), host_);
    form->addRow(T(chinese, "Firmware service port:", "固件服务端口:"), port_);
    form->addRow(T(chinese, "Account:", "账号:"), account_);
    form->addRow(T(chinese, "Password:", "密码:"), password_);
    form->addRow(T(chinese, "Link service port:", "链接服务端口:"), linkPort_);
    form->addRow(T(chinese, "Serial port:", "串口:"), serial_);
    form->addRow(new QLabel(T(chinese, "The link settings take effect when Tarvel starts next.",
                              "链接设置在下次启动 Tarvel 时生效。"),
                            this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);
    form->addRow(buttons);
}

std::string SettingsDialog::Collect(TarvelSettings* out) const {
    TarvelSettings s = current_;
    s.cloudHost = host_->text().trimmed().toStdString();
    s.cloudAccount = account_->text().toStdString();
    s.link.serialPort = serial_->text().trimmed().toStdString();
    std::string problem = CheckHost(s.cloudHost, chinese_);
    if (problem.empty()) problem = CheckPort(port_->text().toStdString(), &s.cloudPort, chinese_);
    if (problem.empty()) problem = CheckLoginText("account", s.cloudAccount, chinese_);
    if (problem.empty() && !password_->text().isEmpty()) {
        s.cloudPassword = password_->text().toStdString();
        problem = CheckLoginText("password", s.cloudPassword, chinese_);
    }
    if (problem.empty()) {
        problem = CheckPort(linkPort_->text().toStdString(), &s.link.linkServicePort, chinese_);
        if (!problem.empty()) problem = (chinese_ ? "链接服务: " : "Link service: ") + problem;
    }
    *out = s;
    return problem;
}

void SettingsDialog::accept() {
    TarvelSettings s;
    const std::string problem = Collect(&s);
    if (!problem.empty()) {
        QMessageBox::warning(this, QString::fromUtf8(kAppName), Q(problem));
        return;
    }
    if (!SaveQtSettings(s)) {
        QMessageBox::warning(this, QString::fromUtf8(kAppName),
                             T(chinese_, "The settings file could not be written.", "无法写入设置文件。"));
        return;
    }
    std::string error;
    if (!password_->text().isEmpty() && !KeyringWritePassword(s.cloudPassword, &error)) {
        QMessageBox::warning(this, QString::fromUtf8(kAppName),
                             T(chinese_, "The password could not be kept in the system keyring (%1). It is used "
                                         "until Tarvel closes.",
                               "无法把密码保存到系统密钥环 (%1)。在关闭 Tarvel 之前仍使用此密码。")
                                 .arg(Q(error)));
    }
    effective_ = s;
    // This run's TARVEL_* variables still override what was saved.
    ApplyProcessEnvironment(&effective_, nullptr);
    QDialog::accept();
}
