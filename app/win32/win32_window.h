// The Windows dialog: template 102 with its lamps, fields, firmware list and
// progress bar, implementing the window operations for the controller.
//
// Worker threads call the window operations; each runs on the window's
// thread (posted as a task the caller waits for), in the order they were
// called, and a modal message holds up the reporting worker as it should.
// Once the window is closing, the operations return at once, so closing
// never waits on a worker that is reporting.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/window_ops.h"

class CTarvelDlg;
struct TarvelSettings;

class Win32Window : public WindowOps {
public:
    // `refused`: the settings the start refused, said once when the window
    // is up (with a missing login, if any).
    Win32Window(HINSTANCE instance, const TarvelSettings& settings, uint16_t langId,
                std::vector<std::string> refused = {});
    ~Win32Window() override;

    // Runs the dialog modally until the user closes it.
    void Run();

    // "Install from file…" with this file (UTF-8): read, checked and handed
    // to the controller, or refused with a warning. On the window's thread.
    void InstallFile(const std::string& path);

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

private:
    struct Task;

    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static INT_PTR CALLBACK AboutProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK LampProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR data);
    INT_PTR Handle(UINT msg, WPARAM wp, LPARAM lp);
    void OnInitDialog();
    void OnNotify(const NMHDR* header);
    void OnDoubleClick(POINT at);
    void OnPaintMinimised();
    // The column widths at the new DPI, the labels fitted again.
    void OnDpiChanged(UINT dpi);
    void ShowStartNotes();
    // The right-click menu: About and Install from file….
    void OnContextMenu(POINT at);
    // The file dialog, then InstallFile; not while a change runs.
    void InstallFromFile();
    // Whether the user agrees to cut the write that runs (closing does).
    bool AgreeToCutTheWrite();
    // Answers that question No once no change runs any more.
    void DropStaleCloseQuestion();
    // Runs fn on the window's thread and waits for it, unless closing.
    void OnWindowThread(std::function<void()> fn);
    HWND Item(int id) const { return GetDlgItem(hwnd_, id); }

    HINSTANCE instance_;
    const TarvelSettings& settings_;
    uint16_t langId_;
    std::vector<std::string> refused_;
    HWND hwnd_ = nullptr;
    HICON icon_ = nullptr;
    DWORD windowThread_ = 0;
    UINT dpi_ = 96;
    std::atomic<bool> closing_{false};
    // The close question is open (on the window's thread only).
    bool closeQuestionOpen_ = false;
    COLORREF lampColor_[3] = {RGB(255, 0, 0), RGB(255, 0, 0), RGB(255, 0, 0)};
    std::unique_ptr<CTarvelDlg> controller_;
};
