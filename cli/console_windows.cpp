#include <windows.h>

#include <shellapi.h>

#include "archive/text.h"
#include "console.h"

namespace kivpak::cli {

std::vector<std::string> utf8Arguments(int, char**) {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return out;
  }
  for (int i = 1; i < count; ++i) {
    const std::wstring_view arg(wide[i]);
    out.push_back(text::fromUtf16(
        std::u16string_view(reinterpret_cast<const char16_t*>(arg.data()), arg.size())));
  }
  LocalFree(wide);
  return out;
}

void prepareConsole() {
  SetConsoleOutputCP(CP_UTF8);
}

}  // namespace kivpak::cli
