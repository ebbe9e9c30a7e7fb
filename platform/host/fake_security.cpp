// Security descriptors: SIDs and DACLs in their self-relative binary form and
// as SDDL text, inheritance to new keys, the accessors over a caller's
// descriptor, and the LocalAlloc'd results of the SDDL conversions.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>

#include "fake_internal.h"

// Converts security descriptors between SDDL text, self-relative bytes and the FakeSecurity
// structure that sits between them, and serves a handful of Win32 security calls on top. Text goes
// through ParseDacl, ParseAce and ParseSidToken into a FakeSecurity, FakePackDescriptor turns that
// into bytes, and FakeUnpackDescriptor and FakeFormatSddl lead back to text. The accessors skip
// the structure and hand out pointers into the caller's own bytes. Blocks returned to callers are
// recorded in s_localBlocks, which LocalFree, FakeLocalAllocations and FakeResetSecurity share, so
// each such block must come from LocalBlock.
#define SE_DACL_PRESENT 0x0004
// This bit, SE_DACL_AUTO_INHERITED and SE_DACL_PROTECTED are the ones the parser keeps in
// wDaclFlags, at their control-word positions, so packing can OR them in without translation.
#define SE_DACL_AUTO_INHERIT_REQ 0x0100
#define SE_DACL_AUTO_INHERITED 0x0400
#define SE_DACL_PROTECTED 0x1000
#define SE_SELF_RELATIVE 0x8000
#define SE_OWNER_DEFAULTED 0x0001
#define SE_DACL_DEFAULTED 0x0008
#define DESCRIPTOR_HEADER_SIZE 20  // revision, Sbz1, control, owner, group, SACL and DACL offsets
#define ACL_REVISION 2
// Accepted when an ACL is read; FakePackDescriptor writes ACL_REVISION.
#define ACL_REVISION_DS 4
#define ACE_MIN_SIZE 8  // header and mask; the SID follows
#define SID_MAX_SUB_AUTHORITIES 15
#define ERROR_UNKNOWN_REVISION 1305L
#define GENERIC_RIGHTS (GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL)

static std::set<void *> s_localBlocks;  // what LocalFree may still free

// Frees whatever callers have not given back, so pointers handed out earlier dangle afterwards.
// The set is cleared after the loop because it would otherwise still name freed blocks.
void FakeResetSecurity()
{
  std::set<void *>::iterator it;

  for (it = s_localBlocks.begin(); it != s_localBlocks.end(); ++it)
    free(*it);
  s_localBlocks.clear();
}

// Returns a zeroed block and records it, or returns NULL and records nothing. Setting the last
// error is left to the caller.
static void *LocalBlock(size_t cb)
{
  void *pv = calloc(1, cb);

  if (pv != NULL)
    s_localBlocks.insert(pv);
  return pv;
}

// Counts the blocks handed out and not yet freed, so a leak shows as a number above zero.
int FakeLocalAllocations()
{
  return (int)s_localBlocks.size();
}

// Little-endian fields of the binary forms, at any alignment.
static WORD Get16(const BYTE *pb)
{
  return (WORD)(pb[0] | (pb[1] << 8));
}

static DWORD Get32(const BYTE *pb)
{
  // Each byte is widened before its shift; a plain int would overflow when the top byte is 0x80 or
  // more.
  return (DWORD)pb[0] | ((DWORD)pb[1] << 8) | ((DWORD)pb[2] << 16) | ((DWORD)pb[3] << 24);
}

// Overwrites two bytes that must already exist, so callers resize the vector first. It takes an
// index and not a pointer because the vector may move when it grows.
static void Put16(std::vector<BYTE> *pOut, size_t iAt, WORD w)
{
  (*pOut)[iAt] = (BYTE)w;
  (*pOut)[iAt + 1] = (BYTE)(w >> 8);
}

static void Put32(std::vector<BYTE> *pOut, size_t iAt, DWORD dw)
{
  // The low half goes first: 544 (0x220) is stored as 20 02 00 00.
  Put16(pOut, iAt, (WORD)dw);
  Put16(pOut, iAt + 2, (WORD)(dw >> 16));
}

// --- SIDs -------------------------------------------------------------------

static const struct {
  const char *szAlias;
  const char *szSid;
} s_sidAliases[] = {
    {"BA", "S-1-5-32-544"}, {"BU", "S-1-5-32-545"}, {"PU", "S-1-5-32-547"}, {"SO", "S-1-5-32-549"},
    {"BO", "S-1-5-32-551"}, {"SY", "S-1-5-18"},     {"LS", "S-1-5-19"},     {"NS", "S-1-5-20"},
    {"AU", "S-1-5-11"},     {"IU", "S-1-5-4"},      {"SU", "S-1-5-6"},      {"AN", "S-1-5-7"},
    {"WD", "S-1-1-0"},      {"CO", "S-1-3-0"},
};
#define SID_ALIAS_COUNT (sizeof(s_sidAliases) / sizeof(s_sidAliases[0]))

// A decimal number of at most dwMax at *ppsz; moves past it.
static bool ParseDecimal(const char **ppsz, DWORD dwMax, DWORD *pdwValue)
{
  // Works on a copy of the position, so a failed parse leaves *ppsz and *pdwValue as they were.
  const char *psz = *ppsz;
  unsigned long long ullValue = 0;

  if (*psz < '0' || *psz > '9')
    return false;
  for (; *psz >= '0' && *psz <= '9'; psz++) {
    ullValue = ullValue * 10 + (unsigned long long)(*psz - '0');
    // Checked after each digit: the value never exceeds 32 bits before the next multiplication, so
    // the 64-bit sum cannot wrap however long the digit run is.
    if (ullValue > dwMax)
      return false;
  }
  *ppsz = psz;
  *pdwValue = (DWORD)ullValue;
  return true;
}

