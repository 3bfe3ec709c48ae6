#include "app/qt/settings_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/keyring/keyring.h"
#include "app/qt/qt_settings.h"
#include "app/qt/qt_texts.h"
#include "app/ui_texts.h"
#include "link/adapter_selector.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The text a field showed when the dialog opened, and its label.
constexpr const char* kShownProperty = "shownText";
constexpr const char* kLabelProperty = "fieldLabel";

// overridden stays as constructed, so the form shows no override notes and Collect takes the
// fields as they are shown.
RunSettings WithoutOverrides(const TarvelSettings& stored) {
    RunSettings run;
    run.stored = stored;
    run.effective = stored;
    return run;
}

// The fields' scroll area: it asks for the whole of its page (a plain
// scroll area asks for a fixed share of the screen) and takes what the
// dialog can give; below that it scrolls.
class FieldsArea : public QScrollArea {
public:
    explicit FieldsArea(QWidget* parent) : QScrollArea(parent) {
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    QSize sizeHint() const override {
        if (!widget()) return QScrollArea::sizeHint();
        const int frame = 2 * frameWidth();
        return widget()->sizeHint() + QSize(frame + verticalScrollBar()->sizeHint().width(), frame);
    }
};

// Room kept on the screen for the window manager's frame and title bar.
constexpr QSize kFrameAllowance(16, 48);

}  // namespace

SettingsDialog::SettingsDialog(const TarvelSettings& stored, QWidget* parent)
    : SettingsDialog(WithoutOverrides(stored), parent) {}

SettingsDialog::SettingsDialog(const RunSettings& run, QWidget* parent)
    : QDialog(parent), run_(run), result_(run) {
    setWindowTitle(QtText(QtTextId::SettingsTitle));
    const TarvelSettings& stored = run.stored;
    const TarvelSettings& used = run.effective;
    const SettingFields& env = run.overridden;
    auto note = [](const std::string& value, const char* variable) {
        return QtText(QtTextId::OverrideNote).arg(Q(value), QString::fromLatin1(variable));
    };

    // The fields scroll when the screen is too small for them all (a
    // laptop at scale 2, every field overridden); the buttons never do.
    auto* page = new QWidget(this);
    auto* form = new QFormLayout(page);
    host_ = AddField(form, "host", QtText(QtTextId::HostLabel), Q(stored.cloudHost),
                     env.cloudHost, note(used.cloudHost, kEnvCloudHost));
    port_ = AddField(form, "port", QtText(QtTextId::PortLabel),
                     QString::number(stored.cloudPort), env.cloudPort,
                     note(std::to_string(used.cloudPort), kEnvCloudPort));
    account_ = AddField(form, "account", QtText(QtTextId::AccountLabel), Q(stored.cloudAccount),
                        env.cloudAccount, note(used.cloudAccount, kEnvCloudAccount));
    // The password is never shown; an empty field keeps the one stored.
    password_ = AddField(form, "password", QtText(QtTextId::PasswordLabel), QString(), env.cloudPassword,
                         QtText(QtTextId::PasswordOverrideNote).arg(QString::fromLatin1(kEnvCloudPassword)));
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText(QtText(QtTextId::PasswordUnchanged));
    linkPort_ = AddField(form, "linkPort", QtText(QtTextId::LinkPortLabel),
                         QString::number(stored.link.linkServicePort), env.linkServicePort,
                         note(std::to_string(used.link.linkServicePort), kEnvLinkPort));
    serial_ = AddField(form, "serialPort", QtText(QtTextId::SerialLabel), Q(stored.link.serialPort),
                       env.serialPort, note(used.link.serialPort, kEnvSerialPort));
    serial_->setPlaceholderText(QtText(QtTextId::SerialFoundAutomatically));
    // Several adapters on one host: which one this window uses. Empty: the
    // first link that connects, the last adapter found before the others.
    adapter_ = AddField(form, "adapter", QtText(QtTextId::AdapterLabel), Q(stored.link.adapter), env.adapter,
                        note(used.link.adapter, kEnvAdapter));
    adapter_->setPlaceholderText(QtText(QtTextId::AdapterAny));
    adapter_->setToolTip(WrappedTip(QtText(QtTextId::AdapterTip)));
    form->addRow(new QLabel(QtText(QtTextId::LinkSettingsNextStart), this));
    fields_ = new FieldsArea(this);
    fields_->setWidget(page);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fields_, 1);
    layout->addWidget(buttons);
    // As large as the fields want, but never larger than the screen.
    QSize size = sizeHint();
    if (const QScreen* s = screen()) size = size.boundedTo(s->availableGeometry().size() - kFrameAllowance);
    resize(size);
}

QLineEdit* SettingsDialog::AddField(QFormLayout* form, const char* name, const QString& label, const QString& text,
                                    bool overridden, const QString& note) {
    auto* field = new QLineEdit(text, this);
    field->setObjectName(QString::fromLatin1(name));
    field->setProperty(kShownProperty, text);
    field->setProperty(kLabelProperty, label);
    form->addRow(label, field);
    if (overridden) {
        auto* mark = new QLabel(note, this);
        mark->setObjectName(QString::fromLatin1(name) + QStringLiteral("Note"));
        mark->setWordWrap(true);
        QFont small = mark->font();
        small.setItalic(true);
        mark->setFont(small);
        field->setToolTip(WrappedTip(note));
        form->addRow(QString(), mark);
    }
    return field;
}

