#include "app/qt/tarvel_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QShortcut>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/language.h"
#include "app/link_hints.h"
#include "app/package_install.h"
#include "app/qt/about_dialog.h"
#include "app/qt/color_flag.h"
#include "app/qt/qt_texts.h"
#include "app/qt/settings_dialog.h"
#include "app/qt/tone_player.h"
#include "app/tarvel_dlg.h"
#include "app/ui_texts.h"
#include "support/printable_text.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString Q(const char* s) { return QString::fromUtf8(s); }

QMessageBox::Icon BoxIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information: return QMessageBox::Information;
        case MessageIcon::Warning: return QMessageBox::Warning;
        case MessageIcon::Error: return QMessageBox::Critical;
    }
    return QMessageBox::Information;
}

// Dialog units of the template, in pixels of the current font, so that the
// window scales with the font and the screen.
QSize DialogUnits(const QWidget* w, int x, int y) {
    const QFontMetrics fm(w->font());
    return {x * fm.averageCharWidth() / 4, y * fm.height() / 8};
}

// The least height of the list and of the description, in dialog units:
// the list's header and about two rows, two lines of text. The template's
// heights (103 and 80) are what they get when the screen has room; with
// these the whole window still fits a 1280 x 800 screen at scale 2
// (640 x 400 of the toolkit's pixels), title bar and panel included.
constexpr int kListLeastHeightDu = 40;
constexpr int kDescriptionLeastHeightDu = 24;
// Room kept on the screen for the window manager's frame and title bar,
// which are not known before the window is first shown.
constexpr QSize kFrameAllowance(16, 48);

}  // namespace

QIcon TarvelIcon() {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x1f, 0x5f, 0xa8));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(4, 4, 56, 56, 10, 10);
    // An arrow into a chip: firmware going into the controller.
    p.setBrush(Qt::white);
    p.drawRect(18, 40, 28, 12);
    // The tip is the first point, (32, 36), and ends 4 pixels above the chip, whose top edge is at
    // 40.
    const QPoint arrow[] = {{32, 36}, {20, 22}, {27, 22}, {27, 10}, {37, 10}, {37, 22}, {44, 22}};
    p.drawPolygon(arrow, 7);
    return QIcon(pixmap);
}

TarvelWindow::TarvelWindow(QWidget* parent)
    : QDialog(parent),
      gate_([this](std::function<void()> task) { QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection); },
            [] { return QThread::currentThread() == QCoreApplication::instance()->thread(); }) {
    icon_ = TarvelIcon();
    setWindowIcon(icon_);
    setWindowTitle(QStringLiteral("Tarvel"));
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
    BuildControls();
    tones_ = new TonePlayer(this);
    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, &TarvelWindow::ShowAbout);
    // Created last because it is handed this window: the controls and the tone player that the
    // window's operations use exist by now.
    controller_ = std::make_unique<CTarvelDlg>(*this);
}

TarvelWindow::~TarvelWindow() {
    // The same order as in done: first the gate, then the controller. The controller holds a
    // reference to this window, so it is destroyed here, while the child widgets still exist; the
    // base class deletes those afterwards.
    gate_.Close();
    if (controller_) controller_->Close();
    controller_.reset();
}