// "S-1-<authority>-<sub>..." (the authority below 2^32, as every SID this
// program meets), moving *ppsz past it.
static bool ParseSidString(const char **ppsz, FakeSid *pSid)
{
  const char *psz = *ppsz;
  DWORD dwAuthority;
  DWORD dwSub;
  // Starts with the fixed eight bytes: revision, sub-authority count and the six-byte authority.
  // Bytes 2 and 3 stay zero because the authority is held to 32 bits.
  FakeSid sid(8, 0);

  if (strncmp(psz, "S-1-", 4) != 0)
    return false;
  psz += 4;
  if (!ParseDecimal(&psz, 0xFFFFFFFFUL, &dwAuthority))
    return false;
  sid[0] = 1;
  sid[4] = (BYTE)(dwAuthority >> 24);  // the authority is big-endian, in six bytes
  sid[5] = (BYTE)(dwAuthority >> 16);
  sid[6] = (BYTE)(dwAuthority >> 8);
  sid[7] = (BYTE)dwAuthority;
  // Each "-number" adds four little-endian bytes and raises the count in byte 1. "S-1-5-32-544"
  // becomes 01 02 00 00 00 00 00 05, then 20 00 00 00 and 20 02 00 00, 16 bytes in all. The loop
  // ends at the first character that is not a dash, which the caller then judges.
  while (*psz == '-') {
    psz++;
    // The count is tested before the number is read, so a sixteenth sub-authority is refused and
    // the SID stays within 8 + 4 * 15 = 68 bytes.
    if (sid[1] == SID_MAX_SUB_AUTHORITIES || !ParseDecimal(&psz, 0xFFFFFFFFUL, &dwSub))
      return false;
    sid.resize(sid.size() + 4);
    Put32(&sid, sid.size() - 4, dwSub);
    sid[1]++;
  }
  *ppsz = psz;
  *pSid = sid;
  return true;
}

// A SID as SDDL writes one: "S-1-..." or a two-letter alias.
static bool ParseSidToken(const char **ppsz, FakeSid *pSid)
{
  size_t i;

  // The dash matters: SY, SO and SU also begin with S but are aliases.
  if ((*ppsz)[0] == 'S' && (*ppsz)[1] == '-')
    return ParseSidString(ppsz, pSid);
  for (i = 0; i < SID_ALIAS_COUNT; i++) {
    if (strncmp(*ppsz, s_sidAliases[i].szAlias, 2) == 0) {
      // A separate pointer walks the table's text, so *ppsz moves by the two letters of the alias
      // and not by the length of the SID it stands for.
      const char *pszSid = s_sidAliases[i].szSid;
      *ppsz += 2;
      return ParseSidString(&pszSid, pSid);
    }
  }
  return false;
}

// Accepts a string that is one SID from end to end; trailing text makes it fail. *pSid is written
// on success alone.
bool FakeParseSid(const std::string &strSid, FakeSid *pSid)
{
  const char *psz = strSid.c_str();
  FakeSid sid;

  if (!ParseSidToken(&psz, &sid) || *psz != '\0')
    return false;
  *pSid = sid;
  return true;
}

// Builds the numeric text first and then looks it up among the aliases, so a SID with a known
// alias prints as the two letters: the bytes for S-1-5-18 give "SY". The SID must hold the 8 + 4 *
// sid[1] bytes its count promises, as those from ParseSidString and ReadSid do.
static std::string FormatSid(const FakeSid &sid)
{
  std::string strText;
  char szPart[24];
  BYTE i;
  size_t iAlias;

  // The authority is six bytes big-endian; past 32 bits SDDL writes it in hex.
  if (sid[2] != 0 || sid[3] != 0)
    snprintf(szPart, sizeof(szPart), "S-1-0x%02X%02X%02X%02X%02X%02X", sid[2], sid[3], sid[4], sid[5], sid[6], sid[7]);
  else
    snprintf(szPart, sizeof(szPart), "S-1-%lu",
             ((unsigned long)sid[4] << 24) | ((unsigned long)sid[5] << 16) | ((unsigned long)sid[6] << 8) | sid[7]);
  strText = szPart;
  // Sub-authorities begin at byte 8, four bytes apart, and are printed in decimal.
  for (i = 0; i < sid[1]; i++) {
    snprintf(szPart, sizeof(szPart), "-%lu", (unsigned long)Get32(&sid[8 + 4 * i]));
    strText += szPart;
  }
  for (iAlias = 0; iAlias < SID_ALIAS_COUNT; iAlias++) {
    if (strText == s_sidAliases[iAlias].szSid)
      return s_sidAliases[iAlias].szAlias;
  }
  return strText;
}

// The length of a valid SID at pb, or 0.
static DWORD ValidSidLength(const BYTE *pb)
{
  // Only the first two bytes are read here; a caller that knows the size of its buffer compares
  // the returned length with it, as ReadAcl does.
  if (pb == NULL || pb[0] != 1 || pb[1] > SID_MAX_SUB_AUTHORITIES)
    return 0;
  // Two sub-authorities give 8 + 4 * 2 = 16 bytes. Even a SID with none has length 8, which leaves
  // 0 free to mean invalid.
  return 8 + 4 * (DWORD)pb[1];
}

// --- SDDL -------------------------------------------------------------------

