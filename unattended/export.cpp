#include "export.h"

#include <string.h>

#include "exitcodes.h"
#include "level.h"
#include "notes.h"
#include "paths.h"
#include "resource.h"
#include "runlog.h"
#include "services.h"
#include "text.h"
#include "values.h"

// Room for every service of a level, each with a long descriptor; a line
// that would not fit is left out and named like an unreadable descriptor.
#define TEMPLATE_SIZE 65536
#define DESCRIPTOR_SIZE 8192
#define LINE_SIZE 2048

static char s_szTemplate[TEMPLATE_SIZE];
static WCHAR s_awTemplate[TEMPLATE_SIZE];
static BYTE s_abDescriptor[DESCRIPTOR_SIZE];

struct ExportTally {
  SC_HANDLE hManager;
  int cLines;
  int cLeftOut;  // for their descriptor (or size), or values that are no records: the exit code tells it
  const KeepList *pKeep;  // services that get no line
  int bNoAcl;             // lines of start modes alone: "Name",Mode,""
};

static void AppendTemplate(const char *szText)
{
  AppendText(s_szTemplate, TEMPLATE_SIZE, szText);
}

// The mode goes into the report even when the line cannot: after a level 0
// export where Wine leaves every line out, it is the only place that names
// the start types the records hold.
static void LeaveOut(ExportTally *pTally, const char *szService, DWORD dwMode, const char *szWhy, DWORD dwError)
{
  AppendExportLine(szService, dwMode, SERVICE_LINE_LEFT_OUT, szWhy, dwError);
  pTally->cLeftOut++;
}

// Why the descriptor of the open service, read into s_abDescriptor, has no
// DACL to write (with the error of the call that failed in *pdwError), or
// NULL when it has one.
static const char *WhyNoDacl(SC_HANDLE hService, DWORD *pdwError)
{
  DWORD cbNeeded = 0;
  BOOL bPresent = FALSE;
  BOOL bDefaulted = FALSE;
  PACL pDacl = NULL;

  if (!QueryServiceObjectSecurity(hService, DACL_SECURITY_INFORMATION, s_abDescriptor, sizeof(s_abDescriptor),
                                  &cbNeeded)) {
    *pdwError = GetLastError();
    return "its descriptor cannot be read";
  }
  if (!GetSecurityDescriptorDacl(s_abDescriptor, &bPresent, &pDacl, &bDefaulted) || !bPresent || pDacl == NULL)
    return "it has no DACL (everyone may do everything)";
  // Wine 8.0 answers so for every service: its service manager keeps no
  // descriptors, where Windows gives each service its own. Under Wine every
  // service is left out here.
  if (pDacl->AceCount == 0)
    return "its DACL has no entries";
  return NULL;
}

// The DACL of the open service as SDDL into szSddl, or 0 with the reason.
// The text the conversion allocates is freed at one place.
static int ReadServiceDacl(SC_HANDLE hService, char *szSddl, size_t cbSddl, const char **pszWhy, DWORD *pdwError)
{
  LPSTR pszSddl = NULL;
  const char *szWhy;

  *pdwError = 0;
  szWhy = WhyNoDacl(hService, pdwError);
  if (szWhy == NULL && !ConvertSecurityDescriptorToStringSecurityDescriptorA(
                           s_abDescriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &pszSddl, NULL)) {
    *pdwError = GetLastError();
    szWhy = "its descriptor cannot be written as SDDL";
  }
  if (szWhy == NULL && strlen(pszSddl) >= cbSddl)
    szWhy = "its descriptor is too long";
  if (szWhy == NULL)
    memcpy(szSddl, pszSddl, strlen(pszSddl) + 1);
  if (pszSddl != NULL)
    LocalFree(pszSddl);
  if (szWhy != NULL)
    *pszWhy = szWhy;
  return szWhy == NULL;
}

