/* The installer's custom action that locks the program's folder down before
 * any file is installed into it:
 *
 *   protect_folder.exe FOLDER
 *
 * The service runs quilvane.exe from FOLDER as LocalSystem and loads
 * fbclient.dll from beside it, so whoever can write there runs code as
 * LocalSystem. Wherever FOLDER is (a folder made under D:\ inherits the
 * right of every user to create and change files there), it gets the
 * Administrators as owner and a protected ACL: full control for SYSTEM and
 * the Administrators, read and execute for Users, nothing inherited from
 * its parent. A missing FOLDER is created with that ACL. In an existing one
 * (an upgrade, a folder made beforehand) every entry is judged by its owner
 * and ACL (folder_entry.c): one made private on purpose by SYSTEM or the
 * Administrators (a Quilvane.ini holding SenhaFTP, a private key) stays as
 * it is; every other takes the Administrators as owner and the folder's
 * ACL, whatever protection its owner gave it, so a DLL or settings file
 * planted beforehand is nobody's to change but the Administrators'. Links
 * are never followed: a FOLDER that is a link, a link (reparse point) or a
 * file with hard links in it, and a drive's root are refused, as is an
 * entry that cannot be locked; the refusal names it, on the error output
 * and in the Application event log (source "Quilvane").
 *
 * Run by the installer from its own copy (the Binary table), not from
 * FOLDER, where another user could have replaced it. Exit status 0 when the
 * folder is locked, 1 otherwise (the installation then rolls back).
 */
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <stdlib.h>
#include <string.h>
#include <stdio.h>
#include <wchar.h>

#include "packaging/windows/folder_entry.h"

/* SYSTEM, Administrators: full control; Users: read and execute (FRFX). */
#define ACES(flags) L"(A;" flags L";FA;;;SY)(A;" flags L";FA;;;BA)(A;" flags L";0x1200a9;;;BU)"
static const wchar_t kFolder[] = L"O:BAD:PAI" ACES(L"OICI");
/* What an entry inherits from the folder, as inheritance would write it. */
static const wchar_t kInheritedFile[] = L"O:BAD:AI" ACES(L"ID");
static const wchar_t kInheritedDir[] = L"O:BAD:AI" ACES(L"OICIID");

/* Taking ownership from another user and replacing an ACL that does not
 * grant us WRITE_DAC need these; LocalSystem holds them, disabled. */
static void EnablePrivileges(void) {
  static const wchar_t* const kNames[] = {SE_TAKE_OWNERSHIP_NAME, SE_RESTORE_NAME, SE_BACKUP_NAME};
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return;
  for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
    TOKEN_PRIVILEGES p = {1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
    if (LookupPrivilegeValueW(NULL, kNames[i], &p.Privileges[0].Luid)) {
      AdjustTokenPrivileges(token, FALSE, &p, 0, NULL, NULL);
    }
  }
  CloseHandle(token);
}

static PSECURITY_DESCRIPTOR Descriptor(const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR sd = NULL;
  return ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, NULL)
             ? sd
             : NULL;
}

/* Opens PATH itself, a link rather than what it points to. */
static HANDLE OpenEntry(const wchar_t* path, DWORD access) {
  return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                     NULL);
}

/* Writes the owner and the DACL of SDDL onto the open entry: ERROR_SUCCESS,
 * or the system's error code. */
static DWORD Apply(HANDLE h, const wchar_t* sddl, SECURITY_INFORMATION protection) {
  PSECURITY_DESCRIPTOR sd = Descriptor(sddl);
  if (!sd) return GetLastError();
  PSID owner = NULL;
  PACL dacl = NULL;
  BOOL defaulted = FALSE, present = FALSE;
  DWORD status = ERROR_INVALID_SECURITY_DESCR;
  if (GetSecurityDescriptorOwner(sd, &owner, &defaulted) &&
      GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) && present) {
    status = SetSecurityInfo(h, SE_FILE_OBJECT,
                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | protection,
                             owner, NULL, dacl, NULL);
  }
  LocalFree(sd);
  return status;
}

/* Tells why the installation stops, naming the entry: the installer
 * itself shows only that its action failed. */
static int Refuse(const wchar_t* format, const wchar_t* path, unsigned long code) {
  static const wchar_t kPrefix[] = L"Instala\u00e7\u00e3o do Quilvane recusada: ";
  const size_t n = wcslen(kPrefix) + wcslen(format) + wcslen(path) + 32;
  wchar_t* text = malloc(n * sizeof *text);
  if (!text) return 0;
  wcscpy(text, kPrefix);
  swprintf(text + wcslen(kPrefix), n - wcslen(kPrefix), format, path, code);
  fwprintf(stderr, L"%ls\n", text);
  HANDLE log = RegisterEventSourceW(NULL, L"Quilvane");
  if (log) {
    const wchar_t* strings[] = {text};
    ReportEventW(log, EVENTLOG_ERROR_TYPE, 0, 0, NULL, 1, 0, strings, NULL);
    DeregisterEventSource(log);
  }
  free(text);
  return 0;
}

