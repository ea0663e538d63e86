#include "service/unpack_rules.h"

#include <exception>

#include "archive/compactar.h"
#include "archive/name_rules.h"
#include "archive/zip_archiver.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/text.h"
#include "sync/receipt.h"
#include "sync/exchange_steps.h"
#include "sync/site_files.h"

namespace quilvane::service {
namespace {

// Windows drops a name's trailing dots and blanks when it opens it, so
// "Quilvane.ini. " is Quilvane.ini there.
std::string_view WithoutTrailingDotsAndBlanks(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  return name;
}

// A name as Windows opens it, in lower case, to compare.
std::string Folded(std::string_view name) {
  return platform::AsciiLower(std::string(WithoutTrailingDotsAndBlanks(name)));
}

// Code the system loads or runs: Windows modules, and shared objects with
// or without their version ("libfbclient.so.2").
bool IsCode(std::string_view n) {
  for (std::string_view ext :
       {".dll", ".exe", ".so", ".ocx", ".sys", ".drv", ".cpl", ".com", ".scr", ".dylib"}) {
    if (n.ends_with(ext)) return true;
  }
  const auto so = n.find(".so.");
  return so != std::string_view::npos &&
         n.substr(so + 4).find_first_not_of("0123456789.") == std::string_view::npos;
}

std::vector<std::string> Components(const std::string& relative) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : relative) {
    if (c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// A member's name as the operator reads it: what came from the archive
// cannot move the terminal's cursor.
std::string Shown(const std::string& name) {
  constexpr size_t kShownChars = 200;
  return sync::DisplayText(name, kShownChars);
}

}  // namespace

bool ProgramFolderRefuses(std::string_view name) {
  const std::string n = Folded(name);
  if (n.empty() || !platform::IsAscii(n) || n.find('~') != std::string::npos) return true;
  // Every Quilvane.* (settings, key, log, lock, receipts; quilvane.exe and
  // its .local or .manifest), tolmarc.* (the ERP's settings and database).
  for (std::string_view stem : {"quilvane", "tolmarc"}) {
    if (n == stem ||
        (n.size() > stem.size() && n.compare(0, stem.size(), stem) == 0 && n[stem.size()] == '.')) {
      return true;
    }
  }
  for (std::string_view own : {sync::kStatusPageName, sync::kChangesFolderName,
                               sync::kDatabaseSettingsName, sync::kDefaultDatabaseName}) {
    if (n == platform::AsciiLower(std::string(own))) return true;
  }
  return IsCode(n);
}

std::optional<std::string> DefaultUnpackFolder(const std::string& archive) {
  std::string name = platform::FileNameOf(archive);
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  const std::string_view folder = WithoutTrailingDotsAndBlanks(name);
  if (folder.empty()) return std::nullopt;
  return std::string(folder);
}

MemberCheck CheckMember(const UnpackMember& m, const std::string& dest, bool force,
                        const std::string& program_dir, std::set<std::string>& seen) {
  MemberCheck check{m.name, UnpackRefusal::kNone, ""};
  const std::optional<std::string> relative = archive::SafeRelativePath(m.name);
  if (!relative) {
    check.refusal = UnpackRefusal::kOutsideFolder;
    return check;
  }
  const std::vector<std::string> parts = Components(*relative);
  // Each level is looked at where it lands: a folder of the destination
  // may be the program's own by another path (a link, "quilvane/" unpacked
  // into its parent). A level that does not exist yet will be made new, and
  // no new folder is the program's.
  std::string parent = dest;
  bool exists = platform::DirectoryExists(parent);
  std::string key;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (exists && platform::SameFolder(parent, program_dir) && ProgramFolderRefuses(parts[k])) {
      check.refusal = UnpackRefusal::kSiteFile;
      check.path = parent + parts[k];
      return check;
    }
    parent += parts[k];
    key += Folded(parts[k]) + "/";
    if (k + 1 < parts.size()) {
      parent += platform::PathSeparator();
      exists = exists && platform::DirectoryExists(parent);
    }
  }
  if (m.folder) return check;
  if (!seen.insert(key).second) {
    check.refusal = UnpackRefusal::kRepeated;
    return check;
  }
  // Anything at the name counts: a file, a folder, a link (even dangling).
  if (!force && !platform::NothingAt(parent)) {
    check.refusal = UnpackRefusal::kExists;
    check.path = parent;
  }
  return check;
}

std::string RefusalLine(const MemberCheck& check) {
  std::string line = "Membro recusado: " + Shown(check.name) + ": ";
  switch (check.refusal) {
    case UnpackRefusal::kNone:
      break;
    case UnpackRefusal::kOutsideFolder:
      line += "o nome sairia da pasta de destino";
      break;
    case UnpackRefusal::kSiteFile:
      line +=
          "a pasta do programa não recebe arquivos com nome de arquivo do próprio "
          "Quilvane (configurações, chave, log, trava, programa, bibliotecas, tolmarc.ini), "
          "nem com -FORCE (" +
          Shown(check.path) + ")";
      break;
    case UnpackRefusal::kRepeated:
      line += "o nome repete o de outro membro do arquivo";
      break;
    case UnpackRefusal::kExists:
      line += "já existe " + Shown(check.path) + " (-FORCE substitui)";
      break;
  }
  return line;
}

bool UnpackByHand(const std::string& archive, const std::string& folder, bool force,
                  const std::string& program_dir, platform::Logger& log, int& count) {
  count = 0;
  try {
    archive::TZipArchiver archiver;
    archiver.Password = archive::kArchivePassword;
    archiver.FileName = archive;
    archiver.OpenArchive(archive::OpenMode::kRead);
    const std::string dest = platform::WithTrailingSeparator(folder.empty() ? "." : folder);
    archiver.BaseDir = dest;
    const std::vector<archive::DirItem>& items = archiver.items();
    // All or nothing: an archive with one refused member is someone's
    // attempt or a mistake, and half of it unpacked helps neither.
    std::set<std::string> seen;
    int refused = 0;
    for (const archive::DirItem& item : items) {
      const MemberCheck check =
          CheckMember({item.name, item.is_folder()}, dest, force, program_dir, seen);
      if (check.refusal == UnpackRefusal::kNone) continue;
      log.DoSaveLog(RefusalLine(check));
      ++refused;
    }
    if (refused > 0) {
      throw platform::Error(archive + ": " + std::to_string(refused) +
                            " membro(s) recusado(s), nada foi extraído");
    }
    seen.clear();
    for (size_t i = 0; i < items.size(); ++i) {
      // Again just before writing: the folder may have changed meanwhile.
      const MemberCheck check =
          CheckMember({items[i].name, items[i].is_folder()}, dest, force, program_dir, seen);
      if (check.refusal != UnpackRefusal::kNone) throw platform::Error(RefusalLine(check));
      archiver.ExtractItem(i);
      if (!items[i].is_folder()) ++count;
    }
    archiver.CloseArchive();
    return true;
  } catch (const std::exception& e) {
    log.DoSaveLog(sync::kUnpackFailurePrefix + std::string(e.what()));
    return false;
  }
}

}  // namespace quilvane::service