void TarvelWindow::BuildControls() {
    auto* lamps = new QGroupBox(this);
    auto* lampGrid = new QGridLayout(lamps);
    adapterLamp_ = new CColorFlag(lamps);
    deviceLamp_ = new CColorFlag(lamps);
    networkLamp_ = new CColorFlag(lamps);
    adapterLabel_ = new QLabel(Q(kAdapterLabel), lamps);
    deviceLabel_ = new QLabel(lamps);
    networkLabel_ = new QLabel(lamps);
    adapterLamp_->setObjectName("adapterLamp");
    deviceLamp_->setObjectName("deviceLamp");
    networkLamp_->setObjectName("networkLamp");
    adapterLabel_->setObjectName("adapterLabel");
    deviceLabel_->setObjectName("deviceLabel");
    networkLabel_->setObjectName("networkLabel");
    // The hidden gesture is made on the adapter's name.
    adapterLabel_->installEventFilter(this);
    const std::pair<CColorFlag*, QLabel*> rows[] = {
        {adapterLamp_, adapterLabel_}, {deviceLamp_, deviceLabel_}, {networkLamp_, networkLabel_}};
    for (int i = 0; i < 3; ++i) {
        lampGrid->addWidget(rows[i].first, i, 0);
        lampGrid->addWidget(rows[i].second, i, 1);
        // A screen reader names each lamp after its label.
        rows[i].second->setBuddy(rows[i].first);
    }

    auto* versions = new QGroupBox(this);
    auto* versionBox = new QVBoxLayout(versions);
    hardwareLabel_ = new QLabel(versions);
    softwareLabel_ = new QLabel(versions);
    modelField_ = new QLineEdit(versions);
    versionField_ = new QLineEdit(versions);
    hardwareLabel_->setObjectName("hardwareLabel");
    softwareLabel_->setObjectName("softwareLabel");
    modelField_->setObjectName("modelField");
    versionField_->setObjectName("versionField");
    for (QLineEdit* field : {modelField_, versionField_}) {
        field->setReadOnly(true);
        // The field's own menu keeps Copy; the program's entries follow it.
        field->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(field, &QWidget::customContextMenuRequested, this, [this, field](const QPoint& at) {
            ShowFieldMenu(field->createStandardContextMenu(), field->mapToGlobal(at));
        });
    }
    hardwareLabel_->setBuddy(modelField_);
    softwareLabel_->setBuddy(versionField_);
    versionBox->addWidget(hardwareLabel_);
    versionBox->addWidget(modelField_);
    versionBox->addWidget(softwareLabel_);
    versionBox->addWidget(versionField_);

    list_ = new QTreeWidget(this);
    list_->setObjectName("firmwareList");
    list_->setColumnCount(kFirmwareColumns);
    list_->setRootIsDecorated(false);
    list_->setItemsExpandable(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSortingEnabled(false);
    list_->header()->setSectionsClickable(false);
    list_->header()->setSectionsMovable(false);
    list_->header()->setStretchLastSection(false);
    list_->setMinimumHeight(DialogUnits(this, 0, kListLeastHeightDu).height());
    list_->viewport()->installEventFilter(this);

    description_ = new QPlainTextEdit(this);
    description_->setObjectName("description");
    description_->setReadOnly(true);
    // A caret while it has the focus, as in any text a keyboard can select.
    description_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    description_->setMinimumHeight(DialogUnits(this, 0, kDescriptionLeastHeightDu).height());
    description_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(description_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        ShowFieldMenu(description_->createStandardContextMenu(at), description_->viewport()->mapToGlobal(at));
    });

    progress_ = new QProgressBar(this);
    progress_->setObjectName("progress");
    progress_->setTextVisible(false);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setMaximumHeight(DialogUnits(this, 0, 10).height());

    auto* top = new QHBoxLayout;
    top->addWidget(lamps, 77);
    top->addWidget(versions, 173);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(list_, 3);
    layout->addWidget(description_, 2);
    layout->addWidget(progress_);
    FitToScreen();
}

void TarvelWindow::FitToScreen() {
    QSize size = DialogUnits(this, 279, 277).expandedTo(QSize(520, 480));
    if (const QScreen* s = screen()) size = size.boundedTo(s->availableGeometry().size() - kFrameAllowance);
    resize(size.expandedTo(minimumSizeHint()));
}

void TarvelWindow::ApplyLanguage() {
    deviceLabel_->setText(Q(LabelText(LabelId::DeviceLink)));
    networkLabel_->setText(Q(LabelText(LabelId::NetLink)));
    hardwareLabel_->setText(Q(LabelText(LabelId::HardwareVersion)));
    softwareLabel_->setText(Q(LabelText(LabelId::SoftwareVersion)));
    QStringList headings;
    for (int c = 0; c < kFirmwareColumns; ++c) headings << Q(ColumnHeading(c));
    list_->setHeaderLabels(headings);
    for (int c = 0; c < kFirmwareColumns; ++c) list_->setColumnWidth(c, ColumnWidth(c));
    // The controls without a label of their own, for a screen reader.
    list_->setAccessibleName(QtText(QtTextId::ListName));
    description_->setAccessibleName(QtText(QtTextId::DescriptionName));
    progress_->setAccessibleName(QtText(QtTextId::ProgressName));
}

