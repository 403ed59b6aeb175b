// The few names of the Windows dialog manager and GDI that the options dialog
// uses. On Windows they are the system's; elsewhere a stand-in of the same
// shape, driven by tests (native_dialog_manager.h).
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdint>

using BOOL = int;
using UINT = unsigned int;
using WORD = uint16_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using INT_PTR = intptr_t;
using LONG = int32_t;
using LPCSTR = const char*;

struct DialogWindow;
struct ModuleInstance;
struct DeviceContext;
using HWND = DialogWindow*;
using HINSTANCE = ModuleInstance*;
using HDC = DeviceContext*;

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;

#define CALLBACK
#define WINAPI
#define TRUE 1
#define FALSE 0
#define LOWORD(value) (static_cast<WORD>(static_cast<uintptr_t>(value) & 0xFFFF))
#define MAKEINTRESOURCEA(id) (reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(static_cast<WORD>(id))))

using DLGPROC = INT_PTR(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr UINT BST_UNCHECKED = 0;
constexpr UINT BST_CHECKED = 1;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOZORDER = 0x0004;

INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC procedure,
                               LPARAM initParam);
BOOL WINAPI EndDialog(HWND dialog, INT_PTR result);
BOOL WINAPI CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId);
UINT WINAPI IsDlgButtonChecked(HWND dialog, int id);
BOOL WINAPI GetWindowRect(HWND window, LPRECT rect);
HDC WINAPI GetDC(HWND window);
int WINAPI ReleaseDC(HWND window, HDC dc);
BOOL WINAPI SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
int WINAPI GetDeviceCaps(HDC dc, int index);
#endif

// The functions above, as the dialog calls them. On Windows they are found in
// USER32 and GDI32 when the dialog is first shown: a plug-in that imported
// them would load both libraries with itself, which costs each host process
// 50 ms under Wine, though most never show the dialog. Null when a library or
// one of its functions is missing.
struct DialogFunctions {
  INT_PTR(WINAPI* dialogBoxParamA)(HINSTANCE, LPCSTR, HWND, DLGPROC, LPARAM);
  BOOL(WINAPI* endDialog)(HWND, INT_PTR);
  BOOL(WINAPI* checkRadioButton)(HWND, int, int, int);
  UINT(WINAPI* isDlgButtonChecked)(HWND, int);
  BOOL(WINAPI* getWindowRect)(HWND, LPRECT);
  HDC(WINAPI* getDC)(HWND);
  int(WINAPI* releaseDC)(HWND, HDC);
  BOOL(WINAPI* setWindowPos)(HWND, HWND, int, int, int, int, UINT);
  int(WINAPI* getDeviceCaps)(HDC, int);
};
const DialogFunctions* dialogFunctions();