static const struct {
  // Codes are unique within this table but not across tables: WD is WRITE_DAC here and a SID alias
  // in s_sidAliases. The field of the ACE decides which table is searched.
  const char *szCode;
  DWORD dwMask;
} s_rightCodes[] = {
    // Whole sets, printed only when the mask is exactly one (KX is KR's mask).
    {"KA", KEY_ALL_ACCESS}, {"KR", KEY_READ}, {"KW", KEY_WRITE}, {"KX", KEY_READ},
    // Single rights, printed in this order, lowest bit first, as Windows does.
    {"CC", 0x1}, {"DC", 0x2}, {"LC", 0x4}, {"SW", 0x8}, {"RP", 0x10}, {"WP", 0x20}, {"DT", 0x40}, {"LO", 0x80},
    {"CR", 0x100}, {"SD", DELETE}, {"RC", READ_CONTROL}, {"WD", WRITE_DAC}, {"WO", WRITE_OWNER},
    {"GA", GENERIC_ALL}, {"GX", GENERIC_EXECUTE}, {"GW", GENERIC_WRITE}, {"GR", GENERIC_READ},
};
#define RIGHT_CODE_COUNT (sizeof(s_rightCodes) / sizeof(s_rightCodes[0]))
// Must match the number of whole-set entries at the head of s_rightCodes, since FormatRights
// splits the table at this index.
#define RIGHT_SETS 4  // the entries before the single rights

// Serves parsing and printing alike; the order of the entries is the order in which FakeFormatSddl
// prints the flags.
static const struct {
  const char *szCode;
  BYTE bFlag;
} s_aceFlagCodes[] = {
    {"OI", OBJECT_INHERIT_ACE}, {"CI", CONTAINER_INHERIT_ACE}, {"NP", NO_PROPAGATE_INHERIT_ACE},
    {"IO", INHERIT_ONLY_ACE},   {"ID", INHERITED_ACE},
};
#define ACE_FLAG_CODE_COUNT (sizeof(s_aceFlagCodes) / sizeof(s_aceFlagCodes[0]))

// One field of an ACE string: the text up to the next ';' or ')'.
static std::string AceField(const char **ppsz)
{
  const char *pszStart = *ppsz;

  // Stops on the delimiter without consuming it, so the caller can check which one ended the
  // field. Text without a delimiter ends at its terminator.
  while (**ppsz != '\0' && **ppsz != ';' && **ppsz != ')')
    (*ppsz)++;
  return std::string(pszStart, (size_t)(*ppsz - pszStart));
}

static bool ParseAceFlags(const std::string &strField, BYTE *pbFlags)
{
  size_t iAt;
  size_t i;

  *pbFlags = 0;
  // Takes two letters at a time. With an odd length the last compare sees one letter, which equals
  // no code, so the field is refused. An empty field is valid and means no flags.
  for (iAt = 0; iAt < strField.size(); iAt += 2) {
    for (i = 0; i < ACE_FLAG_CODE_COUNT && strField.compare(iAt, 2, s_aceFlagCodes[i].szCode) != 0; i++)
      ;
    if (i == ACE_FLAG_CODE_COUNT)
      return false;
    *pbFlags |= s_aceFlagCodes[i].bFlag;
  }
  return true;
}

// "0x..." (or a decimal number), or two-letter codes run together.
static bool ParseRights(const std::string &strField, DWORD *pdwMask)
{
  size_t iAt;
  size_t i;

  // No right code begins with a digit, so the first character settles which notation is used.
  if (!strField.empty() && strField[0] >= '0' && strField[0] <= '9') {
    char *pszEnd = NULL;
    unsigned long long ullMask = strtoull(strField.c_str(), &pszEnd, 0);
    // Leftover characters and values above 32 bits are refused. A number too large for strtoull
    // comes back as its maximum and fails the same test.
    if (*pszEnd != '\0' || ullMask > 0xFFFFFFFFULL)
      return false;
    *pdwMask = (DWORD)ullMask;
    return true;
  }
  *pdwMask = 0;
  // Codes are ORed together, so repeats do no harm and sets mix with single rights: "KRSD" gives
  // 0x20019 | 0x10000 = 0x30019.
  for (iAt = 0; iAt < strField.size(); iAt += 2) {
    for (i = 0; i < RIGHT_CODE_COUNT && strField.compare(iAt, 2, s_rightCodes[i].szCode) != 0; i++)
      ;
    if (i == RIGHT_CODE_COUNT)
      return false;
    *pdwMask |= s_rightCodes[i].dwMask;
  }
  // Unlike the flags, the rights may not be left out.
  return !strField.empty();
}

// "(A;flags;rights;;;sid)" at *ppsz; object ACEs and conditions are not read.
static bool ParseAce(const char **ppsz, FakeAce *pAce)
{
  std::string strType;
  std::string strSid;
  const char *pszSid;

  if (**ppsz != '(')
    return false;
  (*ppsz)++;
  // Consumes the ACE field by field. The position moves even past a separator that turns out
  // wrong, so after a false return the caller must give up the whole text and not resume from
  // *ppsz.
  strType = AceField(ppsz);
  // Object ("OA") and callback ("XA") entries are kept with the layout of
  // an allowed one: only their type is read by anything here, and a store
  // check must distrust them whatever they hold.
  if (strType == "A")
    pAce->bType = ACCESS_ALLOWED_ACE_TYPE;
  else if (strType == "D")
    pAce->bType = ACCESS_DENIED_ACE_TYPE;
  else if (strType == "OA")
    pAce->bType = ACCESS_ALLOWED_OBJECT_ACE_TYPE;
  else if (strType == "XA")
    pAce->bType = ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
  else
    return false;
  // AceField stopped at the delimiter; this steps over it and insists on ';', so an entry closed
  // early by ')' fails here.
  if (*(*ppsz)++ != ';' || !ParseAceFlags(AceField(ppsz), &pAce->bFlags))
    return false;
  if (*(*ppsz)++ != ';' || !ParseRights(AceField(ppsz), &pAce->dwMask))
    return false;
  // No object type and no inherited object type: both fields stay empty.
  if (strncmp(*ppsz, ";;;", 3) != 0)
    return false;
  *ppsz += 3;
  // The SID must fill its field completely and the field must end at ')', so a seventh field is
  // refused as well.
  strSid = AceField(ppsz);
  pszSid = strSid.c_str();
  if (!ParseSidToken(&pszSid, &pAce->sid) || *pszSid != '\0' || **ppsz != ')')
    return false;
  (*ppsz)++;
  return true;
}