void TarvelWindow::Start(const TarvelSettings& settings, uint16_t langId) {
    RunSettings run;
    run.stored = settings;
    run.effective = settings;
    Start(run, langId);
}

void TarvelWindow::Start(const RunSettings& settings, uint16_t langId) {
    settings_ = settings;
    // The labels and columns are in place before the controller starts the
    // workers whose reports reach them, in the language the controller
    // chooses from the same langId.
    ChooseLanguage(LanguageOf(langId));
    ApplyLanguage();
    controller_->OnInitDialog(settings.effective, langId);
    DescribeLamps();
    // Why a plugged-in adapter cannot be used is told from the window's
    // thread, where a message box may wait for the user. No hint is due
    // while a link is up: the timer runs only while the adapter lamp is not
    // green (SetLampColor), and costs no wake-ups while a controller works.
    linkHints_ = new QTimer(this);
    linkHints_->setInterval(kLinkHintCheckInterval);
    connect(linkHints_, &QTimer::timeout, this, [this] {
        if (!gate_.Closed()) controller_->CheckLinkAccess();
    });
    if (!controller_->LinkUp()) linkHints_->start();
}

void TarvelWindow::ShowStartNotes(const std::vector<std::string>& refused) {
    const std::string text = StartNotesText(refused, settings_.effective, QtTextOf(QtTextId::StartNotesFix));
    if (!text.empty()) ShowMessage(text, MessageIcon::Warning);
}

// --- Window operations -----------------------------------------------------

void TarvelWindow::RunOnUi(std::function<void()> fn) {
    gate_.Run([this, fn = std::move(fn)] {
        DropStaleCloseQuestion();
        fn();
    });
}

// The close question is about a write that runs. The change's end reaches
// the window first as one of these operations (the list, the bar or the
// tone, before the result's message): from then on the question is
// answered No, so that the result shows alone and the window stays.
void TarvelWindow::DropStaleCloseQuestion() {
    if (!closeQuestion_ || !controller_ || controller_->ChangeRunning()) return;
    if (QAbstractButton* no = closeQuestion_->button(QMessageBox::No)) no->click();
}

CColorFlag* TarvelWindow::LampOf(Lamp lamp) const {
    switch (lamp) {
        case Lamp::Adapter: return adapterLamp_;
        case Lamp::Device: return deviceLamp_;
        case Lamp::Network: return networkLamp_;
    }
    return adapterLamp_;
}

void TarvelWindow::SetLampColor(Lamp lamp, uint32_t color) {
    RunOnUi([this, lamp, color] {
        LampOf(lamp)->SetColor(color);
        DescribeLamps();
        if (lamp == Lamp::Network && color != kColorGreen) NoteRefusedLogin();
        if (lamp != Lamp::Adapter || !linkHints_) return;
        if (color == kColorGreen) {
            linkHints_->stop();
        } else if (!gate_.Closed()) {
            linkHints_->start();
        }
    });
}

// The text is converted in the capture, so the task owns its copy. A queued task can run after the
// caller's string is gone, and a captured reference would then dangle. The other text setters do
// the same.
void TarvelWindow::SetModelText(const std::string& text) {
    RunOnUi([this, t = Q(text)] { modelField_->setText(t); });
}

void TarvelWindow::SetVersionText(const std::string& text) {
    RunOnUi([this, t = Q(text)] { versionField_->setText(t); });
}

void TarvelWindow::SetDescriptionText(const std::string& text) {
    RunOnUi([this, t = Q(text)] { description_->setPlainText(t); });
}

