/*
 * Tests the window without running a job: its layout and styles, closing, the proposed
 * destination, the two pickers and reading text from a field. Each test gets a freshly started
 * application from the fixture and drives it with sent commands, so results can be checked as soon
 * as a command returns. The layout test compares the live controls both with a table and with the
 * recorded creation calls, as the two differ in places.
 */
#include "window_fixture.h"

namespace kivpak::ui {
namespace {

// One row per child window, in creation order. The style is that of the finished control, so it
// includes WS_DISABLED for buttons that start out disabled; WS_CHILD and WS_VISIBLE are added by
// the test.
struct expectedControl {
  std::string className;
  std::string text;
  DWORD style;
  RECT rect;  // client coordinates
  int id;
};

TEST_F(MainWindow, FreshWindowHasItsTitleSizeAndFourteenControls) {
  EXPECT_EQ(textOf(window_), "Kivpak Extractor 1.2 \u2013 Elvarin");
  RECT outer{};
  GetWindowRect(window_, &outer);
  EXPECT_EQ(outer.left, 200);
  EXPECT_EQ(outer.top, 130);
  EXPECT_EQ(outer.right - outer.left, 741);
  EXPECT_EQ(outer.bottom - outer.top, 468);
  const auto style = static_cast<DWORD>(GetWindowLongW(window_, GWL_STYLE));
  EXPECT_EQ(style & 0x00CA0000u, 0x00CA0000u);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0u) << "no sizing border, no maximise box";

