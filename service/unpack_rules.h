#pragma once

// What -UNPACK may write. The archive's password is the same in every copy
// of the program, so anyone can build an archive: unpacked by hand into the
// program's folder it could switch the signature check off (Quilvane.ini)
// or replace the program or a library the service loads. The cycle never
// comes here: it takes only the exchange file out of an archive.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/logger.h"

namespace quilvane::service {

// Whether the program's folder refuses an entry named `name` (one
// component of a member's path), whatever the switches: the names of the
// site's own files (settings, key, log, lock, receipts, the program and
// its companions, tolmarc.ini, the ERP's database) and any code the system
// loads (.dll, .exe, .so...). Compared as the file system would: letter
// case ignored, trailing dots and blanks dropped (Windows drops them). Also
// refused there: a "~" (a short name may alias a long one) and letters
// beyond ASCII (the file system may fold their case into ASCII).
bool ProgramFolderRefuses(std::string_view name);

// The folder -UNPACK uses without one given: the archive's file name
// without its extension, in the current folder; nullopt when that leaves
// no name.
std::optional<std::string> DefaultUnpackFolder(const std::string& archive);

enum class UnpackRefusal {
  kNone,
  kOutsideFolder,  // absolute, "..", a drive or stream: would land elsewhere
  kSiteFile,       // into the program's folder, under a name it refuses
  kRepeated,       // the same name as an earlier member (would replace it)
  kExists,         // would replace an existing entry, without -FORCE
};

struct UnpackMember {
  std::string name;  // as stored, decoded
  bool folder = false;
};

struct MemberCheck {
  std::string name;
  UnpackRefusal refusal = UnpackRefusal::kNone;
  std::string path;  // where it would land (kExists, kSiteFile)
};

// Why member `m` may not be unpacked into `dest` (with its trailing
// separator) for the program in `program_dir`. `seen` holds the names of
// the members checked before it (kRepeated), and gets this one's. Looks at
// the folders as they are now: links, and folders that reach the program's
// folder by another path, are followed. Throws platform::Error when a
// folder on the way cannot be examined.
MemberCheck CheckMember(const UnpackMember& m, const std::string& dest, bool force,
                        const std::string& program_dir, std::set<std::string>& seen);

// The operator's line for a refused member: "Membro recusado: ...".
std::string RefusalLine(const MemberCheck& check);

// -UNPACK: every member of `archive` into `folder`, or nothing. Every
// member is checked before the first is written; when any is refused, each
// refusal is logged and nothing is extracted. Logs "Falha ao descompactar o
// arquivo: " + the reason on failure and returns false; `count` gets the
// number of files extracted.
bool UnpackByHand(const std::string& archive, const std::string& folder, bool force,
                  const std::string& program_dir, platform::Logger& log, int& count);

}  // namespace quilvane::service
