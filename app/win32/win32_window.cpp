#include "app/win32/win32_window.h"

#include <commctrl.h>
#include <commdlg.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "app/language.h"
#include "app/package_install.h"
#include "app/settings.h"
#include "app/settings_store.h"
#include "app/tarvel_dlg.h"
#include "app/ui_texts.h"
#include "app/win32/resource.h"
#include "app/win32/win32_layout.h"
#include "app/win32/win32_texts.h"
#include "support/os/win_text_windows.h"

namespace {

using wintext::Widen;

// Posted to the dialog with a task for the window's thread.
constexpr UINT kRunTask = WM_APP + 1;
// Posted at the end of the initialisation: the start notes wait until the
// dialog is up, so that their box has the window as its owner.
constexpr UINT kShowStartNotes = WM_APP + 2;
// Posted when the window has met another DPI, once the dialog manager has
// scaled the dialog: what it does not scale follows (wParam: the new DPI).
constexpr UINT kApplyDpi = WM_APP + 3;
// The timer that asks the controller why a plugged-in adapter cannot be used.
constexpr UINT_PTR kLinkHintTimer = 1;
// How often a waiting worker looks at the closing flag.
constexpr auto kClosingCheck = std::chrono::milliseconds(50);

constexpr int kLampIds[3] = {IDC_LAMP_ADAPTER, IDC_LAMP_DEVICE, IDC_LAMP_NETWORK};

int LampIndex(Lamp lamp) {
    switch (lamp) {
        case Lamp::Adapter: return 0;
        case Lamp::Device: return 1;
        case Lamp::Network: return 2;
    }
    return 0;
}

}  // namespace

struct Win32Window::Task {
    std::function<void()> fn;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
};

Win32Window::Win32Window(HINSTANCE instance, const TarvelSettings& settings, uint16_t langId,
                         std::vector<std::string> refused)
    : instance_(instance), settings_(settings), langId_(langId), refused_(std::move(refused)) {
    icon_ = LoadIconW(instance_, MAKEINTRESOURCEW(IDR_MAINFRAME));
    controller_ = std::make_unique<CTarvelDlg>(*this);
}

Win32Window::~Win32Window() {
    closing_ = true;
    // Workers end here; any of them that was reporting returns at once.
    controller_.reset();
}

void Win32Window::Run() {
    DialogBoxParamW(instance_, MAKEINTRESOURCEW(IDD_TARVEL_DIALOG), nullptr, &Win32Window::DialogProc,
                    reinterpret_cast<LPARAM>(this));
    closing_ = true;
    controller_->Close();
}

void Win32Window::OnWindowThread(std::function<void()> fn) {
    if (closing_ || !hwnd_) return;
    if (GetCurrentThreadId() == windowThread_) {
        fn();
        return;
    }
    auto task = std::make_shared<Task>();
    task->fn = std::move(fn);
    auto* posted = new std::shared_ptr<Task>(task);
    if (!PostMessageW(hwnd_, kRunTask, 0, reinterpret_cast<LPARAM>(posted))) {
        delete posted;
        return;
    }
    std::unique_lock lock(task->m);
    while (!task->done && !closing_) task->cv.wait_for(lock, kClosingCheck);
}

INT_PTR CALLBACK Win32Window::DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
        auto* self = reinterpret_cast<Win32Window*>(lp);
        SetWindowLongPtrW(hwnd, DWLP_USER, lp);
        self->hwnd_ = hwnd;
        self->windowThread_ = GetCurrentThreadId();
        self->OnInitDialog();
        return TRUE;
    }
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    return self ? self->Handle(msg, wp, lp) : FALSE;
}