// Compares texts, not keystrokes: a field that was changed and then set back to its opening text
// counts as not edited.
bool SettingsDialog::Edited(const QLineEdit* field) const {
    return field->text() != field->property(kShownProperty).toString();
}

std::string SettingsDialog::Collect(RunSettings* out, SettingFields* keep, QLineEdit** failed) const {
    RunSettings r = run_;
    const SettingFields& env = run_.overridden;
    // A field the environment overrides and the user left alone is neither
    // checked nor saved, and this run keeps the environment's value; every
    // other field is taken as shown, for the file and for this run.
    keep->cloudHost = env.cloudHost && !Edited(host_);
    keep->cloudPort = env.cloudPort && !Edited(port_);
    keep->cloudAccount = env.cloudAccount && !Edited(account_);
    keep->cloudPassword = password_->text().isEmpty();
    keep->linkServicePort = env.linkServicePort && !Edited(linkPort_);
    keep->serialPort = env.serialPort && !Edited(serial_);
    keep->adapter = env.adapter && !Edited(adapter_);

    std::string problem;
    auto take = [&](bool kept, QLineEdit* field, auto apply) {
        if (!problem.empty() || kept) return;
        problem = apply();
        if (!problem.empty() && failed) *failed = field;
    };
    take(keep->cloudHost, host_, [&] {
        r.stored.cloudHost = host_->text().trimmed().toStdString();
        return CheckHost(r.stored.cloudHost);
    });
    take(keep->cloudPort, port_, [&] { return CheckPort(port_->text().toStdString(), &r.stored.cloudPort); });
    take(keep->cloudAccount, account_, [&] {
        r.stored.cloudAccount = account_->text().toStdString();
        return CheckLoginText("account", r.stored.cloudAccount);
    });
    take(keep->cloudPassword, password_, [&] {
        r.stored.cloudPassword = password_->text().toStdString();
        return CheckLoginText("password", r.stored.cloudPassword);
    });
    take(keep->linkServicePort, linkPort_, [&] {
        return CheckPort(linkPort_->text().toStdString(), &r.stored.link.linkServicePort);
    });
    take(keep->serialPort, serial_, [&] {
        r.stored.link.serialPort = serial_->text().trimmed().toStdString();
        return std::string();
    });
    take(keep->adapter, adapter_, [&] {
        r.stored.link.adapter = adapter_->text().trimmed().toStdString();
        // The field's label names it: the check's own "adapter: " goes.
        AdapterSelector selector;
        return std::string(AdapterSelectorText(ParseAdapterSelector(r.stored.link.adapter, &selector)));
    });

    // This run: what was taken, and the environment's values elsewhere.
    if (!keep->cloudHost) r.effective.cloudHost = r.stored.cloudHost;
    if (!keep->cloudPort) r.effective.cloudPort = r.stored.cloudPort;
    if (!keep->cloudAccount) r.effective.cloudAccount = r.stored.cloudAccount;
    if (!keep->cloudPassword) r.effective.cloudPassword = r.stored.cloudPassword;
    if (!keep->linkServicePort) r.effective.link.linkServicePort = r.stored.link.linkServicePort;
    if (!keep->serialPort) r.effective.link.serialPort = r.stored.link.serialPort;
    if (!keep->adapter) r.effective.link.adapter = r.stored.link.adapter;
    r.overridden.cloudHost = keep->cloudHost;
    r.overridden.cloudPort = keep->cloudPort;
    r.overridden.cloudAccount = keep->cloudAccount;
    r.overridden.cloudPassword = env.cloudPassword && keep->cloudPassword;
    r.overridden.linkServicePort = keep->linkServicePort;
    r.overridden.serialPort = keep->serialPort;
    r.overridden.adapter = keep->adapter;
    *out = r;
    return problem;
}

void SettingsDialog::RefuseField(QLineEdit* field, const QString& problem) {
    // The message names the field by its label ("Firmware service port:
    // The port must be ..."): the check's own text does not say which of
    // the two ports it is about. Then the field has the focus, its text
    // selected for typing over.
    const QString label = field ? field->property(kLabelProperty).toString() : QString();
    QMessageBox::warning(this, QString::fromUtf8(kAppName), label.isEmpty() ? problem : label + ' ' + problem);
    if (!field) return;
    fields_->ensureWidgetVisible(field);
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
}

void SettingsDialog::accept() {
    RunSettings r;
    SettingFields keep;
    QLineEdit* failed = nullptr;
    const std::string problem = Collect(&r, &keep, &failed);
    if (!problem.empty()) {
        RefuseField(failed, Q(problem));
        return;
    }
    if (!SaveQtSettings(r.stored, keep)) {
        QMessageBox::warning(this, QString::fromUtf8(kAppName),
                             QtText(QtTextId::FileNotWritten));
        return;
    }
    std::string error;
    if (!keep.cloudPassword && !KeyringWritePassword(r.stored.cloudPassword, &error)) {
        QMessageBox::warning(this, QString::fromUtf8(kAppName),
                             QtText(QtTextId::KeyringNotKept).arg(Q(error)));
    }
    result_ = r;
    QDialog::accept();
}
