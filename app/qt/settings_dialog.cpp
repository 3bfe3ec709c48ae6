/*
 * Builds the settings form from the stored values and turns the edited form back into settings.
 * Each field remembers the text it opened with, and Edited compares against that to tell whether
 * an overridden field was left alone. On OK, accept calls Collect, which checks the fields and
 * decides which of them to keep out of the file; then the file is written, then the keyring, and
 * last result_ is replaced. A failed check or file write leaves the dialog open with result_
 * unchanged.
 */
#include "app/qt/settings_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

#include "app/keyring/keyring.h"
#include "app/qt/qt_settings.h"
#include "app/ui_texts.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString T(bool chinese, const char* english, const char* zh) { return QString::fromUtf8(chinese ? zh : english); }

// The text a field showed when the dialog opened.
constexpr const char* kShownProperty = "shownText";

// overridden stays as constructed, so the form shows no override notes and Collect takes the
// fields as they are shown.
RunSettings WithoutOverrides(const TarvelSettings& stored) {
    RunSettings run;
    run.stored = stored;
    run.effective = stored;
    return run;
}

}  // namespace

SettingsDialog::SettingsDialog(const TarvelSettings& stored, bool chinese, QWidget* parent)
    : SettingsDialog(WithoutOverrides(stored), chinese, parent) {}