static bool ParseDacl(const char **ppsz, FakeSecurity *pSecurity)
{
  // One entry serves all rounds, because a successful ParseAce sets its type, flags, mask and SID
  // anew.
  FakeAce ace;

  pSecurity->bDacl = true;
  pSecurity->wDaclFlags = 0;
  // Control flags may come in any order and may repeat; the first text that is none of them ends
  // the loop. "PAI" gives 0x1000 | 0x0400 = 0x1400.
  for (;;) {
    if (**ppsz == 'P') {
      pSecurity->wDaclFlags |= SE_DACL_PROTECTED;
      *ppsz += 1;
    } else if (strncmp(*ppsz, "AI", 2) == 0) {
      pSecurity->wDaclFlags |= SE_DACL_AUTO_INHERITED;
      *ppsz += 2;
    } else if (strncmp(*ppsz, "AR", 2) == 0) {
      pSecurity->wDaclFlags |= SE_DACL_AUTO_INHERIT_REQ;
      *ppsz += 2;
    } else {
      break;
    }
  }
  // A NULL DACL restricts nobody, while "D:" with no entries is an empty DACL that grants nothing.
  // Hence bNullDacl is kept apart from an empty list.
  if (strncmp(*ppsz, "NO_ACCESS_CONTROL", 17) == 0) {
    pSecurity->bNullDacl = true;
    *ppsz += 17;
    return true;
  }
  // Zero entries are fine. Whatever follows the last ')' is left to FakeParseSddl, which expects
  // the next part there.
  while (**ppsz == '(') {
    if (!ParseAce(ppsz, &ace))
      return false;
    pSecurity->aces.push_back(ace);
  }
  return true;
}

// Reads the parts in whatever order they come, each at most once, and copies the result out after
// the whole text has parsed. An empty string succeeds and yields a descriptor with no parts.
bool FakeParseSddl(const std::string &strSddl, FakeSecurity *pSecurity)
{
  const char *psz = strSddl.c_str();
  FakeSecurity security;
  bool bOwner = false;
  bool bGroup = false;

  security.bDacl = false;
  security.wDaclFlags = 0;
  while (*psz != '\0') {
    char chPart = psz[0];
    // Reading psz[1] is in bounds, since psz[0] is not the terminator; for a lone letter it is the
    // terminator and fails here.
    if (psz[1] != ':')
      return false;
    psz += 2;
    if (chPart == 'O' && !bOwner) {
      bOwner = true;
      if (!ParseSidToken(&psz, &security.owner))
        return false;
    } else if (chPart == 'G' && !bGroup) {
      bGroup = true;
      if (!ParseSidToken(&psz, &security.group))
        return false;
    } else if (chPart == 'D' && !security.bDacl) {
      if (!ParseDacl(&psz, &security))
        return false;
    } else {
      return false;  // a part twice, or a SACL: no key or service here has one
    }
  }
  *pSecurity = security;
  return true;
}

// For descriptors the caller regards as fixed: text that does not parse ends the process, so the
// callers have no failure path.
FakeSecurity FakeRequireSddl(const std::string &strSddl)
{
  FakeSecurity security;

  if (!FakeParseSddl(strSddl, &security)) {
    fprintf(stderr, "fake security: \"%s\" is no descriptor this layer reads\n", strSddl.c_str());
    abort();
  }
  return security;
}

// A set's code when the mask is exactly one, else the single rights' codes
// when every bit has one, else hex.
static std::string FormatRights(DWORD dwMask)
{
  std::string strText;
  DWORD dwCovered = 0;
  char szHex[16];
  size_t i;

  // KEY_READ prints as "KR", since the search stops at the first match and never gets to KX.
  for (i = 0; i < RIGHT_SETS; i++) {
    if (dwMask == s_rightCodes[i].dwMask)
      return s_rightCodes[i].szCode;
  }
  for (i = RIGHT_SETS; i < RIGHT_CODE_COUNT; i++) {
    if (dwMask & s_rightCodes[i].dwMask) {
      // Codes are gathered along with the bits they explain: 0x2001D is no set and becomes
      // "CCLCSWRPRC".
      strText += s_rightCodes[i].szCode;
      dwCovered |= s_rightCodes[i].dwMask;
    }
  }
  // One bit without a code sends the whole mask to hex, because dropping it would print fewer
  // rights than the entry has: 0x201 prints as "0x201", not "CC". A zero mask prints as "0x0",
  // since ParseRights refuses an empty field.
  if (dwMask != 0 && dwCovered == dwMask)
    return strText;
  snprintf(szHex, sizeof(szHex), "0x%lx", (unsigned long)dwMask);
  return szHex;
}

// Writes the requested parts in the order owner, group, DACL. A requested part the descriptor
// lacks is left out without an error.
std::string FakeFormatSddl(const FakeSecurity &security, SECURITY_INFORMATION siParts)
{
  std::string strText;
  size_t iAce;
  size_t i;

  if ((siParts & OWNER_SECURITY_INFORMATION) && !security.owner.empty())
    strText += "O:" + FormatSid(security.owner);
  if ((siParts & GROUP_SECURITY_INFORMATION) && !security.group.empty())
    strText += "G:" + FormatSid(security.group);
  if (!(siParts & DACL_SECURITY_INFORMATION) || !security.bDacl)
    return strText;
  strText += "D:";
  if (security.wDaclFlags & SE_DACL_PROTECTED)
    strText += "P";
  if (security.wDaclFlags & SE_DACL_AUTO_INHERIT_REQ)
    strText += "AR";
  if (security.wDaclFlags & SE_DACL_AUTO_INHERITED)
    strText += "AI";
  // Stops before the entry loop, as a NULL DACL has no entries to print.
  if (security.bNullDacl)
    return strText + "NO_ACCESS_CONTROL";
  for (iAce = 0; iAce < security.aces.size(); iAce++) {
    const FakeAce &ace = security.aces[iAce];
    // ParseAce produces four types, so the last branch stands for the callback type.
    strText += ace.bType == ACCESS_ALLOWED_ACE_TYPE          ? "(A;"
               : ace.bType == ACCESS_DENIED_ACE_TYPE         ? "(D;"
               : ace.bType == ACCESS_ALLOWED_OBJECT_ACE_TYPE ? "(OA;"
                                                             : "(XA;";
    for (i = 0; i < ACE_FLAG_CODE_COUNT; i++) {
      if (ace.bFlags & s_aceFlagCodes[i].bFlag)
        strText += s_aceFlagCodes[i].szCode;
    }
    strText += ";" + FormatRights(ace.dwMask) + ";;;" + FormatSid(ace.sid) + ")";
  }
  return strText;
}