  const expectedControl expected[] = {
      {"Static", "Kivpak Extractor", 0, {28, 24, 683, 57}, 0},
      {"Static",
       "Extract WordPress backups directly to a folder \u2014 no installation needed.",
       0,
       {30, 61, 690, 87},
       0},
      {"Static", "1. Select .kivpak backup", 0, {30, 103, 390, 126}, 0},
      {"Edit", "", 0x00810080, {30, 128, 577, 157}, 101},
      {"Button", "Browse", 0x00010000, {589, 128, 693, 157}, 102},
      {"Static", "2. Choose destination folder", 0, {30, 178, 390, 201}, 0},
      {"Edit", "", 0x00810080, {30, 203, 577, 232}, 103},
      {"Button", "Choose Folder", 0x00010000, {589, 203, 693, 232}, 104},
      {"Button", "Extract Files", 0x00010000, {30, 264, 199, 302}, 105},
      {"Button", "Cancel", 0x00010000 | WS_DISABLED, {209, 264, 315, 302}, 106},
      {"Button", "Open Folder", 0x00010000 | WS_DISABLED, {327, 264, 476, 302}, 107},
      {"msctls_progress32", "", 0, {30, 333, 693, 354}, 0},
      {"Static", "Choose a backup file to get started.", 0, {30, 367, 690, 394}, 0},
      {"Static",
       "Supports standard .kivpak archives. Encrypted archives are not supported.",
       0,
       {30, 395, 690, 422},
       0},
  };
  std::vector<HWND> children;
  // Walks the children in Z-order, which must match the order of the table and of the creation
  // calls. Adding or moving a control in the program therefore means changing the row at the same
  // place.
  for (HWND c = GetWindow(window_, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    children.push_back(c);
  }
  ASSERT_EQ(children.size(), std::size(expected));
  // Control i is compared with created[i + 1], so the counts must agree before the loop uses that
  // index.
  ASSERT_EQ(created.size(), 1 + std::size(expected));  // the main window, then its controls
  EXPECT_EQ(narrow(created[0].className), "KivpakUtpakkerNative2026");
  EXPECT_EQ(created[0].style, 0x00CA0000u);
  EXPECT_EQ(created[0].parent, nullptr);
  const HGDIOBJ guiFont = GetStockObject(DEFAULT_GUI_FONT);
  for (std::size_t i = 0; i < children.size(); ++i) {
    SCOPED_TRACE("control " + std::to_string(i + 1));
    const HWND c = children[i];
    const expectedControl& e = expected[i];
    EXPECT_TRUE(_stricmp(classOf(c).c_str(), e.className.c_str()) == 0) << classOf(c);
    EXPECT_EQ(textOf(c), e.text);
    EXPECT_EQ(GetDlgCtrlID(c), e.id);
    RECT r{};
    GetWindowRect(c, &r);
    // Treats the rectangle as two points and turns screen coordinates into client coordinates,
    // which the table uses.
    MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, e.rect.left);
    EXPECT_EQ(r.top, e.rect.top);
    EXPECT_EQ(r.right, e.rect.right);
    EXPECT_EQ(r.bottom, e.rect.bottom);
    // As the program asked for it; an edit control then takes WS_BORDER off
    // its own style to draw the border itself.
    const createdWindow& asked = created[i + 1];
    EXPECT_EQ(narrow(asked.className), e.className == "Static"   ? "STATIC"
                                       : e.className == "Edit"   ? "EDIT"
                                       : e.className == "Button" ? "BUTTON"
                                                                 : e.className);
    // WS_DISABLED is masked out because the buttons are created enabled and disabled afterwards.
    // Cancel is asked for with 0x00010000 plus WS_CHILD and WS_VISIBLE, although its row also has
    // WS_DISABLED.
    EXPECT_EQ(asked.style, (e.style & ~static_cast<DWORD>(WS_DISABLED)) | WS_CHILD | WS_VISIBLE);
    EXPECT_EQ(asked.parent, window_);
    EXPECT_EQ(asked.id, e.id);
    const auto childStyle = static_cast<DWORD>(GetWindowLongW(c, GWL_STYLE));
    const DWORD stripped = e.className == "Edit" ? static_cast<DWORD>(WS_BORDER) : 0u;
    // The upper half holds the general window styles and the lower half those of the control's
    // class, so they are checked apart. An edit row of 0x00810080 loses WS_BORDER (0x00800000) and
    // gains WS_CHILD and WS_VISIBLE: 0x50010000 above, 0x0080 below.
    EXPECT_EQ(childStyle & 0xFFFF0000u,
              (e.style | WS_CHILD | WS_VISIBLE) & ~stripped & 0xFFFF0000u);
    EXPECT_EQ(childStyle & 0xFFFFu, e.style & 0xFFFFu);
    EXPECT_EQ(IsWindowEnabled(c) != 0, (e.style & WS_DISABLED) == 0);
    EXPECT_EQ(reinterpret_cast<HGDIOBJ>(SendMessageW(c, WM_GETFONT, 0, 0)), guiFont);
  }
  PBRANGE range{};
  SendMessageW(progressBar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iLow, 0);
  EXPECT_EQ(range.iHigh, 100);
  EXPECT_EQ(SendMessageW(progressBar, PBM_GETPOS, 0, 0), 0);
}

TEST_F(MainWindow, ClosingWhenIdleEndsTheProgram) {
  PostMessageW(window_, WM_CLOSE, 0, 0);
  // The exit code is read after the join, when runApplication has returned. It starts at -1, so 0
  // can only come from that return.
  thread_.join();
  // Gives TearDown a thread that it can join.
  thread_ = std::thread([] {});
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_EQ(exitCode_, 0);
}

struct proposalCase {
  std::wstring backup;
  std::string destination;
};

TEST_F(MainWindow, ChoosingABackupProposesADestination) {
  // The ending is matched in any case and removed once. "Site.KIVPAK.bin" loses both parts as a
  // single ending, while "x.bin.bin" keeps its first .bin and "site.bin.kivpak" becomes
  // "site.bin". A name that is nothing but the ending leaves just "-extracted".
  const proposalCase cases[] = {
      {L"C:\\Backups\\Site.KIVPAK.bin", "C:\\Backups\\Site-extracted"},
      {L"C:\\b\\x.bin.bin", "C:\\b\\x.bin-extracted"},
      {L"C:\\b\\site.bin.kivpak", "C:\\b\\site.bin-extracted"},
      {L"C:\\b\\My Site.KIVPAK", "C:\\b\\My Site-extracted"},
      {L"C:\\b\\.kivpak", "C:\\b\\-extracted"},
      {L"D:\\site.kivpak", "D:\\site-extracted"},
  };
  for (const proposalCase& c : cases) {
    // No job has run, so the button is enabled by hand; otherwise the check that choosing a backup
    // disables it would prove nothing. The loop also shows that a proposal nobody edited is
    // replaced by the next one.
    EnableWindow(openFolderButton, TRUE);
    browse(c.backup);
    EXPECT_EQ(textOf(sourceEdit), narrow(c.backup));
    EXPECT_EQ(textOf(destEdit), c.destination);
    EXPECT_FALSE(IsWindowEnabled(openFolderButton));
  }
}

TEST_F(MainWindow, TypedOrPickedDestinationStays) {
  browse(L"C:\\a\\one.kivpak");
  // Typing makes the destination the user's own, and the next backup must not overwrite it.
  type(destEdit, "D:\\mine");
  browse(L"C:\\a\\two.kivpak");
  EXPECT_EQ(textOf(destEdit), "D:\\mine");
  // A field with only spaces counts as empty, so proposals start again.
  type(destEdit, "   ");
  browse(L"C:\\a\\three.kivpak");
  EXPECT_EQ(textOf(destEdit), "C:\\a\\three-extracted");

  // A picked folder is kept like a typed one. The item list that the picker returned must be freed
  // exactly once.
  picker.folder = L"E:\\picked";
  EnableWindow(openFolderButton, TRUE);
  command(idChooseFolder);
  EXPECT_EQ(textOf(destEdit), "E:\\picked");
  EXPECT_FALSE(IsWindowEnabled(openFolderButton));
  EXPECT_EQ(picker.freed, 1);
  browse(L"C:\\a\\four.kivpak");
  EXPECT_EQ(textOf(destEdit), "E:\\picked");
}

TEST_F(MainWindow, CancelledPickersChangeNothing) {
  type(sourceEdit, "C:\\keep.kivpak");
  type(destEdit, "C:\\keep");
  EnableWindow(openFolderButton, TRUE);
  // Both picker paths are empty after SetUp, which the fakes treat as a cancel. With no error code
  // set no message box opens, so no watcher is needed, and as no item list was returned none may
  // be freed.
  command(idBrowse);
  command(idChooseFolder);
  EXPECT_EQ(textOf(sourceEdit), "C:\\keep.kivpak");
  EXPECT_EQ(textOf(destEdit), "C:\\keep");
  EXPECT_TRUE(IsWindowEnabled(openFolderButton));
  EXPECT_EQ(picker.freed, 0);
}

TEST_F(MainWindow, FilePickerRequestAndFailureMessage) {
  command(idBrowse);
  const OPENFILENAMEW& r = picker.lastRequest;
  EXPECT_EQ(r.lStructSize, 152u);
  EXPECT_EQ(r.hwndOwner, window_);
  EXPECT_EQ(r.nFilterIndex, 1u);
  EXPECT_EQ(r.nMaxFile, 32768u);
  EXPECT_EQ(r.Flags, 0x00081800u);
  EXPECT_EQ(narrow(picker.lastTitle), "Select Elvarin backup");
  EXPECT_EQ(r.lpstrInitialDir, nullptr);
  EXPECT_EQ(r.lpstrDefExt, nullptr);
  constexpr char16_t kFilter[] =
      u"Kivpak backup (*.kivpak;*.kivpak.bin)\0*.kivpak;*.kivpak.bin\0All files (*.*)\0*.*\0\0";
  // The literal ends with two written zeros and the one the compiler adds; the array size less one
  // drops the added one, matching the two that the fake records.
  EXPECT_EQ(picker.lastFilter, std::u16string(kFilter, std::size(kFilter) - 1));

  // An empty file together with an error code is a failure rather than a cancel, so the program
  // has to show a message with the code in four hexadecimal digits.
  picker.fileError = 2;
  // The watcher has to be running first, because the command returns only when the box has been
  // answered.
  std::future<answeredBox> box = answerMessageBox(IDOK);
  command(idBrowse);
  const answeredBox seen = box.get();
  EXPECT_EQ(seen.caption, "Kivpak Extractor");
  EXPECT_EQ(seen.text,
            "Windows could not open the file picker (error code 0x0002).\nYou can also paste the "
            "full file path into the field.");
  EXPECT_EQ(textOf(sourceEdit), "");
}

TEST_F(MainWindow, GetTextReturnsAtMost32767Units) {
  SendMessageW(sourceEdit, EM_SETLIMITTEXT, 0, 0);
  // The field holds 40000 units but getText returns the first 32767 of them; longer text is cut
  // rather than refused.
  type(sourceEdit, std::string(40000, 'x'));
  EXPECT_EQ(getText(sourceEdit), std::string(32767, 'x'));
  type(sourceEdit, "");
  EXPECT_EQ(getText(sourceEdit), "");
}

TEST_F(MainWindow, CommandsWithoutAJobDoNothing) {
  // Cancel without a job, a change notice from the source field and an identifier that no control
  // has must all pass without effect on the status line or the buttons.
  command(idCancel);
  command(idSourceEdit, EN_CHANGE);
  command(999);
  EXPECT_EQ(textOf(statusLabel), "Choose a backup file to get started.");
  EXPECT_TRUE(IsWindowEnabled(extractButton));
  EXPECT_FALSE(IsWindowEnabled(cancelButton));
}

}  // namespace
}  // namespace kivpak::ui