// rows is copied into the task for the same reason. Updates are off while the list is emptied and
// filled, so the user does not see the steps in between.
void TarvelWindow::FillFirmwareList(int result, const std::vector<FirmwareRow>& rows) {
    RunOnUi([this, result, rows] {
        list_->setUpdatesEnabled(false);
        list_->clear();
        // With any other result the list stays empty: the old rows are already cleared and the new
        // ones are not used.
        if (result == 0) {
            QList<QTreeWidgetItem*> items;
            for (const FirmwareRow& r : rows)
                items << new QTreeWidgetItem(
                    QStringList{Q(r.columns[0]), Q(r.columns[1]), Q(r.columns[2]), Q(r.columns[3])});
            list_->addTopLevelItems(items);
        }
        list_->setUpdatesEnabled(true);
        // Paints at once instead of waiting for the event loop, so the new rows show even if the
        // window's thread stays busy.
        list_->viewport()->repaint();
    });
}

void TarvelWindow::ClearFirmwareList() {
    RunOnUi([this] { list_->clear(); });
}

// The enabled state also serves as a flag: while the list is off, eventFilter passes no clicks to
// the controller and the menu entry for installing from a file is disabled.
void TarvelWindow::EnableFirmwareList(bool on) {
    RunOnUi([this, on] { list_->setEnabled(on); });
}

// With a maximum of 0 the bar has no range, and Qt shows it as a busy indicator instead of a
// position.
void TarvelWindow::SetProgressRange(int maximum) {
    RunOnUi([this, maximum] { progress_->setRange(0, maximum); });
}

// QProgressBar ignores a value outside its range, so without the clamp a position of 103 with a
// maximum of 100 would leave the bar short of its end.
void TarvelWindow::SetProgress(int position) {
    // The bar holds its position inside the range, as the platform's does:
    // the last block of a write can report a little over the maximum.
    RunOnUi([this, position] { progress_->setValue(std::clamp(position, 0, progress_->maximum())); });
}

// Waits for the tone's duration on either path, so callers can play tones one after another. The
// wait is needed because Start is not relied on to block; without it a second tone would follow at
// once.
void TarvelWindow::Beep(uint32_t frequencyHz, uint32_t durationMs) {
    if (gate_.Closed()) return;
    if (QThread::currentThread() == thread()) {
        tones_->Start(frequencyHz, durationMs);
        // On the window's own thread a sleep would freeze the window, so a nested event loop waits
        // instead. Clicks, timers and closing are handled meanwhile, and the caller must expect
        // the state to have changed on return.
        QEventLoop wait;
        QTimer::singleShot(durationMs, &wait, &QEventLoop::quit);
        wait.exec();
        return;
    }
    RunOnUi([this, frequencyHz, durationMs] { tones_->Start(frequencyHz, durationMs); });
    gate_.Sleep(std::chrono::milliseconds(durationMs));
}

void TarvelWindow::ShowMessage(const std::string& text, MessageIcon icon) {
    RunOnUi([this, t = Q(text), icon] {
        QMessageBox box(BoxIcon(icon), Q(kAppName), t, QMessageBox::Ok, this);
        // done has to reach a box that is still open, so its address is listed while exec runs. It
        // is taken off again before the box, a local variable, goes out of scope.
        openBoxes_.push_back(&box);
        box.exec();
        std::erase(openBoxes_, QPointer<QMessageBox>(&box));
    });
}

bool TarvelWindow::AskConfirm(const std::string& text) {
    return gate_.Call<bool>(
        [this, t = Q(text)] {
            QMessageBox box(QMessageBox::Question, Q(kAppName), t, QMessageBox::Ok | QMessageBox::Cancel, this);
            // The Part's question stays as it is; a build from a file says
            // so below it.
            if (!installingFile_.isEmpty())
                box.setInformativeText(QtText(QtTextId::InstallFromFileNote)
                                           .arg(Q(CMPrintableText(
                                               QDir::toNativeSeparators(installingFile_).toStdString()))));
            openBoxes_.push_back(&box);
            const int answer = box.exec();
            std::erase(openBoxes_, QPointer<QMessageBox>(&box));
            return answer == QMessageBox::Ok && !gate_.Closed();
        },
        false);
}

void TarvelWindow::SetTitle(const std::string& text) {
    RunOnUi([this, t = Q(text)] { setWindowTitle(t); });
}

// --- Closing ---------------------------------------------------------------

