#pragma once
// The ntdll calls and values the file layer uses that not every SDK's
// headers declare.

#include "fs/windows_api.h"

#include <winternl.h>

#include <cstring>
#include <string_view>

extern "C" {
NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc,
                                    PVOID apcContext, PIO_STATUS_BLOCK io, PVOID information,
                                    ULONG length, FILE_INFORMATION_CLASS kind,
                                    BOOLEAN returnSingleEntry, PUNICODE_STRING mask,
                                    BOOLEAN restartScan);
BOOLEAN NTAPI RtlEqualUnicodeString(const UNICODE_STRING* a, const UNICODE_STRING* b,
                                    BOOLEAN caseInsensitive);
NTSTATUS NTAPI RtlUpcaseUnicodeString(UNICODE_STRING* destination, const UNICODE_STRING* source,
                                      BOOLEAN allocate);
}

namespace kivpak::fs::win {

// An information class newer than the headers' enumeration, whose range
// stops short of it.
inline FILE_INFORMATION_CLASS infoClass(int value) {
  static_assert(sizeof(FILE_INFORMATION_CLASS) == sizeof(int));
  FILE_INFORMATION_CLASS kind;
  std::memcpy(&kind, &value, sizeof kind);
  return kind;
}

// A counted string over text, which must outlive it.
inline UNICODE_STRING counted(std::wstring_view text) {
  UNICODE_STRING unicode{};
  unicode.Buffer = const_cast<wchar_t*>(text.data());
  unicode.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
  unicode.MaximumLength = unicode.Length;
  return unicode;
}

}  // namespace kivpak::fs::win
