// Plays the user of tarvel.exe's "Install from file…", as a test under
// Wine: starts the dialog, waits until it shows a controller, chooses
// "Install from file…" on its system menu, types the file's path into the
// file dialog and opens it, confirms the question, and prints the text of
// every message box the dialog shows ("box: TEXT") before it closes the
// dialog. The test's script (scripts/windows-dialog-install.sh) checks what
// reached the controller.
//
//   win32_install_driver.exe TARVEL_EXE PACKAGE_FILE [close-during-write]
// With close-during-write the dialog is closed once the write has begun,
// and the question it asks is left open: the change's end must answer it
// No (it is gone when the end message shows, and the dialog stays).
// Exit status 0 when the dialog ended with the end message of a change, 1
// otherwise (a box it did not expect, a step that never came).
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/win32/resource.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous for a loaded machine: Wine's first window of a prefix takes
// seconds, the change itself tens of them.
constexpr auto kStepTimeout = 120s;
constexpr auto kPoll = 100ms;
// The control ids of the system's file dialog: the file name's combo box
// (cmb13) and, in older dialogs, its plain edit (edt1).
constexpr int kFileNameCombo = 0x47C;
constexpr int kFileNameEdit = 0x480;
// The text of a message box is its static control of this id.
constexpr int kMessageText = 0xFFFF;

std::string Narrow(const std::wstring& wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring Widen(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
    return out;
}

std::wstring TextOf(HWND window) {
    wchar_t text[4096] = {};
    SendMessageTimeoutW(window, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000,
                        nullptr);
    return text;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// The visible dialogs (#32770) of the process, top-level windows all.
std::vector<HWND> DialogsOf(DWORD process) {
    struct Search {
        DWORD process;
        std::vector<HWND> found;
    } search{process, {}};
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto* s = reinterpret_cast<Search*>(context);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == s->process && IsWindowVisible(window) && ClassOf(window) == L"#32770")
                s->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Waits until `found` gives a window, or the step's time is up.
template <typename Find>
HWND WaitFor(const char* what, Find found) {
    const auto end = Clock::now() + kStepTimeout;
    while (Clock::now() < end) {
        if (HWND window = found()) return window;
        std::this_thread::sleep_for(kPoll);
    }
    std::fprintf(stderr, "driver: no %s\n", what);
    return nullptr;
}

// A dialog of the process that is not the main window.
HWND OtherDialog(DWORD process, HWND main) {
    for (HWND d : DialogsOf(process))
        if (d != main) return d;
    return nullptr;
}

void Click(HWND dialog, int button) { PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0); }

bool TypeFileName(HWND dialog, const std::wstring& path) {
    HWND field = GetDlgItem(dialog, kFileNameCombo);
    if (field && ClassOf(field).find(L"ComboBox") != std::wstring::npos) {
        if (HWND edit = FindWindowExW(field, nullptr, L"Edit", nullptr)) field = edit;
    }
    if (!field) field = GetDlgItem(dialog, kFileNameEdit);
    if (!field) return false;
    SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    return true;
}

// Closes the dialog once the write has begun (the list is disabled) and
// leaves its question open; true when the change's end then answered it:
// the question is gone before the end message shows.
bool CloseDuringTheWrite(DWORD process, HWND main, HWND confirmed) {
    WaitFor("box to close", [&]() -> HWND { return IsWindow(confirmed) ? nullptr : main; });
    HWND list = GetDlgItem(main, IDC_FIRMWARE_LIST);
    if (!WaitFor("write", [&]() -> HWND { return IsWindowEnabled(list) ? nullptr : main; })) return false;
    PostMessageW(main, WM_COMMAND, IDCANCEL, 0);
    HWND question = WaitFor("close question", [&]() -> HWND {
        HWND d = OtherDialog(process, main);
        return d && GetDlgItem(d, IDNO) ? d : nullptr;
    });
    if (!question) return false;
    std::printf("question: %s\n", Narrow(TextOf(GetDlgItem(question, kMessageText))).c_str());
    // The next box is the end's: by then the question must be gone.
    HWND end = WaitFor("end message", [&]() -> HWND {
        for (HWND d : DialogsOf(process))
            if (d != main && d != question && GetDlgItem(d, kMessageText)) return d;
        return nullptr;
    });
    if (!end) return false;
    const bool gone = !IsWindow(question) || !IsWindowVisible(question);
    std::printf("question %s when the end showed\n", gone ? "gone" : "still open");
    std::fflush(stdout);
    return gone;
}

}  // namespace

int main(int argc, char** argv) {
    const bool closeDuringWrite = argc == 4 && std::string(argv[3]) == "close-during-write";
    if (argc != 3 && !closeDuringWrite) {
        std::fprintf(stderr, "usage: win32_install_driver TARVEL_EXE PACKAGE_FILE [close-during-write]\n");
        return 2;
    }
    std::wstring command = L"\"" + Widen(argv[1]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION tarvel{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &tarvel)) {
        std::fprintf(stderr, "driver: cannot start %s (%lu)\n", argv[1], GetLastError());
        return 1;
    }
    const DWORD process = tarvel.dwProcessId;
    int status = 1;
    HWND main = WaitFor("main window", [&]() -> HWND {
        for (HWND d : DialogsOf(process))
            if (GetDlgItem(d, IDC_FIRMWARE_LIST)) return d;
        return nullptr;
    });
    // The controller is there when its model or version is shown.
    if (main && WaitFor("controller", [&]() -> HWND {
            return TextOf(GetDlgItem(main, IDC_VERSION)).empty() ? nullptr : main;
        })) {
        std::printf("driver: controller %s\n", Narrow(TextOf(GetDlgItem(main, IDC_VERSION))).c_str());
        PostMessageW(main, WM_SYSCOMMAND, IDM_INSTALLFROMFILE, 0);
        HWND files = WaitFor("file dialog", [&] { return OtherDialog(process, main); });
        if (files && TypeFileName(files, Widen(argv[2]))) {
            Click(files, IDOK);
            // Every box that follows: the question is confirmed, the next
            // box ends the change.
            for (int boxes = 0; boxes < 3; ++boxes) {
                HWND box = WaitFor("message box", [&]() -> HWND {
                    HWND d = OtherDialog(process, main);
                    return d && d != files && GetDlgItem(d, kMessageText) ? d : nullptr;
                });
                if (!box) break;
                const std::string text = Narrow(TextOf(GetDlgItem(box, kMessageText)));
                std::printf("box: %s\n", text.c_str());
                std::fflush(stdout);
                const bool question = GetDlgItem(box, IDCANCEL) && text.find('?') != std::string::npos;
                Click(box, IDOK);
                if (question && closeDuringWrite && !CloseDuringTheWrite(process, main, box)) break;
                // Until the box is gone, it is the one found.
                WaitFor("box to close", [&]() -> HWND { return IsWindow(box) ? nullptr : main; });
                files = nullptr;
                if (!question) {
                    status = 0;
                    break;
                }
            }
        }
    }
    if (main) PostMessageW(main, WM_COMMAND, IDCANCEL, 0);
    if (WaitForSingleObject(tarvel.hProcess, 30000) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "driver: tarvel.exe did not close\n");
        TerminateProcess(tarvel.hProcess, 1);
        status = 1;
    }
    CloseHandle(tarvel.hThread);
    CloseHandle(tarvel.hProcess);
    return status;
}
