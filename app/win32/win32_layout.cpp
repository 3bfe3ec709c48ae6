#include "app/win32/win32_layout.h"

#include <algorithm>
#include <string>

#include "app/win32/resource.h"

namespace {

// The labels that show a text of the user's language, with the right edge
// (in dialog units) that the group box framing them leaves: the lamp
// labels' box ends at 84, the version fields' at 272, and the fields
// themselves keep 7 units from it, as do the labels above them.
struct FittedLabel {
    int id;
    int rightEdge;
};
constexpr FittedLabel kFittedLabels[] = {
    {IDC_DEVICE_LABEL, 82},
    {IDC_NET_LABEL, 82},
    {IDC_HW_LABEL, 265},
    {IDC_SW_LABEL, 265},
};

// The width of the control's text in its own font, in pixels.
int TextWidth(HWND control) {
    const int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(control, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    HDC dc = GetDC(control);
    if (!dc) return 0;
    const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), length, &size);
    SelectObject(dc, previous);
    ReleaseDC(control, dc);
    return size.cx;
}

}  // namespace

void FitLabelsToText(HWND dialog) {
    for (const FittedLabel& fitted : kFittedLabels) {
        HWND label = GetDlgItem(dialog, fitted.id);
        if (!label) continue;
        RECT rc;
        GetWindowRect(label, &rc);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rc), 2);
        // The group box's edge in this dialog's pixels (its font and DPI).
        RECT edge{fitted.rightEdge, 0, fitted.rightEdge, 0};
        MapDialogRect(dialog, &edge);
        // A static control draws its text from its left edge with nothing
        // in front: the text's own width is all it needs, plus one pixel
        // for the last glyph's overhang.
        const int wanted = rc.left + TextWidth(label) + 1;
        const int right = std::max<int>(rc.right, std::min<int>(wanted, edge.right));
        if (right != rc.right)
            SetWindowPos(label, nullptr, 0, 0, right - rc.left, rc.bottom - rc.top,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

UINT WindowDpi(HWND window) {
    // GetDpiForWindow is Windows 10's (1607); before it, every window is at
    // the system's DPI.
    using DpiForWindow = UINT(WINAPI*)(HWND);
    static const auto dpiForWindow = reinterpret_cast<DpiForWindow>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (dpiForWindow) {
        if (const UINT dpi = dpiForWindow(window)) return dpi;
    }
    HDC dc = GetDC(window);
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 0;
    if (dc) ReleaseDC(window, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

int ScaledToDpi(int pixels, UINT dpi) { return MulDiv(pixels, static_cast<int>(dpi), 96); }