static const wchar_t kCannotLock[] =
    L"n\u00e3o foi poss\u00edvel dar %ls aos Administradores com as permiss\u00f5es da pasta "
    L"(erro %lu do sistema); apague-o ou corrija-o e instale de novo.";

static const wchar_t kCannotList[] =
    L"n\u00e3o foi poss\u00edvel ler a pasta %ls (erro %lu do sistema).";

static Trustee TrusteeOf(PSID sid) {
  if (!sid || !IsValidSid(sid)) return kTrusteeOther;
  if (IsWellKnownSid(sid, WinLocalSystemSid)) return kTrusteeSystem;
  if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return kTrusteeAdministrators;
  if (IsWellKnownSid(sid, WinCreatorOwnerSid)) return kTrusteeCreatorOwner;
  return kTrusteeOther;
}

/* The entry's owner and ACL as the judgement reads them; 0 when they
 * cannot be read. */
static int JudgeOpenEntry(HANDLE h, const BY_HANDLE_FILE_INFORMATION* info, EntryVerdict* verdict) {
  PSECURITY_DESCRIPTOR sd = NULL;
  PSID owner = NULL;
  PACL dacl = NULL;
  const DWORD status =
      GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, NULL, &dacl, NULL, &sd);
  if (status != ERROR_SUCCESS) {
    SetLastError(status);
    return 0;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  EntrySecurity e = {0};
  e.is_dir = (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  e.is_link = (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  e.links = info->nNumberOfLinks;
  e.owner = TrusteeOf(owner);
  e.has_dacl = dacl != NULL;
  int ok = GetSecurityDescriptorControl(sd, &control, &revision);
  e.dacl_protected = (control & SE_DACL_PROTECTED) != 0;
  EntryAce* aces = NULL;
  if (ok && dacl && dacl->AceCount > 0) {
    aces = calloc(dacl->AceCount, sizeof *aces);
    ok = aces != NULL;
    for (WORD i = 0; ok && i < dacl->AceCount; ++i) {
      void* raw = NULL;
      ok = GetAce(dacl, i, &raw);
      if (!ok) break;
      const ACE_HEADER* header = raw;
      EntryAce* ace = &aces[i];
      ace->inherit_only = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
      ace->trustee = kTrusteeOther;
      switch (header->AceType) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_DENIED_ACE_TYPE: {
          /* Both kinds share the layout: header, mask, then the SID. */
          const ACCESS_ALLOWED_ACE* plain = raw;
          ace->kind = header->AceType == ACCESS_ALLOWED_ACE_TYPE ? kAceAllow : kAceDeny;
          ace->mask = plain->Mask;
          ace->trustee = TrusteeOf((PSID)&plain->SidStart);
          break;
        }
        case ACCESS_DENIED_OBJECT_ACE_TYPE:
        case ACCESS_DENIED_CALLBACK_ACE_TYPE:
        case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
          ace->kind = kAceDeny;
          break;
        default:
          ace->kind = kAceOther;
          break;
      }
    }
    e.aces = aces;
    e.ace_count = dacl->AceCount;
  }
  if (ok) *verdict = JudgeEntry(&e);
  free(aces);
  LocalFree(sd);
  return ok;
}

static wchar_t* Join(const wchar_t* dir, const wchar_t* name) {
  const size_t n = wcslen(dir) + 1 + wcslen(name) + 1;
  wchar_t* p = malloc(n * sizeof *p);
  if (p) swprintf(p, n, L"%ls\\%ls", dir, name);
  return p;
}

/* Locks one entry of the folder, or refuses it, naming it. */
static int SecureEntry(const wchar_t* path) {
  HANDLE h = OpenEntry(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER);
  if (h == INVALID_HANDLE_VALUE) return Refuse(kCannotLock, path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  EntryVerdict verdict = kEntryReset;
  int ok = GetFileInformationByHandle(h, &info) && JudgeOpenEntry(h, &info, &verdict);
  if (!ok) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    return Refuse(kCannotLock, path, code);
  }
  switch (verdict) {
    case kEntryKeep:
      break;
    case kEntryReset: {
      const DWORD status = Apply(
          h, (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? kInheritedDir : kInheritedFile,
          UNPROTECTED_DACL_SECURITY_INFORMATION);
      if (status != ERROR_SUCCESS) ok = Refuse(kCannotLock, path, status);
      break;
    }
    case kEntryRefuseLink:
      ok = Refuse(
          L"%ls \u00e9 um link (ponto de nova an\u00e1lise), que a instala\u00e7\u00e3o "
          L"n\u00e3o segue; apague-o e instale de novo.",
          path, 0);
      break;
    case kEntryRefuseHardLink:
      ok = Refuse(
          L"%ls tem outros nomes (links f\u00edsicos), e as permiss\u00f5es desse "
          L"arquivo n\u00e3o s\u00e3o do pacote; apague-o e instale de novo.",
          path, 0);
      break;
  }
  CloseHandle(h);
  return ok;
}

/* Locks every entry under DIR, depth first. A link there (a junction to
 * C:\Windows, say) is refused, neither followed nor kept: the service would
 * write through it as LocalSystem. */
static int SecureEntries(const wchar_t* dir) {
  wchar_t* pattern = Join(dir, L"*");
  if (!pattern) return 0;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern, &found);
  free(pattern);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || Refuse(kCannotList, dir, code);
  }
  int ok = 1;
  do {
    if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
    wchar_t* path = Join(dir, found.cFileName);
    const int is_dir = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    /* The entry is locked before it is listed: nobody adds to it meanwhile. */
    ok = path && SecureEntry(path) && (!is_dir || SecureEntries(path));
    free(path);
  } while (ok && FindNextFileW(search, &found));
  /* A listing cut short leaves entries unlocked. */
  const DWORD code = GetLastError();
  if (ok && code != ERROR_NO_MORE_FILES) ok = Refuse(kCannotList, dir, code);
  FindClose(search);
  return ok;
}