// --- the binary form ----------------------------------------------------------

std::vector<BYTE> FakePackDescriptor(const FakeSecurity &security, SECURITY_INFORMATION siParts)
{
  // Each part needs both a request and its presence; otherwise its offset stays zero, which means
  // absent.
  bool bOwner = (siParts & OWNER_SECURITY_INFORMATION) && !security.owner.empty();
  bool bGroup = (siParts & GROUP_SECURITY_INFORMATION) && !security.group.empty();
  bool bDacl = (siParts & DACL_SECURITY_INFORMATION) && security.bDacl;
  std::vector<BYTE> out(DESCRIPTOR_HEADER_SIZE, 0);
  size_t iAcl;
  size_t i;

  out[0] = 1;  // revision
  // The DACL flags go in only along with the DACL: a protected one gives 0x8000 | 0x0004 | 0x1000
  // = 0x9004, a descriptor without one 0x8000.
  Put16(&out, 2, (WORD)(SE_SELF_RELATIVE | (bDacl ? SE_DACL_PRESENT | security.wDaclFlags : 0)));
  if (bOwner) {
    // The current size is the offset of the part about to be appended, so it must be stored before
    // the insert. With SY (12 bytes) as owner and group, the owner lies at 20, the group at 32 and
    // the ACL at 44.
    Put32(&out, 4, (DWORD)out.size());
    out.insert(out.end(), security.owner.begin(), security.owner.end());
  }
  if (bGroup) {
    Put32(&out, 8, (DWORD)out.size());
    out.insert(out.end(), security.group.begin(), security.group.end());
  }
  if (!bDacl || security.bNullDacl)
    return out;  // a NULL DACL is present with no offset
  iAcl = out.size();
  Put32(&out, 16, (DWORD)iAcl);
  out.resize(iAcl + 8, 0);
  out[iAcl] = ACL_REVISION;
  // The entry count is known here, but the ACL size in bytes 2 and 3 has to wait until the entries
  // are appended.
  Put16(&out, iAcl + 4, (WORD)security.aces.size());
  for (i = 0; i < security.aces.size(); i++) {
    const FakeAce &ace = security.aces[i];
    // Kept as an index because appending may move the vector's storage.
    size_t iAce = out.size();
    out.resize(iAce + ACE_MIN_SIZE, 0);
    out[iAce] = ace.bType;
    out[iAce + 1] = ace.bFlags;
    // The entry size covers header, mask and SID, and readers step by it: 8 + 12 = 20 for SY.
    Put16(&out, iAce + 2, (WORD)(ACE_MIN_SIZE + ace.sid.size()));
    Put32(&out, iAce + 4, ace.dwMask);
    out.insert(out.end(), ace.sid.begin(), ace.sid.end());
  }
  // One SY entry makes an ACL of 8 + 20 = 28 bytes.
  Put16(&out, iAcl + 2, (WORD)(out.size() - iAcl));
  return out;
}

// Copies the SID out, so the result does not depend on the descriptor's memory.
static bool ReadSid(const BYTE *pb, FakeSid *pSid)
{
  DWORD cbSid = ValidSidLength(pb);

  if (cbSid == 0)
    return false;
  pSid->assign(pb, pb + cbSid);
  return true;
}

// An ACL of allowed and denied entries; the entries must fit in its size.
static bool ReadAcl(const BYTE *pbAcl, std::vector<FakeAce> *pAces)
{
  WORD cbAcl = Get16(pbAcl + 2);
  WORD cAces = Get16(pbAcl + 4);
  size_t iAt = 8;
  WORD i;

  // The size includes the eight-byte ACL header, so a smaller one cannot be right.
  if ((pbAcl[0] != ACL_REVISION && pbAcl[0] != ACL_REVISION_DS) || cbAcl < 8)
    return false;
  for (i = 0; i < cAces; i++) {
    const BYTE *pbAce = pbAcl + iAt;
    FakeAce ace;
    WORD cbAce;
    // Makes sure the entry's header and mask lie inside the ACL before its size is read.
    if (iAt + ACE_MIN_SIZE > cbAcl)
      return false;
    cbAce = Get16(pbAce + 2);
    // The order of these tests matters. The entry must lie inside the ACL and have room for the
    // eight fixed bytes of a SID before ReadSid looks at the SID's count; the full SID length is
    // then held against the entry size. Object and callback types are refused, since their binary
    // layout differs.
    if ((pbAce[0] != ACCESS_ALLOWED_ACE_TYPE && pbAce[0] != ACCESS_DENIED_ACE_TYPE) || iAt + cbAce > cbAcl ||
        cbAce < ACE_MIN_SIZE + 8 || !ReadSid(pbAce + ACE_MIN_SIZE, &ace.sid) ||
        ACE_MIN_SIZE + ace.sid.size() > cbAce)
      return false;
    ace.bType = pbAce[0];
    ace.bFlags = pbAce[1];
    ace.dwMask = Get32(pbAce + 4);
    pAces->push_back(ace);
    // Moves by the stated size and not by the SID's length, because an entry may have spare bytes
    // after its SID.
    iAt += cbAce;
  }
  return true;
}

