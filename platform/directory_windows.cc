// Folder listings on Windows: the W functions, names narrowed to UTF-8.
#include <windows.h>

#include "platform/wide_windows.h"  // first: it undefines clashing macros

#include "platform/directory.h"
#include "platform/error.h"

namespace quilvane::platform {

std::vector<std::string> ListDirectory(const std::string& path) {
  std::string pattern = path.empty() ? std::string(".") : path;
  if (pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW data{};
  const HANDLE find = FindFirstFileExW(Widen(pattern).c_str(), FindExInfoBasic, &data,
                                       FindExSearchNameMatch, nullptr, 0);
  std::vector<std::string> names;
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A folder without entries has none to give, not even "." (a root).
    if (error == ERROR_FILE_NOT_FOUND) return names;
    throw MakeSystemError(path, static_cast<int>(error));
  }
  do {
    const std::wstring_view name(data.cFileName);
    if (name != L"." && name != L"..") names.push_back(Narrow(name));
  } while (FindNextFileW(find, &data));
  const DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) throw MakeSystemError(path, static_cast<int>(error));
  return names;
}

namespace {

struct FileId {
  DWORD volume, high, low;
  bool operator==(const FileId&) const = default;
};

FileId IdOf(const std::string& path) {
  // Backup semantics opens a folder; no access right is asked beyond its
  // attributes, and every sharing mode is allowed.
  const HANDLE h = CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    throw MakeSystemError(path, static_cast<int>(GetLastError()));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(h, &info);
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!ok) throw MakeSystemError(path, static_cast<int>(error));
  return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

}  // namespace

bool SameFolder(const std::string& a, const std::string& b) { return IdOf(a) == IdOf(b); }

}  // namespace quilvane::platform