/* Creates the folders above PATH that are missing, with what they inherit. */
static void CreateParents(wchar_t* path) {
  /* Past the drive ("C:\") or the share ("\\server\share\"). */
  wchar_t* p = path;
  if (wcsncmp(p, L"\\\\", 2) == 0) {
    p = wcschr(p + 2, L'\\');
    if (p) p = wcschr(p + 1, L'\\');
  } else {
    p = wcschr(p, L'\\');
  }
  while (p && (p = wcschr(p + 1, L'\\')) != NULL) {
    *p = L'\0';
    CreateDirectoryW(path, NULL);
    *p = L'\\';
  }
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 1;
  const size_t len = wcslen(argv[1]);
  wchar_t* folder = malloc((len + 1) * sizeof *folder);
  if (!folder) return 1;
  wcscpy(folder, argv[1]);
  for (size_t n = len; n > 0 && (folder[n - 1] == L'\\' || folder[n - 1] == L'/'); --n) {
    folder[n - 1] = L'\0';
  }
  /* A drive's root is everybody's: its ACL is not ours to replace. */
  const size_t n = wcslen(folder);
  if (n < 3 || folder[n - 1] == L':' || wcschr(folder, L'\\') == NULL) {
    Refuse(
        L"%ls n\u00e3o \u00e9 uma pasta que possa ser s\u00f3 do programa (a raiz de uma "
        L"unidade \u00e9 de todos); escolha outra em INSTALLDIR.",
        argv[1], 0);
    free(folder);
    return 1;
  }
  EnablePrivileges();
  CreateParents(folder);

  int ok = 0;
  SECURITY_ATTRIBUTES locked = {sizeof locked, Descriptor(kFolder), FALSE};
  if (locked.lpSecurityDescriptor && CreateDirectoryW(folder, &locked)) {
    ok = 1; /* new, and locked from its first moment */
  } else if (GetLastError() == ERROR_ALREADY_EXISTS) {
    HANDLE h = OpenEntry(folder, READ_CONTROL | WRITE_DAC | WRITE_OWNER);
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE) {
      Refuse(kCannotLock, folder, GetLastError());
    } else if (!GetFileInformationByHandle(h, &info)) {
      Refuse(kCannotLock, folder, GetLastError());
    } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
               (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      /* A link would lock whatever it points to. */
      Refuse(L"%ls n\u00e3o \u00e9 uma pasta, ou \u00e9 um link; escolha outra em INSTALLDIR.",
             folder, 0);
    } else {
      const DWORD status = Apply(h, kFolder, PROTECTED_DACL_SECURITY_INFORMATION);
      ok = status == ERROR_SUCCESS || Refuse(kCannotLock, folder, status);
    }
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    ok = ok && SecureEntries(folder);
  } else {
    Refuse(L"n\u00e3o foi poss\u00edvel criar a pasta %ls (erro %lu do sistema).", folder,
           GetLastError());
  }
  if (locked.lpSecurityDescriptor) LocalFree(locked.lpSecurityDescriptor);
  free(folder);
  return ok ? 0 : 1;
}