// One line "Name",Mode,"SDDL" for an installed service; an absent one is
// named and left out without changing the exit code.
static void ExportService(ExportTally *pTally, const char *szService, DWORD dwMode)
{
  char szSddl[LINE_SIZE - 300] = "";
  char szLine[LINE_SIZE] = "\"";
  const char *pszWhy = "";
  DWORD dwError = 0;
  // Without its descriptor, a service is opened only to learn it is there.
  SC_HANDLE hService =
      OpenServiceA(pTally->hManager, szService, pTally->bNoAcl ? SERVICE_QUERY_CONFIG : READ_CONTROL | SERVICE_QUERY_CONFIG);
  int bRead = 1;

  if (hService == NULL) {
    dwError = GetLastError();
    if (IsServiceAbsent(dwError))
      AppendServiceLine(szService, NO_START_TYPE, dwMode, SERVICE_LINE_ABSENT, 0);
    else
      LeaveOut(pTally, szService, dwMode, "it cannot be opened", dwError);
    return;
  }
  if (!pTally->bNoAcl)
    bRead = ReadServiceDacl(hService, szSddl, sizeof(szSddl), &pszWhy, &dwError);
  CloseServiceHandle(hService);
  if (!bRead) {
    LeaveOut(pTally, szService, dwMode, pszWhy, dwError);
    return;
  }
  strncat(szLine, szService, SERVICE_NAME_MAX);
  AppendText(szLine, sizeof(szLine), "\",");
  AppendDecimal(szLine, sizeof(szLine), dwMode, 1);
  AppendText(szLine, sizeof(szLine), ",\"");
  AppendText(szLine, sizeof(szLine), szSddl);
  AppendText(szLine, sizeof(szLine), "\"\r\n");
  if (strlen(s_szTemplate) + strlen(szLine) >= TEMPLATE_SIZE) {
    LeaveOut(pTally, szService, dwMode, "the template is full", 0);
    return;
  }
  AppendTemplate(szLine);
  pTally->cLines++;
  AppendExportLine(szService, dwMode, SERVICE_LINE_EXPORTED, "", 0);
}

// A service of the level with its target, or a record with its start type;
// a kept one gets no line, so that a policy built from the template leaves it
// as each computer has it.
static void ExportWithMode(const char *szService, DWORD dwMode, void *pContext)
{
  ExportTally *pTally = (ExportTally *)pContext;

  if (IsKept(pTally->pKeep, szService))
    AppendKeptLine(szService, NO_START_TYPE, NO_START_TYPE, SERVICE_LINE_NOT_EXPORTED, 0);
  else
    ExportService(pTally, szService, dwMode);
}

// The names of the values that are no records, as the log writes names,
// into szList of cbList bytes, in the one list format (AppendListName): ", "
// between them, none before the first, "..." for those that do not fit.
static void ComposeNotRecordNames(char *szList, size_t cbList)
{
  char szName[LINE_SIZE];
  int bFull = 0;
  int i;

  szList[0] = '\0';
  for (i = 0; i < g_cNotes; i++) {
    if (g_aNotes[i].nKind != NOTE_VALUE_NOT_RESTORED)
      continue;
    FormatNoteForLog(&g_aNotes[i], szName, sizeof(szName));
    AppendListName(szList, cbList, &bFull, szName);
  }
}

// The line's words before the list of names.
static const char s_szNotRecords[] = "not-records left-out: ";

// The way back: a line for every record. A value under Backup that is no
// record has no start type to carry, and a walk that ends early misses
// records: either leaves the template short of what this computer had.
static void ExportRecords(ExportTally *pTally, HKEY hBackup, const WithPolicy *pStoredWith)
{
  char szLine[LOG_LINE_MAX + 1] = "";
  int cNotRecords = 0;

  ClearNotes();
  if (ForEachRecord(hBackup, pStoredWith, ExportWithMode, pTally, &cNotRecords) == RESTORE_FAILED) {
    AppendFreeLine("backup=unreadable");
    pTally->cLeftOut++;
  }
  if (cNotRecords != 0) {
    // The list is made on its own, so that it begins with its first name.
    memcpy(szLine, s_szNotRecords, sizeof(s_szNotRecords));
    ComposeNotRecordNames(szLine + sizeof(s_szNotRecords) - 1, sizeof(szLine) - (sizeof(s_szNotRecords) - 1));
    AppendFreeLine(szLine);
    pTally->cLeftOut += cNotRecords;
  }
}