void TarvelWindow::done(int result) {
    // A write under way is cut by closing, and the controller must then be
    // recovered by running the change again: the user decides. Once agreed,
    // the close is as prompt as ever.
    if (!gate_.Closed() && controller_ && controller_->ChangeRunning() && !AgreeToCutTheWrite()) return;
    // From here on the close is final. The closed gate also makes a second call of done skip the
    // question about a running write.
    gate_.Close();
    if (controller_) controller_->Close();
    tones_->StopTone();
    // reject only asks a box's event loop to end. The exec call that waits there returns after
    // this method, so its erase does not change openBoxes_ during the loop.
    for (const QPointer<QMessageBox>& box : openBoxes_)
        if (box) box->reject();
    QDialog::done(result);
}

bool TarvelWindow::AgreeToCutTheWrite() {
    QMessageBox box(QMessageBox::Warning, Q(kAppName), Q(MessageText(MessageId::CloseDuringWrite)),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    openBoxes_.push_back(&box);
    closeQuestion_ = &box;
    const int answer = box.exec();
    closeQuestion_ = nullptr;
    std::erase(openBoxes_, QPointer<QMessageBox>(&box));
    return answer == QMessageBox::Yes;
}

// --- Mouse, keys, menus ----------------------------------------------------

int TarvelWindow::RowAt(const QPoint& viewportPoint) const {
    // The point must be in viewport coordinates, as mouse events on the viewport give it. Empty
    // space below the last row yields -1, which is passed on to the controller like any other row.
    const QModelIndex index = list_->indexAt(viewportPoint);
    return index.isValid() ? index.row() : -1;
}

// A double click arrives as press, release, double click, release. The first release calls
// OnListClick, the double click sets afterDoubleClick_ and queues OnListDblClick, and the last
// release just clears the flag. The button is tested before the exchange, so the release of
// another button does not use the flag up. List events still go on to the view, which does its own
// selecting.
bool TarvelWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport() && list_->isEnabled()) {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // The release that ends a double click is not another click.
            if (mouse->button() == Qt::LeftButton && !std::exchange(afterDoubleClick_, false))
                controller_->OnListClick(RowAt(mouse->position().toPoint()));
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                afterDoubleClick_ = true;
                // The question is modal: let the view finish this event first.
                const int row = RowAt(mouse->position().toPoint());
                QMetaObject::invokeMethod(this, [this, row] { controller_->OnListDblClick(row); },
                                          Qt::QueuedConnection);
            }
        }
    } else if (watched == adapterLabel_ && event->type() == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) HiddenGesture(adapterLabel_->mapTo(this, mouse->position().toPoint()));
        // The label's double click ends here. Passed on, it could travel up to
        // mouseDoubleClickEvent and run the gesture a second time.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TarvelWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) HiddenGesture(event->position().toPoint());
    QDialog::mouseDoubleClickEvent(event);
}

// Takes window coordinates, so both callers can use it. A QRect of width 50 at x 30 covers 30 to
// 79; the extra pixel in each direction includes 80, the edge just outside the label, where the
// double click reaches the window instead.
void TarvelWindow::HiddenGesture(const QPoint& dialogPoint) {
    // The label's rectangle with all four edges included.
    const QRect label(adapterLabel_->mapTo(this, QPoint(0, 0)), adapterLabel_->size() + QSize(1, 1));
    if (label.contains(dialogPoint)) controller_->OnDebugGesture();
}

void TarvelWindow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    AddProgramEntries(&menu);
    menu.exec(event->globalPos());
}

void TarvelWindow::ShowFieldMenu(QMenu* standard, const QPoint& globalPos) {
    const std::unique_ptr<QMenu> menu(standard);
    menu->addSeparator();
    AddProgramEntries(menu.get());
    menu->exec(globalPos);
}

void TarvelWindow::AddProgramEntries(QMenu* menu) {
    menu->addAction(Q(kAboutMenuEntry), this, &TarvelWindow::ShowAbout);
    menu->addAction(QtText(QtTextId::MenuSettings), this, &TarvelWindow::ShowSettings);
    QAction* install =
        menu->addAction(QtText(QtTextId::MenuInstallFromFile), this, &TarvelWindow::InstallFromFile);
    // Not while a change runs (the list is disabled then).
    install->setEnabled(list_->isEnabled());
}

