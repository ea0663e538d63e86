/* What the installer's folder lock (protect_folder.c) does with one entry
 * it finds under the install folder, judged from the entry's owner and ACL
 * alone. Plain C without the Windows headers, so that a host test can run
 * the judgement on a table of owners and ACL entries. */
#ifndef QUILVANE_PACKAGING_WINDOWS_FOLDER_ENTRY_H_
#define QUILVANE_PACKAGING_WINDOWS_FOLDER_ENTRY_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Who a SID stands for, as far as the lock is concerned. */
typedef enum {
  kTrusteeSystem,         /* S-1-5-18 */
  kTrusteeAdministrators, /* S-1-5-32-544 */
  kTrusteeCreatorOwner,   /* S-1-3-0: only a template for what is created later */
  kTrusteeOther,          /* anyone else, a local user or a group of them */
} Trustee;

typedef enum {
  kAceAllow,
  kAceDeny,
  kAceOther, /* any other kind (callback, object): counted as granting all */
} AceKind;

typedef struct {
  AceKind kind;
  Trustee trustee;
  uint32_t mask;    /* the access mask as stored (generic rights not mapped) */
  int inherit_only; /* INHERIT_ONLY_ACE: applies to what the folder holds later */
} EntryAce;

typedef struct {
  int is_dir;
  int is_link;    /* a reparse point: a symbolic link, a junction */
  uint32_t links; /* hard links of a file (its names) */
  Trustee owner;
  int has_dacl; /* no DACL lets everyone do everything */
  int dacl_protected;
  const EntryAce* aces;
  size_t ace_count;
} EntrySecurity;

typedef enum {
  /* A protected ACL that lets only SYSTEM and the Administrators change the
   * entry, owned by one of them: made private on purpose (a Quilvane.ini
   * holding SenhaFTP, a private Quilvane.key), kept as it is. */
  kEntryKeep,
  /* Anything else: owner Administrators and the folder's inherited ACL. */
  kEntryReset,
  /* Cannot be made safe: a link (the lock would change what it points to,
   * the service would write through it), or a file with other names
   * elsewhere, whose ACL is not the package's to change. */
  kEntryRefuseLink,
  kEntryRefuseHardLink,
} EntryVerdict;

EntryVerdict JudgeEntry(const EntrySecurity* entry);

#ifdef __cplusplus
}
#endif

#endif /* QUILVANE_PACKAGING_WINDOWS_FOLDER_ENTRY_H_ */