void Win32Window::OnInitDialog() {
    // Every text of the window from here on is in the language the
    // controller chooses from the same langId when it starts.
    ChooseLanguage(LanguageOf(langId_));
    // The about entry of the system menu, when its text is there.
    wchar_t about[128] = {};
    LoadStringW(instance_, IDS_ABOUTBOX, about, 128);
    HMENU menu = GetSystemMenu(hwnd_, FALSE);
    if (menu && about[0]) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, about);
    }
    // The Qt window's "Install from file…" is on its right-click menu; here
    // it is there and on the system menu, beside About.
    if (menu)
        AppendMenuW(menu, MF_STRING, IDM_INSTALLFROMFILE,
                    Widen(Win32TextOf(Win32TextId::MenuInstallFromFile)).c_str());
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));

    // The labels, the list's columns and the lamps are made ready before
    // the controller starts its workers: from then on a worker may report
    // at any moment (the adapter link comes up, a device is found), and what
    // its report changes must be there already: a lamp that paints its
    // colour, a list with the columns its rows go into.
    SetDlgItemTextW(hwnd_, IDC_DEVICE_LABEL, Widen(LabelText(LabelId::DeviceLink)).c_str());
    SetDlgItemTextW(hwnd_, IDC_NET_LABEL, Widen(LabelText(LabelId::NetLink)).c_str());
    SetDlgItemTextW(hwnd_, IDC_HW_LABEL, Widen(LabelText(LabelId::HardwareVersion)).c_str());
    SetDlgItemTextW(hwnd_, IDC_SW_LABEL, Widen(LabelText(LabelId::SoftwareVersion)).c_str());
    // The English texts are wider than the template's labels.
    FitLabelsToText(hwnd_);

    HWND list = Item(IDC_FIRMWARE_LIST);
    dpi_ = WindowDpi(hwnd_);
    for (int c = 0; c < kFirmwareColumns; ++c) {
        std::wstring heading = Widen(ColumnHeading(c));
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        column.fmt = c == 0 ? LVCFMT_CENTER : LVCFMT_LEFT;
        // The widths are pixels at 96 DPI; the window may be drawn at another.
        column.cx = ScaledToDpi(ColumnWidth(c), dpi_);
        column.pszText = heading.data();
        SendMessageW(list, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&column));
    }
    const LRESULT ex = SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, ex | LVS_EX_FULLROWSELECT);

    // The three push buttons become lamps that paint their colour.
    for (int i = 0; i < 3; ++i)
        SetWindowSubclass(Item(kLampIds[i]), &Win32Window::LampProc, static_cast<UINT_PTR>(i),
                          reinterpret_cast<DWORD_PTR>(this));

    // The controller sets the title, wires and starts its workers.
    controller_->OnInitDialog(settings_, langId_);
    // No hint is due while a link is up: the timer runs only while the
    // adapter lamp is not green (SetLampColor).
    if (!controller_->LinkUp()) SetTimer(hwnd_, kLinkHintTimer, static_cast<UINT>(kLinkHintCheckInterval.count()), nullptr);
    PostMessageW(hwnd_, kShowStartNotes, 0, 0);
}

void Win32Window::ShowStartNotes() {
    // This dialog has no settings dialog: the fix is named in the registry
    // and the Credential Manager.
    const std::string text = StartNotesText(
        refused_, settings_,
        Win32TextOf(Win32TextId::StartNotesFix));
    if (!text.empty()) ShowMessage(text, MessageIcon::Warning);
}

LRESULT CALLBACK Win32Window::LampProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR data) {
    if (msg == WM_PAINT) {
        auto* self = reinterpret_cast<Win32Window*>(data);
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT rc;
        GetClientRect(hwnd, &rc);
        HBRUSH brush = CreateSolidBrush(self->lampColor_[id]);
        FillRect(dc, &rc, brush);
        DeleteObject(brush);
        EndPaint(hwnd, &ps);
        return 0;
    }
    if (msg == WM_ERASEBKGND) return 1;
    if (msg == WM_NCDESTROY) RemoveWindowSubclass(hwnd, &Win32Window::LampProc, id);
    return DefSubclassProc(hwnd, msg, wp, lp);
}

