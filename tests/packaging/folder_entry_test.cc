#include "packaging/windows/folder_entry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The Windows access rights, by their values.
constexpr std::uint32_t kReadData = 0x1;
constexpr std::uint32_t kWriteData = 0x2;   // add a file, on a folder
constexpr std::uint32_t kAppendData = 0x4;  // add a subfolder
constexpr std::uint32_t kReadEa = 0x8;
constexpr std::uint32_t kWriteEa = 0x10;
constexpr std::uint32_t kExecute = 0x20;
constexpr std::uint32_t kDeleteChild = 0x40;
constexpr std::uint32_t kReadAttributes = 0x80;
constexpr std::uint32_t kWriteAttributes = 0x100;
constexpr std::uint32_t kDelete = 0x10000;
constexpr std::uint32_t kReadControl = 0x20000;
constexpr std::uint32_t kWriteDac = 0x40000;
constexpr std::uint32_t kWriteOwner = 0x80000;
constexpr std::uint32_t kSynchronize = 0x100000;
constexpr std::uint32_t kMaximumAllowed = 0x2000000;
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kGenericExecute = 0x20000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kGenericRead = 0x80000000;
constexpr std::uint32_t kFullControl = 0x1F01FF;     // FA
constexpr std::uint32_t kReadAndExecute = 0x1200A9;  // FRFX

EntryAce Allow(Trustee who, std::uint32_t mask, int inherit_only = 0) {
  return {kAceAllow, who, mask, inherit_only};
}
EntryAce Deny(Trustee who, std::uint32_t mask) { return {kAceDeny, who, mask, 0}; }

// What the program and the installer write on a private file:
// D:P(A;;FA;;;SY)(A;;FA;;;BA).
const std::vector<EntryAce> kPrivate = {Allow(kTrusteeSystem, kFullControl),
                                        Allow(kTrusteeAdministrators, kFullControl)};

struct Entry {
  bool is_dir = false;
  bool is_link = false;
  std::uint32_t links = 1;
  Trustee owner = kTrusteeAdministrators;
  bool has_dacl = true;
  bool dacl_protected = true;
  std::vector<EntryAce> aces = kPrivate;
};

EntryVerdict Judge(const Entry& e) {
  const EntrySecurity s = {e.is_dir,   e.is_link,        e.links,       e.owner,
                           e.has_dacl, e.dacl_protected, e.aces.data(), e.aces.size()};
  return JudgeEntry(&s);
}

std::vector<EntryAce> PrivatePlus(const EntryAce& ace) {
  std::vector<EntryAce> aces = kPrivate;
  aces.push_back(ace);
  return aces;
}

struct Case {
  std::string what;
  Entry entry;
  EntryVerdict want;
};

