#pragma once
// The Windows functions the program calls, bound in one place. Every call
// goes through windows(), so a test can watch or replace a function (a picker
// cannot run unattended) while everything else stays the real Windows API.

#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

namespace kivpak::ui {

struct windowsFunctions {
  // user32
  decltype(&::RegisterClassW) RegisterClassW = ::RegisterClassW;
  decltype(&::CreateWindowExW) CreateWindowExW = ::CreateWindowExW;
  decltype(&::DefWindowProcW) DefWindowProcW = ::DefWindowProcW;
  decltype(&::ShowWindow) ShowWindow = ::ShowWindow;
  decltype(&::UpdateWindow) UpdateWindow = ::UpdateWindow;
  decltype(&::GetMessageW) GetMessageW = ::GetMessageW;
  decltype(&::TranslateMessage) TranslateMessage = ::TranslateMessage;
  decltype(&::DispatchMessageW) DispatchMessageW = ::DispatchMessageW;
  decltype(&::SendMessageW) SendMessageW = ::SendMessageW;
  decltype(&::PostMessageW) PostMessageW = ::PostMessageW;
  decltype(&::PostQuitMessage) PostQuitMessage = ::PostQuitMessage;
  decltype(&::SetWindowTextW) SetWindowTextW = ::SetWindowTextW;
  decltype(&::GetWindowTextW) GetWindowTextW = ::GetWindowTextW;
  decltype(&::EnableWindow) EnableWindow = ::EnableWindow;
  decltype(&::MessageBoxW) MessageBoxW = ::MessageBoxW;
  decltype(&::DestroyWindow) DestroyWindow = ::DestroyWindow;
  decltype(&::LoadCursorW) LoadCursorW = ::LoadCursorW;
  // gdi32
  decltype(&::GetStockObject) GetStockObject = ::GetStockObject;
  // kernel32
  decltype(&::GetModuleHandleW) GetModuleHandleW = ::GetModuleHandleW;
  // comdlg32
  decltype(&::GetOpenFileNameW) GetOpenFileNameW = ::GetOpenFileNameW;
  decltype(&::CommDlgExtendedError) CommDlgExtendedError = ::CommDlgExtendedError;
  // shell32
  decltype(&::SHBrowseForFolderW) SHBrowseForFolderW = ::SHBrowseForFolderW;
  decltype(&::SHGetPathFromIDListW) SHGetPathFromIDListW = ::SHGetPathFromIDListW;
  decltype(&::ShellExecuteW) ShellExecuteW = ::ShellExecuteW;
  // ole32
  decltype(&::CoTaskMemFree) CoTaskMemFree = ::CoTaskMemFree;
  decltype(&::CoInitialize) CoInitialize = ::CoInitialize;
  decltype(&::CoUninitialize) CoUninitialize = ::CoUninitialize;
  // comctl32
  decltype(&::InitCommonControls) InitCommonControls = ::InitCommonControls;
};

// The one binding of the program. Read on the window thread (and for
// PostMessageW on the worker); tests replace entries before the window exists.
windowsFunctions& windows();

}  // namespace kivpak::ui