INT_PTR Win32Window::Handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case kRunTask: {
            auto* posted = reinterpret_cast<std::shared_ptr<Task>*>(lp);
            std::shared_ptr<Task> task = *posted;
            delete posted;
            DropStaleCloseQuestion();
            if (!closing_) task->fn();
            {
                std::lock_guard lock(task->m);
                task->done = true;
            }
            task->cv.notify_all();
            return TRUE;
        }
        case kShowStartNotes: ShowStartNotes(); return TRUE;
        case WM_DPICHANGED:
            // The dialog manager scales the dialog and its controls itself.
            PostMessageW(hwnd_, kApplyDpi, LOWORD(wp), 0);
            return FALSE;
        case kApplyDpi: OnDpiChanged(static_cast<UINT>(wp)); return TRUE;
        case WM_TIMER:
            // A message box opened here runs its own loop, in which the timer
            // comes again: the controller tells each cause once all the same.
            if (wp == kLinkHintTimer && !closing_) controller_->CheckLinkAccess();
            return TRUE;
        case WM_SYSCOMMAND:
            if ((wp & 0xFFF0) == IDM_ABOUTBOX) {
                DialogBoxParamW(instance_, MAKEINTRESOURCEW(IDD_ABOUTBOX), hwnd_, &Win32Window::AboutProc, 0);
                return TRUE;
            }
            if ((wp & 0xFFF0) == IDM_INSTALLFROMFILE) {
                InstallFromFile();
                return TRUE;
            }
            return FALSE;
        case WM_CONTEXTMENU:
            OnContextMenu({static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))});
            return TRUE;
        case WM_PAINT:
            if (IsIconic(hwnd_)) {
                OnPaintMinimised();
                return TRUE;
            }
            return FALSE;
        case WM_QUERYDRAGICON: SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, reinterpret_cast<LONG_PTR>(icon_)); return TRUE;
        case WM_NOTIFY: OnNotify(reinterpret_cast<const NMHDR*>(lp)); return FALSE;
        case WM_LBUTTONDBLCLK: OnDoubleClick({static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))}); return FALSE;
        case WM_COMMAND:
            if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
                // A write under way is cut by closing: the user decides.
                if (controller_->ChangeRunning() && !AgreeToCutTheWrite()) return TRUE;
                closing_ = true;
                KillTimer(hwnd_, kLinkHintTimer);
                controller_->Close();
                EndDialog(hwnd_, LOWORD(wp));
                return TRUE;
            }
            return FALSE;
        default: return FALSE;
    }
}

bool Win32Window::AgreeToCutTheWrite() {
    const std::wstring text = Widen(MessageText(MessageId::CloseDuringWrite));
    const std::wstring caption = Widen(kAppName);
    closeQuestionOpen_ = true;
    const int answer = MessageBoxW(hwnd_, text.c_str(), caption.c_str(), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    closeQuestionOpen_ = false;
    return answer == IDYES;
}

// The close question is about a write that runs. The change's end reaches
// this thread first as one of the window operations (the bar or the list,
// before the result's message): from then on the question is answered No,
// so that the result shows alone and the window stays.
void Win32Window::DropStaleCloseQuestion() {
    if (!closeQuestionOpen_ || controller_->ChangeRunning()) return;
    // The question is the one Yes/No box this window owns.
    struct Search {
        HWND owner;
        HWND found;
    } search{hwnd_, nullptr};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND h, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            wchar_t cls[16] = {};
            GetClassNameW(h, cls, 16);
            if (GetWindow(h, GW_OWNER) != s->owner || std::wstring(cls) != L"#32770" || !GetDlgItem(h, IDNO))
                return TRUE;
            s->found = h;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (!search.found) return;
    closeQuestionOpen_ = false;
    SendMessageW(search.found, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(search.found, IDNO)));
}

INT_PTR CALLBACK Win32Window::AboutProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM) {
    if (msg == WM_INITDIALOG) return TRUE;
    if (msg == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
        EndDialog(hwnd, LOWORD(wp));
        return TRUE;
    }
    return FALSE;
}