TEST(JudgeEntry, OwnersAndAclEntries) {
  const Case cases[] = {
      // Made private on purpose by SYSTEM or the Administrators: kept.
      {"Quilvane.ini the installer wrote with SenhaFTP (owner SYSTEM)",
       {.owner = kTrusteeSystem},
       kEntryKeep},
      {"Quilvane.key an administrator made with -KEYGEN", {}, kEntryKeep},
      {"private, and Users may read it",
       {.aces = PrivatePlus(Allow(kTrusteeOther, kReadAndExecute))},
       kEntryKeep},
      {"private, and a user is denied writing",
       {.aces = PrivatePlus(Deny(kTrusteeOther, kFullControl))},
       kEntryKeep},
      {"protected and empty: nobody but its owner", {.aces = {}}, kEntryKeep},
      {"a folder whose children give their creator full control",
       {.is_dir = true, .aces = PrivatePlus(Allow(kTrusteeCreatorOwner, kFullControl, 1))},
       kEntryKeep},
      {"a file ignores what only children would inherit",
       {.aces = PrivatePlus(Allow(kTrusteeOther, kFullControl, 1))},
       kEntryKeep},

      // Planted, or changeable by others: owner Administrators, the
      // folder's ACL.
      {"fbclient.dll a user planted, protected, full control for them",
       {.owner = kTrusteeOther, .aces = {Allow(kTrusteeOther, kFullControl)}},
       kEntryReset},
      {"owned by a user, though only SYSTEM and the Administrators are granted",
       {.owner = kTrusteeOther},
       kEntryReset},
      {"owned by CREATOR OWNER", {.owner = kTrusteeCreatorOwner}, kEntryReset},
      {"protected, full control for Users",
       {.aces = PrivatePlus(Allow(kTrusteeOther, kFullControl))},
       kEntryReset},
      {"protected, a write right after a deny of another",
       {.aces = {Deny(kTrusteeOther, kWriteDac), Allow(kTrusteeOther, kWriteData)}},
       kEntryReset},
      {"protected without a DACL: everyone may do everything",
       {.has_dacl = false, .aces = {}},
       kEntryReset},
      {"not protected: inherits the folder's, with an entry for a user added",
       {.dacl_protected = false, .aces = PrivatePlus(Allow(kTrusteeOther, kFullControl))},
       kEntryReset},
      {"not protected, SYSTEM's and the Administrators' alone",
       {.owner = kTrusteeSystem, .dacl_protected = false},
       kEntryReset},
      {"a folder whose future children Users may change",
       {.is_dir = true, .aces = PrivatePlus(Allow(kTrusteeOther, kFullControl, 1))},
       kEntryReset},
      {"a folder Users may add files to",
       {.is_dir = true, .aces = PrivatePlus(Allow(kTrusteeOther, kWriteData))},
       kEntryReset},
      {"an allow entry of another kind (callback, object), even for SYSTEM",
       {.aces = PrivatePlus(EntryAce{kAceOther, kTrusteeSystem, kReadData, 0})},
       kEntryReset},

      // Neither: refused.
      {"a link, however private", {.is_link = true}, kEntryRefuseLink},
      {"a junction a user made",
       {.is_dir = true, .is_link = true, .owner = kTrusteeOther},
       kEntryRefuseLink},
      {"a file with another name elsewhere", {.links = 2}, kEntryRefuseHardLink},
      {"a planted file with another name elsewhere",
       {.links = 3, .owner = kTrusteeOther, .dacl_protected = false},
       kEntryRefuseHardLink},
      {"a file without a name", {.links = 0}, kEntryRefuseHardLink},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Judge(c.entry), c.want) << c.what;
  }
}

// Each right that changes an entry, given alone to someone else, makes a
// private entry unsafe; the rights that only read it do not.
TEST(JudgeEntry, EachRightGivenToOthers) {
  const std::uint32_t change[] = {kWriteData,       kAppendData, kWriteEa,     kDeleteChild,
                                  kWriteAttributes, kDelete,     kWriteDac,    kWriteOwner,
                                  kMaximumAllowed,  kGenericAll, kGenericWrite};
  for (const std::uint32_t right : change) {
    for (const bool is_dir : {false, true}) {
      Entry e{.is_dir = is_dir, .aces = PrivatePlus(Allow(kTrusteeOther, right))};
      EXPECT_EQ(Judge(e), kEntryReset) << std::hex << right << (is_dir ? " folder" : " file");
      e.aces = PrivatePlus(Allow(kTrusteeSystem, right));
      EXPECT_EQ(Judge(e), kEntryKeep) << std::hex << right << " for SYSTEM";
    }
  }
  const std::uint32_t read[] = {kReadData,       kReadEa,      kExecute,
                                kReadAttributes, kReadControl, kSynchronize,
                                kGenericExecute, kGenericRead, kReadAndExecute};
  for (const std::uint32_t right : read) {
    const Entry e{.aces = PrivatePlus(Allow(kTrusteeOther, right))};
    EXPECT_EQ(Judge(e), kEntryKeep) << std::hex << right;
  }
}

}  // namespace