// Fills a local structure and copies it out at the end, so *pSecurity is unchanged on failure,
// even if some entries were already read. There is no size argument; the caller must pass a
// complete descriptor.
bool FakeUnpackDescriptor(const void *pDescriptor, FakeSecurity *pSecurity)
{
  const BYTE *pb = (const BYTE *)pDescriptor;
  FakeSecurity security;
  WORD wControl;
  DWORD dwOwner;
  DWORD dwGroup;
  DWORD dwSacl;
  DWORD dwDacl;

  if (pb == NULL || pb[0] != 1)
    return false;
  wControl = Get16(pb + 2);
  dwOwner = Get32(pb + 4);
  dwGroup = Get32(pb + 8);
  dwSacl = Get32(pb + 12);
  dwDacl = Get32(pb + 16);
  // A SACL makes the whole descriptor fail instead of being dropped unnoticed. Absolute
  // descriptors hold pointers where this code expects offsets.
  if (!(wControl & SE_SELF_RELATIVE) || dwSacl != 0)
    return false;
  // Offsets count from the start of the descriptor, and zero leaves the SID empty, the structure's
  // mark for a missing part.
  if ((dwOwner != 0 && !ReadSid(pb + dwOwner, &security.owner)) ||
      (dwGroup != 0 && !ReadSid(pb + dwGroup, &security.group)))
    return false;
  security.bDacl = (wControl & SE_DACL_PRESENT) != 0;
  // Keeps the three flags SDDL can express; SE_DACL_PRESENT is already held by bDacl.
  security.wDaclFlags = wControl & (SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED | SE_DACL_AUTO_INHERIT_REQ);
  security.bNullDacl = security.bDacl && dwDacl == 0;
  if (security.bDacl && dwDacl != 0 && !ReadAcl(pb + dwDacl, &security.aces))
    return false;
  *pSecurity = security;
  return true;
}

// --- inheritance --------------------------------------------------------------

static DWORD MapGenericKeyRights(DWORD dwMask)
{
  // Generic bits are removed and replaced by key rights, while specific ones stay: GENERIC_READ |
  // DELETE becomes 0x10000 | 0x20019 = 0x30019.
  DWORD dwMapped = dwMask & ~(DWORD)GENERIC_RIGHTS;

  if (dwMask & (GENERIC_READ | GENERIC_EXECUTE))
    dwMapped |= KEY_READ;
  if (dwMask & GENERIC_WRITE)
    dwMapped |= KEY_WRITE;
  if (dwMask & GENERIC_ALL)
    dwMapped |= KEY_ALL_ACCESS;
  return dwMapped;
}

// The SIDs the token of the fake holds: its user, Administrators and
// Everyone. A real administrator's token holds Users and Authenticated Users
// too; the tests that deny those accounts mean other users.
static bool TokenHoldsSid(const FakeSid &sid)
{
  static const char *const s_aszGroups[] = {"BA", "WD"};
  FakeSid group;
  size_t i;

  if (sid == FakeTokenUserSid())
    return true;
  for (i = 0; i < sizeof(s_aszGroups) / sizeof(s_aszGroups[0]); i++) {
    if (FakeParseSid(s_aszGroups[i], &group) && sid == group)
      return true;
  }
  return false;
}

// The access check of an open, as Windows makes it: the entries in order,
// inherit-only ones skipped; a denied entry refuses any right asked for and
// not granted before it; every right asked for must be granted. No DACL or a
// NULL one grants everything, and the owner may always read and change the
// DACL. MAXIMUM_ALLOWED asks for nothing in particular.
bool FakeAccessGranted(const FakeSecurity &security, DWORD dwDesired)
{
  DWORD dwLeft = MapGenericKeyRights(dwDesired & ~(DWORD)MAXIMUM_ALLOWED);
  size_t i;

  if (!security.bDacl || security.bNullDacl)
    return true;
  if (TokenHoldsSid(security.owner))
    dwLeft &= ~(DWORD)(READ_CONTROL | WRITE_DAC);
  for (i = 0; i < security.aces.size() && dwLeft != 0; i++) {
    const FakeAce &ace = security.aces[i];
    DWORD dwMask = MapGenericKeyRights(ace.dwMask);
    if ((ace.bFlags & INHERIT_ONLY_ACE) || !TokenHoldsSid(ace.sid))
      continue;
    if (ace.bType == ACCESS_DENIED_ACE_TYPE && (dwMask & dwLeft) != 0)
      return false;
    if (ace.bType == ACCESS_ALLOWED_ACE_TYPE)
      dwLeft &= ~dwMask;
  }
  return dwLeft == 0;
}

