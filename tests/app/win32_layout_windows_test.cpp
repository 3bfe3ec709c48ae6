// The Windows dialog's labels fitted to their text: a dialog made from a
// template in memory with the main window's labels where its template has
// them (37 dialog units wide for the version fields' labels), each given a
// text. The English texts, wider than that, are widened to their text's
// width within the group box; the Chinese ones, which fit, keep the
// template's width. Under Wine it needs an X display.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/win32/resource.h"
#include "app/win32/win32_layout.h"

namespace {

// A dialog template of the label controls, built as DLGTEMPLATE and
// DLGITEMTEMPLATE records are laid out: words, each item on a DWORD.
class Template {
public:
    Template() {
        Put32(DS_SETFONT | WS_POPUP);
        Put32(0);
        countAt_ = words_.size();
        Put16(0);  // items, counted below
        for (int v : {0, 0, 279, 277}) Put16(static_cast<WORD>(v));
        Put16(0);  // no menu
        Put16(0);  // the standard dialog class
        PutText(L"");
        Put16(9);
        PutText(L"MS Shell Dlg");
    }
    void AddLabel(int id, int x, int y, int cx, int cy) {
        while (words_.size() % 2) Put16(0);
        Put32(WS_CHILD | WS_VISIBLE | SS_LEFT);
        Put32(0);
        for (int v : {x, y, cx, cy}) Put16(static_cast<WORD>(v));
        Put16(static_cast<WORD>(id));
        Put16(0xFFFF);
        Put16(0x0082);  // static
        PutText(L"");
        Put16(0);
        ++words_[countAt_];
    }
    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

private:
    void Put16(WORD w) { words_.push_back(w); }
    void Put32(DWORD d) {
        Put16(LOWORD(d));
        Put16(HIWORD(d));
    }
    void PutText(const wchar_t* text) {
        for (const wchar_t* p = text; *p; ++p) Put16(static_cast<WORD>(*p));
        Put16(0);
    }
    std::vector<WORD> words_;
    size_t countAt_ = 0;
};

INT_PTR CALLBACK NoHandling(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

RECT InDialog(HWND dialog, int id) {
    RECT rc;
    GetWindowRect(GetDlgItem(dialog, id), &rc);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

int TextWidth(HWND control, const std::wstring& text) {
    HDC dc = GetDC(control);
    const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, previous);
    ReleaseDC(control, dc);
    return size.cx;
}

struct LabelCase {
    const char* name;
    const wchar_t* hardware;
    const wchar_t* software;
    bool widened;
};

TEST(Win32Layout, LabelsAreFittedToTheirText) {
    const std::wstring tooLong(200, L'W');
    const LabelCase cases[] = {
        {"English", L"Hardware Version:", L"Software Version:", true},
        {"Chinese", L"\u786c\u4ef6\u7248\u672c", L"\u8f6f\u4ef6\u7248\u672c", false},
        // A text longer than the box has room for stops at its edge.
        {"Too long", tooLong.c_str(), L"Software Version:", true},
    };
    for (const LabelCase& c : cases) {
        Template t;
        t.AddLabel(IDC_HW_LABEL, 108, 15, 37, 8);
        t.AddLabel(IDC_SW_LABEL, 108, 41, 37, 8);
        HWND dialog = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), t.Get(), nullptr, NoHandling, 0);
        // Wine makes no window without an X display: the Windows tests run
        // this again on one (scripts/windows-dialog-install.sh).
        if (!dialog && !std::getenv("DISPLAY")) GTEST_SKIP() << "no display to make windows on";
        ASSERT_NE(dialog, nullptr) << c.name;
        const std::wstring hardware = c.hardware;
        SetDlgItemTextW(dialog, IDC_HW_LABEL, hardware.c_str());
        SetDlgItemTextW(dialog, IDC_SW_LABEL, c.software);
        const RECT before = InDialog(dialog, IDC_HW_LABEL);
        FitLabelsToText(dialog);
        const RECT after = InDialog(dialog, IDC_HW_LABEL);
        RECT edge{265, 0, 265, 0};
        MapDialogRect(dialog, &edge);
        const int needed = TextWidth(GetDlgItem(dialog, IDC_HW_LABEL), hardware);
        EXPECT_EQ(after.left, before.left) << c.name;
        EXPECT_EQ(after.bottom - after.top, before.bottom - before.top) << c.name;
        if (c.widened) {
            EXPECT_GE(after.right - after.left, std::min<int>(needed, edge.right - after.left)) << c.name;
            EXPECT_LE(after.right, edge.right) << c.name;
            EXPECT_GT(after.right, before.right) << c.name;
        } else {
            EXPECT_EQ(after.right, before.right) << c.name;
            EXPECT_LE(needed, before.right - before.left) << c.name;
        }
        DestroyWindow(dialog);
    }
}

TEST(Win32Layout, PixelsAt96DpiScale) {
    EXPECT_EQ(ScaledToDpi(110, 96), 110);
    EXPECT_EQ(ScaledToDpi(110, 144), 165);
    EXPECT_EQ(ScaledToDpi(93, 192), 186);
}

}  // namespace
