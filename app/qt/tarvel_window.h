// The dialog: lamps, model and version fields, the firmware list, the
// description and the progress bar, with the controller behind them. It
// implements the window operations; those called from worker threads run
// on the window's thread through a UiCallGate.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <memory>
#include <vector>

#include "app/settings.h"
#include "app/settings_store.h"
#include "app/ui_call_gate.h"
#include "app/window_ops.h"

class CColorFlag;
class HistorySink;
class CTarvelDlg;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QTimer;
class QTreeWidget;
class TonePlayer;

class TarvelWindow : public QDialog, public WindowOps {
    Q_OBJECT
public:
    explicit TarvelWindow(QWidget* parent = nullptr);
    ~TarvelWindow() override;

    // The initialisation: texts in the language of langId, then the
    // controller wires and starts its workers with the settings in effect;
    // the settings dialog shows the stored ones and marks the overrides.
    void Start(const RunSettings& settings, uint16_t langId);
    // Without overrides: the settings given are the stored ones.
    void Start(const TarvelSettings& settings, uint16_t langId);
    // Once, after the window is shown: one message with the settings that
    // were refused at start (`refused`) and, when the account or password is
    // missing, why the service is not contacted. Nothing when all is well.
    void ShowStartNotes(const std::vector<std::string>& refused);
    CTarvelDlg& Controller() { return *controller_; }
    // Where the changes are recorded; the sink outlives the window.
    void SetHistory(HistorySink* sink);

    // Window operations.
    void SetLampColor(Lamp lamp, uint32_t color) override;
    void SetModelText(const std::string& text) override;
    void SetVersionText(const std::string& text) override;
    void SetDescriptionText(const std::string& text) override;
    void FillFirmwareList(int result, const std::vector<FirmwareRow>& rows) override;
    void ClearFirmwareList() override;
    void EnableFirmwareList(bool on) override;
    void SetProgressRange(int maximum) override;
    void SetProgress(int position) override;
    void Beep(uint32_t frequencyHz, uint32_t durationMs) override;
    void ShowMessage(const std::string& text, MessageIcon icon) override;
    bool AskConfirm(const std::string& text) override;
    void SetTitle(const std::string& text) override;

    // The about box and the settings dialog (context menu, F1).
    void ShowAbout();
    void ShowSettings();
    // The context menu's "Install from file…": a file dialog, then the
    // package file's checks and the change as from the catalogue.
    void InstallFromFile();
    void InstallFile(const QString& path);

    // Closing: from now on window operations return at once, open message
    // boxes are closed, and reports have no visible effect. While a write
    // runs the user is asked first, since closing cuts it.
    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildControls();
    // The labels and the list's columns in the language chosen.
    void ApplyLanguage();
    void HiddenGesture(const QPoint& dialogPoint);
    int RowAt(const QPoint& viewportPoint) const;
    // Enter on the list: the selected row under the keyboard's cursor runs
    // as its double click (the same question first); nothing without one.
    void ActivateSelectedRow();
    // About, Settings… and Install from file…, at the end of `menu`.
    void AddProgramEntries(QMenu* menu);
    // A text field's own menu (Copy, Select All) with the program's below.
    void ShowFieldMenu(QMenu* standard, const QPoint& globalPos);
    // Each lamp's state in words (tooltip, screen reader): what its colour
    // means now, and for the network lamp whether the service refused the
    // login or cannot be reached.
    void DescribeLamps();
    QString NetworkLampText() const;
    // The first refused login with the settings in use is said once in a
    // message; the lamp's tooltip keeps saying it.
    void NoteRefusedLogin();
    // Fits the window and its minimum into the screen it opens on.
    void FitToScreen();
    CColorFlag* LampOf(Lamp lamp) const;
    void RunOnUi(std::function<void()> fn);
    // Whether the user agrees to cut the write that runs.
    bool AgreeToCutTheWrite();
    // Answers the close question No once no change runs any more.
    void DropStaleCloseQuestion();

    QIcon icon_;
    CColorFlag* adapterLamp_ = nullptr;
    CColorFlag* deviceLamp_ = nullptr;
    CColorFlag* networkLamp_ = nullptr;
    QLabel* adapterLabel_ = nullptr;
    QLabel* deviceLabel_ = nullptr;
    QLabel* networkLabel_ = nullptr;
    QLabel* hardwareLabel_ = nullptr;
    QLabel* softwareLabel_ = nullptr;
    QLineEdit* modelField_ = nullptr;
    QLineEdit* versionField_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QPlainTextEdit* description_ = nullptr;
    QProgressBar* progress_ = nullptr;
    TonePlayer* tones_ = nullptr;
    // Asks the controller for due link hints while no link is up.
    QTimer* linkHints_ = nullptr;
    std::vector<QPointer<QMessageBox>> openBoxes_;
    // The question before closing during a write, while it is open.
    QPointer<QMessageBox> closeQuestion_;
    bool afterDoubleClick_ = false;
    bool refusalNoted_ = false;
    // The package file being installed: its question names it.
    QString installingFile_;
    RunSettings settings_;
    UiCallGate gate_;
    // Last, so that it goes first: its workers stop while the controls
    // they report to still exist.
    std::unique_ptr<CTarvelDlg> controller_;
};

// The window's icon, drawn at start (no picture files to ship).
QIcon TarvelIcon();