// A container child gets each entry its parent lets containers inherit (CI),
// marked inherited, no longer inherit-only, and without its inheritance when
// NP says it stops here; an entry only objects inherit (OI) passes through
// inherit-only. An entry for CREATOR OWNER, or with generic rights, takes
// effect for the child as the owner and with key rights, and passes on
// unchanged in a second, inherit-only entry. Whether the parent is protected
// does not matter: protection only keeps its own parent's entries out.
FakeSecurity FakeInheritSecurity(const FakeSecurity &parent, const FakeSid &owner)
{
  // Parsed on the first call and kept; an empty SID means it has not been parsed yet.
  static FakeSid s_creatorOwner;
  FakeSecurity child;
  size_t i;

  if (s_creatorOwner.empty())
    FakeParseSid("CO", &s_creatorOwner);
  child.owner = owner;
  child.bDacl = true;
  child.wDaclFlags = 0;
  for (i = 0; parent.bDacl && i < parent.aces.size(); i++) {
    const FakeAce &ace = parent.aces[i];
    // Keeps just the two inheritance bits, so NP and the parent's own IO or ID are not carried
    // over by accident.
    BYTE bInherit = ace.bFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    bool bPropagates = !(ace.bFlags & NO_PROPAGATE_INHERIT_ACE);
    // The copy keeps type, mask and SID, so a denied entry stays denied, and the child's entries
    // follow the parent's order.
    FakeAce inherited = ace;

    if (!(ace.bFlags & CONTAINER_INHERIT_ACE)) {
      // "(A;OI;KR;;;BU)" becomes "(A;OIIOID;KR;;;BU)" in the child; with NP added, nothing is
      // passed on.
      if ((ace.bFlags & OBJECT_INHERIT_ACE) && bPropagates) {
        inherited.bFlags = OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE | INHERITED_ACE;
        child.aces.push_back(inherited);
      }
      continue;
    }
    // One parent entry may yield two here. With SY as owner, "(A;CIIO;KA;;;CO)" gives
    // "(A;ID;KA;;;SY)", which applies to the child, and "(A;CIIOID;KA;;;CO)", which waits for the
    // child's own children.
    if (ace.sid == s_creatorOwner || (ace.dwMask & GENERIC_RIGHTS)) {
      inherited.bFlags = INHERITED_ACE;
      inherited.dwMask = MapGenericKeyRights(ace.dwMask);
      if (ace.sid == s_creatorOwner)
        inherited.sid = owner;
      child.aces.push_back(inherited);
      if (bPropagates) {
        // Starts again from the parent's entry, because the first one has had its SID and mask
        // replaced.
        inherited = ace;
        inherited.bFlags = bInherit | INHERIT_ONLY_ACE | INHERITED_ACE;
        child.aces.push_back(inherited);
      }
      continue;
    }
    // "(A;CI;KR;;;BU)" becomes "(A;CIID;KR;;;BU)", and "(A;CINP;KR;;;BU)" becomes
    // "(A;ID;KR;;;BU)".
    inherited.bFlags = bPropagates ? (BYTE)(bInherit | INHERITED_ACE) : (BYTE)INHERITED_ACE;
    child.aces.push_back(inherited);
  }
  return child;
}

// --- the calls ------------------------------------------------------------------

// Logs an accessor and strikes a fault aimed at it; false, with the last error
// set, when it must fail.
static bool EnterSecurityCall(const char *szCall, const std::string &strSubject)
{
  DWORD dwError;

  // A true result means the call must fail with dwError. The calls come here before they check
  // their arguments, so refused calls are logged too.
  if (FakeEnterCall(szCall, strSubject, &dwError)) {
    SetLastError(dwError);
    return false;
  }
  return true;
}

// The header of a self-relative descriptor, or false with the last error set.
static bool CheckDescriptor(const BYTE *pb, WORD *pwControl)
{
  // NULL has to be ruled out before the revision byte is read. The three failures set three
  // different errors, so a caller can tell them apart.
  if (pb == NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (pb[0] != 1) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return false;
  }
  *pwControl = Get16(pb + 2);
  if (!(*pwControl & SE_SELF_RELATIVE)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);  // absolute descriptors are not read here
    return false;
  }
  return true;
}

BOOL WINAPI GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID *pOwner,
                                       LPBOOL lpbOwnerDefaulted)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    const BYTE *pb = (const BYTE *)pSecurityDescriptor;
    WORD wControl;
    DWORD dwOwner;

    // wControl is set once both checks have passed; the short circuit keeps a faulted call from
    // touching the descriptor.
    if (!EnterSecurityCall("GetSecurityDescriptorOwner", "") || !CheckDescriptor(pb, &wControl))
      return FALSE;
    if (pOwner == NULL || lpbOwnerDefaulted == NULL) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // The owner returned points into the caller's descriptor and must not be freed or used after
    // it. An absent owner is a success with a NULL pointer.
    dwOwner = Get32(pb + 4);
    *pOwner = dwOwner != 0 ? (PSID)(pb + dwOwner) : NULL;
    *lpbOwnerDefaulted = (wControl & SE_OWNER_DEFAULTED) != 0;
    return TRUE;
  });
}

BOOL WINAPI GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbDaclPresent, PACL *pDacl,
                                      LPBOOL lpbDaclDefaulted)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    const BYTE *pb = (const BYTE *)pSecurityDescriptor;
    WORD wControl;
    DWORD dwDacl;

    if (!EnterSecurityCall("GetSecurityDescriptorDacl", "") || !CheckDescriptor(pb, &wControl))
      return FALSE;
    // All three outputs are required, even though two of them stay unwritten when no DACL is
    // present.
    if (lpbDaclPresent == NULL || pDacl == NULL || lpbDaclDefaulted == NULL) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    *lpbDaclPresent = (wControl & SE_DACL_PRESENT) != 0;
    if (!*lpbDaclPresent)
      return TRUE;  // the DACL and its defaulted flag are left as they were
    // A present DACL at offset zero yields TRUE with a NULL pointer, which is a NULL DACL and not
    // a missing one.
    dwDacl = Get32(pb + 16);
    *pDacl = dwDacl != 0 ? (PACL)(pb + dwDacl) : NULL;
    *lpbDaclDefaulted = (wControl & SE_DACL_DEFAULTED) != 0;
    return TRUE;
  });
}

BOOL WINAPI GetAce(PACL pAcl, DWORD dwAceIndex, LPVOID *pAce)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    char szIndex[16];
    BYTE *pb = (BYTE *)pAcl;
    size_t iAt = 8;
    DWORD i;

    snprintf(szIndex, sizeof(szIndex), "%lu", (unsigned long)dwAceIndex);
    if (!EnterSecurityCall("GetAce", szIndex))
      return FALSE;
    // Indexes start at zero, so an index equal to the count is already out of range, and an empty
    // ACL refuses index 0.
    if (pb == NULL || pAce == NULL || dwAceIndex >= Get16(pb + 4)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Entries vary in length, so the one wanted is found by adding up the sizes before it. After
    // entries of 20 and 24 bytes, index 2 lies at 8 + 20 + 24 = 52.
    for (i = 0; i < dwAceIndex; i++)
      iAt += Get16(pb + iAt + 2);
    *pAce = pb + iAt;
    return TRUE;
  });
}