void Win32Window::OnContextMenu(POINT at) {
    // From the keyboard (Shift+F10, the menu key) the point is (-1, -1):
    // the menu opens at the window's corner.
    if (at.x == -1 && at.y == -1) {
        RECT rc;
        GetWindowRect(hwnd_, &rc);
        at = {rc.left, rc.top};
    }
    wchar_t about[128] = {};
    LoadStringW(instance_, IDS_ABOUTBOX, about, 128);
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    if (about[0]) AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, about);
    // Not while a change runs (the list is disabled then).
    const UINT install = IsWindowEnabled(Item(IDC_FIRMWARE_LIST)) ? MF_ENABLED : MF_GRAYED;
    AppendMenuW(menu, MF_STRING | install, IDM_INSTALLFROMFILE,
                Widen(Win32TextOf(Win32TextId::MenuInstallFromFile)).c_str());
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, hwnd_, nullptr));
    DestroyMenu(menu);
    if (chosen) SendMessageW(hwnd_, WM_SYSCOMMAND, chosen, 0);
}

void Win32Window::InstallFromFile() {
    if (closing_ || !IsWindowEnabled(Item(IDC_FIRMWARE_LIST))) return;
    // Each filter is its name and its pattern, each ended by a null; two
    // nulls end the list.
    std::wstring filter = Widen(Win32TextOf(Win32TextId::PackageFilesFilter));
    filter += L'\0';
    filter += L"*.cab";
    filter += L'\0';
    filter += Widen(Win32TextOf(Win32TextId::AllFilesFilter));
    filter += L'\0';
    filter += L"*.*";
    filter += L'\0';
    const std::wstring title = Widen(Win32TextOf(Win32TextId::InstallTitle));
    std::wstring path(32768, L'\0');  // room for a long path
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = hwnd_;
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = path.data();
    ofn.nMaxFile = static_cast<DWORD>(path.size());
    ofn.lpstrTitle = title.c_str();
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
    if (!GetOpenFileNameW(&ofn)) return;
    InstallFile(wintext::Narrow(path.c_str()));
}

void Win32Window::InstallFile(const std::string& path) {
    const std::string refused = InstallPackageFile(*controller_, path);
    if (!refused.empty()) ShowMessage(refused, MessageIcon::Warning);
}

void Win32Window::OnNotify(const NMHDR* header) {
    if (header->idFrom != IDC_FIRMWARE_LIST) return;
    if (header->code != NM_CLICK && header->code != NM_DBLCLK) return;
    const int row = reinterpret_cast<const NMITEMACTIVATE*>(header)->iItem;
    if (header->code == NM_CLICK)
        controller_->OnListClick(row);
    else
        controller_->OnListDblClick(row);
}

void Win32Window::OnDoubleClick(POINT at) {
    HWND label = Item(IDC_ADAPTER_LABEL);
    if (!label) return;
    RECT rc;
    GetWindowRect(label, &rc);
    MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&rc), 2);
    // All four edges count as inside.
    if (at.x >= rc.left && at.x <= rc.right && at.y >= rc.top && at.y <= rc.bottom) controller_->OnDebugGesture();
}

void Win32Window::OnDpiChanged(UINT dpi) {
    if (dpi == 0 || dpi == dpi_) return;
    HWND list = Item(IDC_FIRMWARE_LIST);
    for (int c = 0; c < kFirmwareColumns; ++c) {
        const int width = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, c, 0));
        SendMessageW(list, LVM_SETCOLUMNWIDTH, c, MulDiv(width, static_cast<int>(dpi), static_cast<int>(dpi_)));
    }
    dpi_ = dpi;
    FitLabelsToText(hwnd_);
}

