#pragma once
// The main window: its fixed texts, layout, handles and flags, and the
// functions that the window procedure dispatches to. Everything here lives on
// the window thread unless a comment says otherwise.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kivpak::ui {

inline constexpr std::string_view kClassName = "KivpakUtpakkerNative2026";
inline constexpr std::string_view kTitle = "Kivpak Extractor 1.2 \u2013 Elvarin";
inline constexpr std::string_view kCaption = "Kivpak Extractor";
inline constexpr DWORD kWindowStyle = 0x00CA0000;  // caption, system menu, minimise box
inline constexpr int kWindowX = 200, kWindowY = 130, kWindowWidth = 741, kWindowHeight = 468;

// Control identifiers.
inline constexpr int idSourceEdit = 101;
inline constexpr int idBrowse = 102;
inline constexpr int idDestEdit = 103;
inline constexpr int idChooseFolder = 104;
inline constexpr int idExtract = 105;
inline constexpr int idCancel = 106;
inline constexpr int idOpenFolder = 107;

// The extraction worker's private messages, posted with wParam 0, lParam 0.
inline constexpr UINT msgProgress = WM_APP + 1;
inline constexpr UINT msgFinished = WM_APP + 2;

// MessageBoxW flags in use.
inline constexpr UINT kAlertError = MB_OK | MB_ICONERROR;              // 16
inline constexpr UINT kAlertInformation = MB_OK | MB_ICONINFORMATION;  // 64
inline constexpr UINT kAlertQuestion = MB_YESNO | MB_ICONQUESTION;     // 36

// Handles and flags (window thread only).
inline HWND mainWindow = nullptr;  // read by the worker to post its messages
inline HWND sourceEdit = nullptr;
inline HWND destEdit = nullptr;
inline HWND extractButton = nullptr;
inline HWND cancelButton = nullptr;
inline HWND openFolderButton = nullptr;
inline HWND progressBar = nullptr;
inline HWND statusLabel = nullptr;
inline HWND detailLabel = nullptr;
inline bool closeRequested = false;
// The close question is open; a job that ends meanwhile holds its result
// (finishHeld) until the question is answered.
inline bool closeQuestionOpen = false;
inline bool finishHeld = false;
inline bool destEditedByUser = false;
inline bool settingDest = false;

// The job state the window thread owns.
inline bool extracting = false;
inline std::function<void()> cancelJob;  // the running job's cancel, or empty
inline std::string openTarget;

// Controls.
void createControls();
HWND createControl(std::string_view className, std::string_view text, DWORD style, int x, int y,
                   int width, int height, int id);
void setText(HWND window, std::string_view text);
std::string getText(HWND window);
INT_PTR alert(std::string_view text, UINT flags);

// Pickers: the chosen path, or empty.
std::string fileDialog();
std::string folderDialog();

// The window procedure.
LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The extraction job and its display.
void beginExtract();
void onProgress();
void onFinished();
void openFolder();

// Start-up, window and message loop; returns when the window is gone.
int runApplication();

}  // namespace kivpak::ui
