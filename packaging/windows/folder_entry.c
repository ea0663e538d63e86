#include "packaging/windows/folder_entry.h"

/* The rights that change an entry or what a folder holds: write data or
 * add a file, append or add a subfolder, write extended attributes, delete
 * a child, write attributes, delete, write the DACL, take ownership, and
 * the generic and maximum rights that may hold them. */
static const uint32_t kChangeRights = 0x00000002u | 0x00000004u | 0x00000010u | 0x00000040u |
                                      0x00000100u | 0x00010000u | 0x00040000u | 0x00080000u |
                                      0x02000000u | 0x10000000u | 0x40000000u;

static int Trusted(Trustee t) { return t == kTrusteeSystem || t == kTrusteeAdministrators; }

/* Whether the ACE lets someone other than SYSTEM and the Administrators
 * change the entry, or, on a folder, what is created in it later. */
static int GrantsChangeToOthers(const EntryAce* ace, int is_dir) {
  if (ace->kind == kAceDeny) return 0;
  /* A file ignores what only its children would inherit. */
  if (ace->inherit_only && !is_dir) return 0;
  /* Stands for whoever creates a child, and that takes a right to create
   * it, which another entry would have to grant. */
  if (ace->kind == kAceAllow && ace->trustee == kTrusteeCreatorOwner) return 0;
  if (ace->kind == kAceOther) return 1;
  return !Trusted(ace->trustee) && (ace->mask & kChangeRights) != 0;
}

EntryVerdict JudgeEntry(const EntrySecurity* entry) {
  if (entry->is_link) return kEntryRefuseLink;
  if (!entry->is_dir && entry->links != 1) return kEntryRefuseHardLink;
  /* An owner may always rewrite the ACL: only SYSTEM's or the
   * Administrators' entry can be trusted as it is. */
  if (!Trusted(entry->owner)) return kEntryReset;
  /* Without protection the entry should carry the folder's ACL alone;
   * explicit entries added to it are dropped. */
  if (!entry->has_dacl || !entry->dacl_protected) return kEntryReset;
  for (size_t i = 0; i < entry->ace_count; ++i) {
    if (GrantsChangeToOthers(&entry->aces[i], entry->is_dir)) return kEntryReset;
  }
  return kEntryKeep;
}
