// The parts of the dialog's layout that its template cannot fix: labels
// whose text in the user's language is wider than the template made room
// for, and the firmware list's column widths, which are given in pixels at
// 96 DPI. The rest of the layout stays the template's, scaled by the
// dialog manager at each monitor's DPI.
#pragma once

#include <windows.h>

// Widens each of the dialog's labels (lamp labels, version field labels)
// to the width its text takes in the dialog's font, never narrower than the
// template made it and never past the group box that frames it. A label's
// text must be set before.
void FitLabelsToText(HWND dialog);

// The DPI the window is drawn at now (96 where the system cannot say).
UINT WindowDpi(HWND window);

// A width in pixels at 96 DPI, at this DPI.
int ScaledToDpi(int pixels, UINT dpi);