void TarvelWindow::SetHistory(HistorySink* sink) { controller_->SetHistorySink(sink); }

void TarvelWindow::InstallFromFile() {
    const QString path = QFileDialog::getOpenFileName(
        this, QtText(QtTextId::InstallTitle), QString(), QtText(QtTextId::InstallFilter));
    if (!path.isEmpty()) InstallFile(path);
}

void TarvelWindow::InstallFile(const QString& path) {
    // The question of the change names the file (AskConfirm).
    installingFile_ = path;
    const std::string refused = InstallPackageFile(*controller_, path.toStdString());
    installingFile_.clear();
    if (!refused.empty()) ShowMessage(refused, MessageIcon::Warning);
}

void TarvelWindow::keyPressEvent(QKeyEvent* event) {
    // Enter closes the dialog unless the focused control takes it (the
    // lamps and the description do).
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter) {
        QWidget* focus = focusWidget();
        // On the list Enter is the double click of the selected row: a
        // technician who picks a row and presses Enter is asked, not left
        // without the tool. Held down, it asks once.
        if (focus == list_) {
            if (!event->isAutoRepeat()) ActivateSelectedRow();
            return;
        }
        const bool takesEnter = focus == description_ || qobject_cast<CColorFlag*>(focus);
        if (!takesEnter) accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TarvelWindow::ShowAbout() {
    CAboutDlg about(icon_, this);
    about.exec();
}

void TarvelWindow::ShowSettings() {
    SettingsDialog dialog(settings_, this);
    if (dialog.exec() != QDialog::Accepted) return;
    settings_ = dialog.Result();
    controller_->ApplyCloudSettings(settings_.effective);
    // New settings: a refusal of them is said again, and the lamp's
    // tooltip names the service they point at.
    refusalNoted_ = false;
    DescribeLamps();
}

void TarvelWindow::ActivateSelectedRow() {
    QTreeWidgetItem* item = list_->currentItem();
    if (!list_->isEnabled() || !item || !item->isSelected()) return;
    const int row = list_->indexOfTopLevelItem(item);
    // The question is modal: asked once this key's event has been handled,
    // as for a double click.
    QMetaObject::invokeMethod(this, [this, row] { controller_->OnListDblClick(row); }, Qt::QueuedConnection);
}

// --- The lamps in words ----------------------------------------------------

QString TarvelWindow::NetworkLampText() const {
    const QString service = Q(controller_->ServiceAddress());
    if (networkLamp_->color == kColorGreen) return QtText(QtTextId::NetworkLampOn).arg(service);
    const std::string missing = MissingLoginText(settings_.effective);
    if (!missing.empty()) return Q(missing);
    const uint32_t result = controller_->LastLoginResult();
    if (result == kCTNoLoginResult || result == 0) return QtText(QtTextId::NetworkLampNoService).arg(service);
    // One pass over the text: a "%1" in the account stays as typed.
    return QtText(QtTextId::LoginRefused)
        .arg(service, Q(settings_.effective.cloudAccount), QString::number(result));
}

void TarvelWindow::DescribeLamps() {
    auto on = [](const CColorFlag* lamp) { return lamp->color == kColorGreen; };
    adapterLamp_->SetStateText(
        QtText(on(adapterLamp_) ? QtTextId::AdapterLampOn : QtTextId::AdapterLampOff));
    deviceLamp_->SetStateText(QtText(on(deviceLamp_) ? QtTextId::DeviceLampOn : QtTextId::DeviceLampOff));
    networkLamp_->SetStateText(NetworkLampText());
}

void TarvelWindow::NoteRefusedLogin() {
    const uint32_t result = controller_->LastLoginResult();
    if (refusalNoted_ || result == 0 || result == kCTNoLoginResult) return;
    refusalNoted_ = true;
    // Told from the window's own loop: the client's thread that reported
    // the answer goes on at once, whatever the user does with the message.
    const std::string text = NetworkLampText().toStdString();
    QMetaObject::invokeMethod(this, [this, text] { ShowMessage(text, MessageIcon::Warning); }, Qt::QueuedConnection);
}