BOOL WINAPI EqualSid(PSID pSid1, PSID pSid2)
{
  return FakeAnswer(FakeAlways(), [&]() -> BOOL {
    DWORD cbSid1;
    DWORD cbSid2;

    if (!EnterSecurityCall("EqualSid", ""))
      return FALSE;
    cbSid1 = ValidSidLength((const BYTE *)pSid1);
    cbSid2 = ValidSidLength((const BYTE *)pSid2);
    // FALSE may mean an invalid SID or just a different one; the last error tells the two apart.
    if (cbSid1 == 0 || cbSid2 == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    SetLastError(ERROR_SUCCESS);  // a difference is no error
    // Lengths are compared first, so memcmp never reads past the shorter SID.
    return cbSid1 == cbSid2 && memcmp(pSid1, pSid2, cbSid1) == 0;
  });
}

BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR StringSecurityDescriptor,
                                                                 DWORD StringSDRevision,
                                                                 PSECURITY_DESCRIPTOR *SecurityDescriptor,
                                                                 PULONG SecurityDescriptorSize)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    FakeSecurity security;
    std::vector<BYTE> descriptor;
    void *pv;

    // NULL is logged as an empty string, since a std::string cannot be built from a null pointer;
    // the argument check follows.
    if (!EnterSecurityCall("ConvertStringSecurityDescriptorToSecurityDescriptorA",
                           StringSecurityDescriptor != NULL ? StringSecurityDescriptor : ""))
      return FALSE;
    if (StringSecurityDescriptor == NULL || SecurityDescriptor == NULL) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (StringSDRevision != SDDL_REVISION_1) {
      SetLastError(ERROR_UNKNOWN_REVISION);
      return FALSE;
    }
    if (!FakeParseSddl(StringSecurityDescriptor, &security)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // All three parts are asked for; those the text did not name are left out by the packing.
    descriptor = FakePackDescriptor(security, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                                  DACL_SECURITY_INFORMATION);
    pv = LocalBlock(descriptor.size());
    if (pv == NULL) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    // The caller owns this copy and gives it back through LocalFree. The outputs are written after
    // the last possible failure.
    memcpy(pv, descriptor.data(), descriptor.size());
    *SecurityDescriptor = pv;
    if (SecurityDescriptorSize != NULL)
      *SecurityDescriptorSize = (ULONG)descriptor.size();
    return TRUE;
  });
}

BOOL WINAPI ConvertSecurityDescriptorToStringSecurityDescriptorA(PSECURITY_DESCRIPTOR SecurityDescriptor,
                                                                 DWORD RequestedStringSDRevision,
                                                                 SECURITY_INFORMATION SecurityInformation,
                                                                 LPSTR *StringSecurityDescriptor,
                                                                 PULONG StringSecurityDescriptorLen)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    FakeSecurity security;
    std::string strText;
    char *psz;

    if (!EnterSecurityCall("ConvertSecurityDescriptorToStringSecurityDescriptorA", ""))
      return FALSE;
    if (StringSecurityDescriptor == NULL) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (RequestedStringSDRevision != SDDL_REVISION_1) {
      SetLastError(ERROR_UNKNOWN_REVISION);
      return FALSE;
    }
    // A NULL descriptor is caught here too, because FakeUnpackDescriptor refuses it.
    if (!FakeUnpackDescriptor(SecurityDescriptor, &security)) {
      SetLastError(ERROR_INVALID_SECURITY_DESCR);
      return FALSE;
    }
    strText = FakeFormatSddl(security, SecurityInformation);
    psz = (char *)LocalBlock(strText.size() + 1);
    if (psz == NULL) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    memcpy(psz, strText.c_str(), strText.size() + 1);
    *StringSecurityDescriptor = psz;
    // The length includes the terminator: "O:SY" reports 5.
    if (StringSecurityDescriptorLen != NULL)
      *StringSecurityDescriptorLen = (ULONG)strText.size() + 1;
    return TRUE;
  });
}

HLOCAL WINAPI LocalAlloc(UINT uFlags, size_t uBytes)
{
  return FakeAnswer(FakeNull(), [&]() -> HLOCAL {
    DWORD dwError;
    void *pv;

    if (FakeEnterCall("LocalAlloc", std::to_string(uBytes), &dwError)) {
      SetLastError(dwError);
      return NULL;
    }
    // Only fixed memory is served. A request for zero bytes gets one byte, so a success always has
    // an address of its own to free.
    pv = uFlags == LMEM_FIXED ? LocalBlock(uBytes != 0 ? uBytes : 1) : NULL;
    if (pv == NULL)
      SetLastError(uFlags == LMEM_FIXED ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return (HLOCAL)pv;
  });
}

HLOCAL WINAPI LocalFree(HLOCAL hMem)
{
  return FakeAnswer(FakeNotNull(), [&]() -> HLOCAL {
    DWORD dwError;
    bool bFault = FakeEnterCall("LocalFree", "", &dwError);
    // Erasing and testing in one step means a block leaves the set before it is freed; freeing the
    // same address again finds nothing and does not reach free().
    bool bOurs = hMem != NULL && s_localBlocks.erase(hMem) != 0;

    if (bOurs)
      free(hMem);  // freed even under an injected fault, so the count stays true
    // NULL is accepted and returns NULL, the success value. On failure the handle itself comes
    // back, and an injected error takes precedence over the handle check.
    if (bFault || (hMem != NULL && !bOurs)) {
      SetLastError(bFault ? dwError : ERROR_INVALID_HANDLE);
      return hMem;
    }
    return NULL;
  });
}