// result_ starts as a copy of run, so Result gives the settings passed in until a save succeeds.
SettingsDialog::SettingsDialog(const RunSettings& run, bool chinese, QWidget* parent)
    : QDialog(parent), chinese_(chinese), run_(run), result_(run) {
    setWindowTitle(T(chinese, "Tarvel settings", "Tarvel 设置"));
    const TarvelSettings& stored = run.stored;
    const TarvelSettings& used = run.effective;
    const SettingFields& env = run.overridden;
    // Both texts go into one arg call, which replaces the two markers in a single pass: a value
    // that itself contains %2 is not taken for a marker.
    auto note = [chinese](const std::string& value, const char* variable) {
        return T(chinese, "For this run: %1 (from %2). Saved only if you change it.",
                 "本次运行使用 %1 (来自 %2)。修改后才会保存。")
            .arg(Q(value), QString::fromLatin1(variable));
    };

    auto* form = new QFormLayout(this);
    // The field holds the stored value and the note the one in use. With host a.example stored and
    // b.example from the environment, the field shows a.example and the note names b.example.
    host_ = AddField(form, "host", T(chinese, "Firmware service host:", "固件服务主机:"), Q(stored.cloudHost),
                     env.cloudHost, note(used.cloudHost, kEnvCloudHost));
    port_ = AddField(form, "port", T(chinese, "Firmware service port:", "固件服务端口:"),
                     QString::number(stored.cloudPort), env.cloudPort,
                     note(std::to_string(used.cloudPort), kEnvCloudPort));
    account_ = AddField(form, "account", T(chinese, "Account:", "账号:"), Q(stored.cloudAccount), env.cloudAccount,
                        note(used.cloudAccount, kEnvCloudAccount));
    // The password is never shown; an empty field keeps the one stored.
    password_ = AddField(form, "password", T(chinese, "Password:", "密码:"), QString(), env.cloudPassword,
                         T(chinese, "For this run: the password from %1. Saved only if you enter one.",
                           "本次运行使用 %1 中的密码。输入新密码后才会保存。")
                             .arg(QString::fromLatin1(kEnvCloudPassword)));
    // Set after AddField, which makes plain fields; the text is still empty at this point, so
    // nothing readable appears.
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText(T(chinese, "(unchanged)", "(不变)"));
    linkPort_ = AddField(form, "linkPort", T(chinese, "Link service port:", "链接服务端口:"),
                         QString::number(stored.link.linkServicePort), env.linkServicePort,
                         note(std::to_string(used.link.linkServicePort), kEnvLinkPort));
    serial_ = AddField(form, "serialPort", T(chinese, "Serial port:", "串口:"), Q(stored.link.serialPort),
                       env.serialPort, note(used.link.serialPort, kEnvSerialPort));
    serial_->setPlaceholderText(T(chinese, "(found automatically)", "(自动查找)"));
    // Several adapters on one host: which one this window uses. Empty: the
    // first link that connects, the last adapter found before the others.
    adapter_ = AddField(form, "adapter", T(chinese, "Adapter:", "适配器:"), Q(stored.link.adapter), env.adapter,
                        note(used.link.adapter, kEnvAdapter));
    adapter_->setPlaceholderText(T(chinese, "(any: the first that connects)", "(任意: 最先连接的一个)"));
    adapter_->setToolTip(T(chinese,
                           "A USB port path (1-2.3), a USB serial number, a device node (/dev/hidraw3, COM5) or "
                           "tcp:PORT for a link service; tarvel-cli adapters lists the adapters plugged in.",
                           "USB 端口路径 (1-2.3)、USB 序列号、设备节点 (/dev/hidraw3、COM5) 或链接服务的 tcp:端口; "
                           "tarvel-cli adapters 会列出已连接的适配器。"));
    form->addRow(new QLabel(T(chinese, "The link settings take effect when Tarvel starts next.",
                              "链接设置在下次启动 Tarvel 时生效。"),
                            this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // OK goes to this class's accept, which checks and saves before it lets the dialog close;
    // Cancel closes it without saving.
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);
    form->addRow(buttons);
}

// Adds the field and, below it, the note when the value is overridden. The opening text is also
// stored on the field as a property, which Edited relies on, so a field created without this
// method would compare against an empty text.
QLineEdit* SettingsDialog::AddField(QFormLayout* form, const char* name, const QString& label, const QString& text,
                                    bool overridden, const QString& note) {
    auto* field = new QLineEdit(text, this);
    field->setObjectName(QString::fromLatin1(name));
    field->setProperty(kShownProperty, text);
    form->addRow(label, field);
    if (overridden) {
        auto* mark = new QLabel(note, this);
        // The note is named after its field: "host" gives "hostNote".
        mark->setObjectName(QString::fromLatin1(name) + QStringLiteral("Note"));
        mark->setWordWrap(true);
        QFont small = mark->font();
        small.setItalic(true);
        mark->setFont(small);
        field->setToolTip(note);
        form->addRow(QString(), mark);
    }
    return field;
}

// Compares texts, not keystrokes: a field that was changed and then set back to its opening text
// counts as not edited.
bool SettingsDialog::Edited(const QLineEdit* field) const {
    return field->text() != field->property(kShownProperty).toString();
}

// Works on a copy of run_, so the dialog's own state stays as it was when a check fails. *out and
// *keep are filled in either case, and *out may then hold a rejected value, so the caller must
// look at the returned problem before it uses them.
std::string SettingsDialog::Collect(RunSettings* out, SettingFields* keep) const {
    RunSettings r = run_;
    const SettingFields& env = run_.overridden;
    // A field the environment overrides and the user left alone is neither
    // checked nor saved, and this run keeps the environment's value; every
    // other field is taken as shown, for the file and for this run.
    keep->cloudHost = env.cloudHost && !Edited(host_);
    keep->cloudPort = env.cloudPort && !Edited(port_);
    keep->cloudAccount = env.cloudAccount && !Edited(account_);
    // The password does not depend on the environment here: any text typed is saved and used, and
    // an empty field means keep.
    keep->cloudPassword = password_->text().isEmpty();
    keep->linkServicePort = env.linkServicePort && !Edited(linkPort_);
    keep->serialPort = env.serialPort && !Edited(serial_);
    keep->adapter = env.adapter && !Edited(adapter_);

    std::string problem;
    // Runs the checks in the order of the calls below and stops at the first problem. With a bad
    // host and a bad port, the user gets the message about the host, and the port is not looked at
    // until the next OK.
    auto take = [&](bool kept, auto apply) {
        if (problem.empty() && !kept) problem = apply();
    };
    take(keep->cloudHost, [&] {
        r.stored.cloudHost = host_->text().trimmed().toStdString();
        return CheckHost(r.stored.cloudHost, chinese_);
    });
    take(keep->cloudPort, [&] { return CheckPort(port_->text().toStdString(), &r.stored.cloudPort, chinese_); });
    take(keep->cloudAccount, [&] {
        r.stored.cloudAccount = account_->text().toStdString();
        return CheckLoginText("account", r.stored.cloudAccount, chinese_);
    });
    take(keep->cloudPassword, [&] {
        r.stored.cloudPassword = password_->text().toStdString();
        return CheckLoginText("password", r.stored.cloudPassword, chinese_);
    });
    take(keep->linkServicePort, [&] {
        const std::string p = CheckPort(linkPort_->text().toStdString(), &r.stored.link.linkServicePort, chinese_);
        // Two fields go through CheckPort; the prefix tells the user that the link service's port
        // is meant.
        return p.empty() ? p : (chinese_ ? "链接服务: " : "Link service: ") + p;
    });
    // Taken without a check, so this step cannot stop a save. Spaces around the name are cut, and
    // an empty text stands for the automatic search.
    take(keep->serialPort, [&] {
        r.stored.link.serialPort = serial_->text().trimmed().toStdString();
        return std::string();
    });
    take(keep->adapter, [&] {
        r.stored.link.adapter = adapter_->text().trimmed().toStdString();
        return CheckAdapterSelector(r.stored.link.adapter, chinese_);
    });

    // This run: what was taken, and the environment's values elsewhere.
    if (!keep->cloudHost) r.effective.cloudHost = r.stored.cloudHost;
    // For a kept port, r.effective still has the environment's value copied from run_, so it must
    // not be replaced by the stored one.
    if (!keep->cloudPort) r.effective.cloudPort = r.stored.cloudPort;
    if (!keep->cloudAccount) r.effective.cloudAccount = r.stored.cloudAccount;
    if (!keep->cloudPassword) r.effective.cloudPassword = r.stored.cloudPassword;
    if (!keep->linkServicePort) r.effective.link.linkServicePort = r.stored.link.linkServicePort;
    if (!keep->serialPort) r.effective.link.serialPort = r.stored.link.serialPort;
    if (!keep->adapter) r.effective.link.adapter = r.stored.link.adapter;
    // For these fields keep already implies an override, so it can be copied directly. An override
    // the user has edited ends here, and the next dialog opened with this result shows no note for
    // it.
    r.overridden.cloudHost = keep->cloudHost;
    r.overridden.cloudPort = keep->cloudPort;
    r.overridden.cloudAccount = keep->cloudAccount;
    // An empty password field sets keep even without an override, so env has to be asked too.
    // Variable set and field empty gives true; no variable and field empty gives false; a typed
    // password gives false.
    r.overridden.cloudPassword = env.cloudPassword && keep->cloudPassword;
    r.overridden.linkServicePort = keep->linkServicePort;
    r.overridden.serialPort = keep->serialPort;
    r.overridden.adapter = keep->adapter;
    *out = r;
    return problem;
}

void SettingsDialog::accept() {
    RunSettings r;
    SettingFields keep;
    const std::string problem = Collect(&r, &keep);
    if (!problem.empty()) {
        QMessageBox::warning(this, QString::fromUtf8(kAppName), Q(problem));
        return;
    }
    // Written before the keyring, so that a file that cannot be written leaves the stored password
    // untouched and the user can try again.
    if (!SaveQtSettings(r.stored, keep)) {
        QMessageBox::warning(this, QString::fromUtf8(kAppName),
                             T(chinese_, "The settings file could not be written.", "无法写入设置文件。"));
        return;
    }
    std::string error;
    // A keyring failure does not stop the save: the file is already written, and r holds the new
    // password for this run. The user is told, and the dialog then closes as accepted.
    if (!keep.cloudPassword && !KeyringWritePassword(r.stored.cloudPassword, &error)) {
        QMessageBox::warning(this, QString::fromUtf8(kAppName),
                             T(chinese_, "The password could not be kept in the system keyring (%1). It is used "
                                         "until Tarvel closes.",
                               "无法把密码保存到系统密钥环 (%1)。在关闭 Tarvel 之前仍使用此密码。")
                                 .arg(Q(error)));
    }
    // Must be set before QDialog::accept, because the caller reads Result as soon as exec returns.
    result_ = r;
    QDialog::accept();
}