static void StartTemplate(int nLevel)
{
  static const char *const s_aszEditions[] = {"Windows 2000", "Windows XP"};
  char szComment[LINE_SIZE] = "; Velmora " VELMORA_VERSION ", level ";
  SYSTEMTIME st;

  AppendDecimal(szComment, sizeof(szComment), (DWORD)nLevel, 1);
  AppendText(szComment, sizeof(szComment), ", edition ");
  AppendText(szComment, sizeof(szComment),
             g_nEdition >= 0 ? s_aszEditions[g_nEdition] : "other (the services every edition shares)");
  AppendText(szComment, sizeof(szComment), ", computer ");
  // Escaped as in the log: one line and one word whatever the name holds (a
  // CR or LF in it would put lines of its own before [Unicode]).
  AppendComputerName(szComment, sizeof(szComment));
  GetLocalTime(&st);
  AppendText(szComment, sizeof(szComment), ", ");
  AppendIsoDate(szComment, sizeof(szComment), &st);

  s_szTemplate[0] = '\0';
  AppendTemplate(szComment);
  AppendTemplate("\r\n[Unicode]\r\nUnicode=yes\r\n[Version]\r\nsignature=\"$CHICAGO$\"\r\nRevision=1\r\n"
                 "[Service General Setting]\r\n");
}

// Writes the template in UTF-16LE behind a byte-order mark to the file
// pwszPath, emptied first. 1 when every byte was written.
static int WriteTemplateFile(LPCWSTR pwszPath)
{
  HANDLE hFile;
  int cwch;
  int bWritten;

  s_awTemplate[0] = 0xFEFF;
  cwch = MultiByteToWideChar(CP_ACP, 0, s_szTemplate, -1, s_awTemplate + 1, TEMPLATE_SIZE - 1);
  if (cwch <= 0)
    return 0;
  hFile = CreateFileW(pwszPath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (hFile == INVALID_HANDLE_VALUE)
    return 0;
  // cwch counts the terminating zero, the mark takes its place.
  bWritten = WriteToHandle(hFile, (const char *)s_awTemplate, (DWORD)cwch * sizeof(WCHAR));
  CloseHandle(hFile);
  return bWritten;
}

// Replaces the file pwszPath (a full path) with the template, whole or not at
// all: written to a new file in the same folder, then moved over it, so that
// a full disk or a refused write leaves the old template as it was, and a
// reader never finds half of one. The new file is removed after a failure,
// and the block says why.
static int ReplaceWithTemplate(LPCWSTR pwszPath)
{
  WCHAR wszTemp[MAX_PATH];

  if (!MakeFileBeside(pwszPath, wszTemp)) {
    AppendFreeLine("out=unavailable: the template could not be written");
    return 0;
  }
  if (!WriteTemplateFile(wszTemp)) {
    AppendFreeLine("out=unavailable: the template could not be written");
    DeleteFileW(wszTemp);
    return 0;
  }
  if (MoveFileExW(wszTemp, pwszPath, MOVEFILE_REPLACE_EXISTING))
    return 1;
  AppendNumberLine("out=unavailable error=", GetLastError());
  DeleteFileW(wszTemp);
  return 0;
}

int ExportTemplate(const CommandLine *pCommandLine, SC_HANDLE hManager, HKEY hBackup, const WithPolicy *pWith)
{
  ExportTally tally = {hManager, 0, 0, &pCommandLine->keep, pCommandLine->bNoAcl};

  StartTemplate(pCommandLine->nLevel);
  if (pCommandLine->nLevel == LEVEL_INSECURE) {
    ExportRecords(&tally, hBackup, pWith);
  } else {
    ForEachAppliedService(pCommandLine->nLevel, g_nEdition, pWith, ExportWithMode, &tally);
    AppendKeptOutsideLevel(pCommandLine->nLevel, g_nEdition, &pCommandLine->keep);
  }
  if (!ReplaceWithTemplate(pCommandLine->wszOut))
    return EXIT_OUT_FAILED;
  return tally.cLeftOut ? EXIT_PARTIAL : EXIT_COMPLETE;
}