void Win32Window::OnPaintMinimised() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    SendMessageW(hwnd_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT rc;
    GetClientRect(hwnd_, &rc);
    const int x = (rc.right - rc.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (rc.bottom - rc.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, icon_);
    EndPaint(hwnd_, &ps);
}

void Win32Window::SetLampColor(Lamp lamp, uint32_t color) {
    OnWindowThread([this, lamp, color] {
        const int i = LampIndex(lamp);
        lampColor_[i] = color;
        InvalidateRect(Item(kLampIds[i]), nullptr, TRUE);
        if (lamp != Lamp::Adapter) return;
        if (color == kColorGreen) {
            KillTimer(hwnd_, kLinkHintTimer);
        } else if (!closing_) {
            SetTimer(hwnd_, kLinkHintTimer, static_cast<UINT>(kLinkHintCheckInterval.count()), nullptr);
        }
    });
}

void Win32Window::SetModelText(const std::string& text) {
    OnWindowThread([this, w = Widen(text)] { SetDlgItemTextW(hwnd_, IDC_MODEL, w.c_str()); });
}

void Win32Window::SetVersionText(const std::string& text) {
    OnWindowThread([this, w = Widen(text)] { SetDlgItemTextW(hwnd_, IDC_VERSION, w.c_str()); });
}

void Win32Window::SetDescriptionText(const std::string& text) {
    OnWindowThread([this, w = Widen(text)] { SetDlgItemTextW(hwnd_, IDC_DESCRIPTION, w.c_str()); });
}

void Win32Window::FillFirmwareList(int result, const std::vector<FirmwareRow>& rows) {
    OnWindowThread([this, result, &rows] {
        HWND list = Item(IDC_FIRMWARE_LIST);
        SendMessageW(list, WM_SETREDRAW, FALSE, 0);
        SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
        if (result == 0) {
            for (size_t i = 0; i < rows.size(); ++i) {
                std::wstring text = Widen(rows[i].columns[0]);
                LVITEMW item{};
                item.mask = LVIF_TEXT;
                item.iItem = static_cast<int>(i);
                item.pszText = text.data();
                const int at = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
                for (int c = 1; c < kFirmwareColumns; ++c) {
                    std::wstring cell = Widen(rows[i].columns[c]);
                    LVITEMW sub{};
                    sub.iSubItem = c;
                    sub.pszText = cell.data();
                    SendMessageW(list, LVM_SETITEMTEXTW, at, reinterpret_cast<LPARAM>(&sub));
                }
            }
        }
        SendMessageW(list, WM_SETREDRAW, TRUE, 0);
        RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    });
}

void Win32Window::ClearFirmwareList() {
    OnWindowThread([this] { SendMessageW(Item(IDC_FIRMWARE_LIST), LVM_DELETEALLITEMS, 0, 0); });
}

void Win32Window::EnableFirmwareList(bool on) {
    OnWindowThread([this, on] { EnableWindow(Item(IDC_FIRMWARE_LIST), on ? TRUE : FALSE); });
}

void Win32Window::SetProgressRange(int maximum) {
    OnWindowThread([this, maximum] { SendMessageW(Item(IDC_PROGRESS), PBM_SETRANGE32, 0, maximum); });
}

void Win32Window::SetProgress(int position) {
    OnWindowThread([this, position] { SendMessageW(Item(IDC_PROGRESS), PBM_SETPOS, position, 0); });
}

void Win32Window::Beep(uint32_t frequencyHz, uint32_t durationMs) {
    // The system's tone call blocks the calling thread, not the window.
    if (!closing_) ::Beep(frequencyHz, durationMs);
}

void Win32Window::ShowMessage(const std::string& text, MessageIcon icon) {
    UINT style = MB_OK;
    switch (icon) {
        case MessageIcon::Information: style |= MB_ICONINFORMATION; break;
        case MessageIcon::Warning: style |= MB_ICONEXCLAMATION; break;
        case MessageIcon::Error: style |= MB_ICONERROR; break;
    }
    OnWindowThread([this, w = Widen(text), style] { MessageBoxW(hwnd_, w.c_str(), Widen(kAppName).c_str(), style); });
}

bool Win32Window::AskConfirm(const std::string& text) {
    bool ok = false;
    OnWindowThread([this, w = Widen(text), &ok] {
        ok = MessageBoxW(hwnd_, w.c_str(), Widen(kAppName).c_str(), MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
    });
    return ok;
}

void Win32Window::SetTitle(const std::string& text) {
    OnWindowThread([this, w = Widen(text)] { SetWindowTextW(hwnd_, w.c_str()); });
}
