// Security templates as setupapi reads them, and as /with:F takes them, as
// one table of cases: the same rows run against the host layer's parser
// (platform/host/fake_setupapi.cpp) and, built for Windows, against the real
// setupapi.dll under Wine, so the fake cannot drift from the parser a
// template's consumers use.
//
// Each case writes its bytes to CONTRACT_TEMPLATE_PATH, then
// - opens it with SetupOpenInfFileW(INF_STYLE_WIN4) through setupapi.dll
//   loaded by its full path in the system folder, as ReadWithFile loads it;
// - reads every line of [Service General Setting]: each field's string (a
//   buffer one unit short refused with ERROR_INSUFFICIENT_BUFFER and the size
//   needed, a null buffer answering the size alone), the field after the last
//   one refused, and SetupGetIntField of the second;
// - reads the file again through ReadWithFile, whose answer (the lines
//   taken, the refusal, the first fault) is what a run would act on.
// A check of something Wine is known to do otherwise than Windows is left
// out under Wine by name (ContractSkip), never silently.
#pragma once

#include <stdio.h>
#include <string.h>

#include "contract_check.h"
#include "withfile.h"

#define CONTRACT_TEMPLATE_PATH "C:\\velmora-template-contract.inf"

// How a case's text becomes the file's bytes.
#define TEMPLATE_ANSI 0      // the bytes as they are (code page 1252)
#define TEMPLATE_UTF16 1     // FF FE, then each character as UTF-16LE, as /export and Group Policy write
#define TEMPLATE_UTF8_MARK 2  // EF BB BF, then the bytes, as newer editors write UTF-8

typedef struct TemplateContractCase {
  const char *szName;
  int nEncoding;          // TEMPLATE_*
  const char *szText;
  DWORD dwOpenError;      // 0: SetupOpenInfFileW opens it; else the error it fails with
  // The section's lines as setupapi hands them out, each "FIELD1|FIELD2|...
  // =INT\n" (INT: SetupGetIntField of field 2, "x" when it refuses it);
  // NULL: SetupFindFirstLineW finds no line (ERROR_LINE_NOT_FOUND).
  const char *szLines;
  int nReading;           // ReadWithFile's answer, WITH_FILE_*
  // READ: the lines taken, "NAME=MODE" joined by ' ' with " sddl" after a
  // descriptor; REFUSED: the refusal's start; BAD_LINES: "LINE REASON" of the
  // first fault.
  const char *szReading;
  // Under Wine the setupapi part is left out, naming what Windows' setupapi
  // does there that Wine's does not (NULL: checked everywhere).
  const char *szNotUnderWine;
} TemplateContractCase;

#define TEMPLATE_HEAD "[Unicode]\r\nUnicode=yes\r\n[Version]\r\nsignature=\"$CHICAGO$\"\r\nRevision=1\r\n"
#define TEMPLATE_SDDL "D:AR(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)"

static const TemplateContractCase g_templateContractCases[] = {
    {"Utf16AsExportWritesIt", TEMPLATE_UTF16,
     "\r\n" TEMPLATE_HEAD "[Service General Setting]\r\n\"Messenger\",4,\"" TEMPLATE_SDDL "\"\r\n\"W3SVC\",3,\"\"\r\n",
     0, "Messenger|4|" TEMPLATE_SDDL " =4\nW3SVC|3| =3\n", WITH_FILE_READ, "messenger=4 sddl W3SVC=3", NULL},
    // Comments at a line's start and after fields, blank lines of blanks,
    // blanks around fields, a field without quotes, a line of two fields,
    // another signature in another case.
    {"AnsiByHandWithCommentsAndADescriptor", TEMPLATE_ANSI,
     "; written by hand\r\n\r\n[Version]\r\nSignature = \"$Windows NT$\"   ; any of the three\r\n\r\n"
     "[service general setting]\r\n; the web server\r\n\"W3SVC\", 4 ,\"\"\r\n   \t\r\n"
     "  \"SMTPSVC\",3,\"D:(A;;RP;;;WD)\"  ; a descriptor, not applied\r\nSNMP , 4\r\n",
     0, "W3SVC|4| =4\nSMTPSVC|3|D:(A;;RP;;;WD) =3\nSNMP|4 =4\n", WITH_FILE_READ, "W3SVC=4 SMTPSVC=3 sddl SNMP=4",
     NULL},
    {"LineEndsOfLfAlone", TEMPLATE_ANSI,
     "[Version]\nsignature=\"$CHICAGO$\"\n[Service General Setting]\n\"W3SVC\",4,\"\"\n\"MSFTPSVC\",4,\"\"",
     0, "W3SVC|4| =4\nMSFTPSVC|4| =4\n", WITH_FILE_READ, "W3SVC=4 MSFTPSVC=4", NULL},
    // A whole template of Group Policy: only the services' section counts,
    // the lines of the sections around it are no services.
    {"AWholeGpoTemplatesOtherSections", TEMPLATE_UTF16,
     TEMPLATE_HEAD "[System Access]\r\nMinimumPasswordAge = 1\r\nNewAdministratorName = \"Admin\"\r\n"
                   "[Event Audit]\r\nAuditSystemEvents = 3\r\n"
                   "[Registry Values]\r\nMACHINE\\System\\CurrentControlSet\\Control\\Lsa\\RestrictAnonymous=4,1\r\n"
                   "[Privilege Rights]\r\nSeNetworkLogonRight = *S-1-5-32-544,*S-1-5-32-545\r\n"
                   "[Service General Setting]\r\n\"SNMP\",4,\"\"\r\n"
                   "[Registry Keys]\r\n\"MACHINE\\SOFTWARE\\Wirp\",0,\"D:P(A;CI;KA;;;BA)\"\r\n"
                   "[File Security]\r\n\"%SystemRoot%\\system32\\drivers\",0,\"D:P(A;OICI;FA;;;BA)\"\r\n",
     0, "SNMP|4| =4\n", WITH_FILE_READ, "SNMP=4", NULL},
    // Lines of a section named twice are one section's, in the file's order.
    {"ASectionNamedTwiceIsOne", TEMPLATE_ANSI,
     "[Version]\r\nsignature=\"$CHICAGO$\"\r\n[Service General Setting]\r\n\"W3SVC\",4,\"\"\r\n[Registry Keys]\r\n"
     "\"MACHINE\\SOFTWARE\",0,\"\"\r\n[Service General Setting]\r\n\"SNMP\",3,\"\"\r\n",
     0, "W3SVC|4| =4\nSNMP|3| =3\n", WITH_FILE_READ, "W3SVC=4 SNMP=3", NULL},
    // A doubled quote inside quotes is one quote; numbers as strtol reads
    // them with base 0, the whole field or nothing.
    {"QuotesAndNumbersAsSetupapiReadsThem", TEMPLATE_ANSI,
     "[Version]\r\nsignature=\"$CHICAGO$\"\r\n[Service General Setting]\r\n\"W3SVC\",0x4,\"\"\r\n"
     "\"Say \"\"hi\"\"\",2,\"\"\r\n\"SNMP\",4x,\"\"\r\n",
     0, "W3SVC|0x4| =4\nSay \"hi\"|2| =2\nSNMP|4x| =x\n", WITH_FILE_BAD_LINES, "2 name", NULL},
    // 1 is a system driver's start: the line is refused, the run ends 87.
    {"AModeOfADriverIsRefused", TEMPLATE_ANSI,
     "[Version]\r\nsignature=\"$CHICAGO$\"\r\n[Service General Setting]\r\n\"W3SVC\",4,\"\"\r\n\"Beep\",1,\"\"\r\n",
     0, "W3SVC|4| =4\nBeep|1| =1\n", WITH_FILE_BAD_LINES, "2 mode", NULL},
    // setupapi of Windows 2000 and XP reads a file behind EF BB BF as ANSI,
    // the mark a part of its first line; ReadWithFile refuses it before
    // setupapi reads it.
    {"Utf8BehindAMarkIsRefused", TEMPLATE_UTF8_MARK,
     "[Version]\r\nsignature=\"$CHICAGO$\"\r\n[Service General Setting]\r\n\"W3SVC\",4,\"\"\r\n",
     ERROR_WRONG_INF_STYLE, NULL, WITH_FILE_REFUSED, "with=refused: UTF-8 with a byte-order mark",
     "setupapi of Windows 2000 and XP reads UTF-8 behind a mark as ANSI; Wine's reads it as UTF-8"},
    {"NoServicesSection", TEMPLATE_UTF16, TEMPLATE_HEAD "[System Access]\r\nMinimumPasswordAge = 1\r\n", 0, NULL,
     WITH_FILE_REFUSED, "with=refused: no lines in [Service General Setting]", NULL},
    {"AServicesSectionOfCommentsAlone", TEMPLATE_ANSI,
     "[Version]\r\nsignature=\"$CHICAGO$\"\r\n[Service General Setting]\r\n; nothing yet\r\n\r\n", 0, NULL,
     WITH_FILE_REFUSED, "with=refused: no lines in [Service General Setting]", NULL},
    // Without a [Version] signature a file is no INF of INF_STYLE_WIN4.
    {"NoSignatureIsNoInf", TEMPLATE_ANSI, "[Service General Setting]\r\n\"W3SVC\",4,\"\"\r\n", ERROR_WRONG_INF_STYLE,
     NULL, WITH_FILE_REFUSED, "with=refused: not an INF that setupapi reads error=", NULL},
};
#define TEMPLATE_CONTRACT_CASE_COUNT (sizeof(g_templateContractCases) / sizeof(g_templateContractCases[0]))

// setupapi's calls a reader makes, found as ReadWithFile finds them.
typedef HINF(WINAPI *ContractOpenInfFn)(LPCWSTR, LPCWSTR, DWORD, UINT *);
typedef BOOL(WINAPI *ContractFindFirstLineFn)(HINF, LPCWSTR, LPCWSTR, PINFCONTEXT);
typedef BOOL(WINAPI *ContractFindNextLineFn)(const INFCONTEXT *, PINFCONTEXT);
typedef DWORD(WINAPI *ContractGetFieldCountFn)(const INFCONTEXT *);
typedef BOOL(WINAPI *ContractGetStringFieldFn)(const INFCONTEXT *, DWORD, LPWSTR, DWORD, LPDWORD);
typedef BOOL(WINAPI *ContractGetIntFieldFn)(const INFCONTEXT *, DWORD, int *);
typedef void(WINAPI *ContractCloseInfFn)(HINF);

typedef struct ContractInfCalls {
  HMODULE hModule;
  ContractOpenInfFn pfnOpen;
  ContractFindFirstLineFn pfnFindFirst;
  ContractFindNextLineFn pfnFindNext;
  ContractGetFieldCountFn pfnFieldCount;
  ContractGetStringFieldFn pfnGetString;
  ContractGetIntFieldFn pfnGetInt;
  ContractCloseInfFn pfnClose;
} ContractInfCalls;

static WCHAR *ContractWiden(const char *sz, WCHAR *awOut, size_t cchOut)
{
  size_t i;

  for (i = 0; sz[i] != '\0' && i + 1 < cchOut; i++)
    awOut[i] = (WCHAR)(unsigned char)sz[i];
  awOut[i] = 0;
  return awOut;
}

// 1 when setupapi.dll loaded from the system folder gives every call.
static int ContractLoadInfCalls(ContractInfCalls *pCalls)
{
  WCHAR awPath[MAX_PATH];
  UINT cch = GetSystemDirectoryW(awPath, MAX_PATH - 16);

  memset(pCalls, 0, sizeof(*pCalls));
  if (cch == 0 || cch >= MAX_PATH - 16)
    return 0;
  ContractWiden("\\setupapi.dll", awPath + cch, MAX_PATH - cch);
  pCalls->hModule = LoadLibraryW(awPath);
  if (pCalls->hModule == NULL)
    return 0;
  pCalls->pfnOpen = (ContractOpenInfFn)(void (*)(void))GetProcAddress(pCalls->hModule, "SetupOpenInfFileW");
  pCalls->pfnFindFirst =
      (ContractFindFirstLineFn)(void (*)(void))GetProcAddress(pCalls->hModule, "SetupFindFirstLineW");
  pCalls->pfnFindNext = (ContractFindNextLineFn)(void (*)(void))GetProcAddress(pCalls->hModule, "SetupFindNextLine");
  pCalls->pfnFieldCount =
      (ContractGetFieldCountFn)(void (*)(void))GetProcAddress(pCalls->hModule, "SetupGetFieldCount");
  pCalls->pfnGetString =
      (ContractGetStringFieldFn)(void (*)(void))GetProcAddress(pCalls->hModule, "SetupGetStringFieldW");
  pCalls->pfnGetInt = (ContractGetIntFieldFn)(void (*)(void))GetProcAddress(pCalls->hModule, "SetupGetIntField");
  pCalls->pfnClose = (ContractCloseInfFn)(void (*)(void))GetProcAddress(pCalls->hModule, "SetupCloseInfFile");
  return pCalls->pfnOpen && pCalls->pfnFindFirst && pCalls->pfnFindNext && pCalls->pfnFieldCount &&
         pCalls->pfnGetString && pCalls->pfnGetInt && pCalls->pfnClose;
}

static void ContractAppend(char *sz, size_t cb, const char *szMore)
{
  size_t cch = strlen(sz);

  if (cch + 1 < cb)
    strncat(sz, szMore, cb - cch - 1);
}

// Appends the narrow form of the wide text (every case's text is ASCII).
static void ContractAppendWide(char *sz, size_t cb, const WCHAR *pw)
{
  char ach[2] = {0, 0};

  for (; *pw; pw++) {
    ach[0] = *pw < 0x80 ? (char)*pw : '?';
    ContractAppend(sz, cb, ach);
  }
}

// Field n of the line, its answers to a null buffer and to one a unit short
// checked; appended to szOut.
static void ContractReadField(const ContractInfCalls *pCalls, const INFCONTEXT *pContext, DWORD n, char *szOut,
                              size_t cbOut, ContractCheck *pCheck)
{
  WCHAR awField[512];
  DWORD cchNeeded = 0;
  DWORD cchShort = 0;

  CONTRACT_EXPECT(pCheck, pCalls->pfnGetString(pContext, n, NULL, 0, &cchNeeded));
  CONTRACT_EXPECT(pCheck, cchNeeded >= 1 && cchNeeded <= 512);
  if (cchNeeded < 1 || cchNeeded > 512)
    return;
  if (cchNeeded > 1) {
    memset(awField, CONTRACT_POISON, sizeof(awField));
    SetLastError(0xdeadbeef);
    CONTRACT_EXPECT(pCheck, !pCalls->pfnGetString(pContext, n, awField, cchNeeded - 1, &cchShort));
    CONTRACT_EXPECT(pCheck, GetLastError() == ERROR_INSUFFICIENT_BUFFER && cchShort == cchNeeded);
  }
  memset(awField, CONTRACT_POISON, sizeof(awField));
  CONTRACT_EXPECT(pCheck, pCalls->pfnGetString(pContext, n, awField, cchNeeded, &cchShort));
  CONTRACT_EXPECT(pCheck, cchShort == cchNeeded && awField[cchNeeded - 1] == 0);
  awField[cchNeeded - 1] = 0;
  ContractAppendWide(szOut, cbOut, awField);
}

// One line as "F1|F2|... =INT\n".
static void ContractReadLine(const ContractInfCalls *pCalls, const INFCONTEXT *pContext, char *szOut, size_t cbOut,
                             ContractCheck *pCheck)
{
  DWORD cFields = pCalls->pfnFieldCount(pContext);
  DWORD cchNeeded = 0;
  char szInt[16];
  int nValue = -1;
  DWORD n;

  for (n = 1; n <= cFields && n <= 8; n++) {
    if (n > 1)
      ContractAppend(szOut, cbOut, "|");
    ContractReadField(pCalls, pContext, n, szOut, cbOut, pCheck);
  }
  CONTRACT_EXPECT(pCheck, !pCalls->pfnGetString(pContext, cFields + 1, NULL, 0, &cchNeeded));
  if (pCalls->pfnGetInt(pContext, 2, &nValue))
    snprintf(szInt, sizeof(szInt), " =%d\n", nValue);
  else
    snprintf(szInt, sizeof(szInt), " =x\n");
  ContractAppend(szOut, cbOut, szInt);
}

// What setupapi makes of the file at awPath, against the case.
static void ContractReadBySetupapi(const TemplateContractCase *pCase, const WCHAR *awPath, ContractCheck *pCheck)
{
  static const WCHAR s_awSection[] = {'S', 'e', 'r', 'v', 'i', 'c', 'e', ' ', 'G', 'e', 'n', 'e', 'r', 'a', 'l', ' ',
                                      'S', 'e', 't', 't', 'i', 'n', 'g', 0};
  ContractInfCalls calls;
  INFCONTEXT context;
  char szLines[2048] = "";
  UINT uErrorLine = 0;
  HINF hInf;

  CONTRACT_EXPECT(pCheck, ContractLoadInfCalls(&calls));
  if (calls.pfnClose == NULL || calls.pfnFieldCount == NULL) {
    if (calls.hModule != NULL)
      FreeLibrary(calls.hModule);
    return;
  }
  hInf = calls.pfnOpen(awPath, NULL, INF_STYLE_WIN4, &uErrorLine);
  CONTRACT_EXPECT(pCheck, (hInf == INVALID_HANDLE_VALUE) == (pCase->dwOpenError != 0));
  if (hInf == INVALID_HANDLE_VALUE) {
    CONTRACT_EXPECT(pCheck, GetLastError() == pCase->dwOpenError);
  } else if (!calls.pfnFindFirst(hInf, s_awSection, NULL, &context)) {
    CONTRACT_EXPECT(pCheck, pCase->szLines == NULL && GetLastError() == ERROR_LINE_NOT_FOUND);
    calls.pfnClose(hInf);
  } else {
    do {
      ContractReadLine(&calls, &context, szLines, sizeof(szLines), pCheck);
    } while (calls.pfnFindNext(&context, &context));
    CONTRACT_EXPECT(pCheck, GetLastError() == ERROR_LINE_NOT_FOUND);
    CONTRACT_EXPECT(pCheck, pCase->szLines != NULL && strcmp(szLines, pCase->szLines) == 0);
    if (pCase->szLines != NULL && strcmp(szLines, pCase->szLines) != 0)
      printf("     %s: setupapi read \"%s\"\n", pCase->szName, szLines);
    calls.pfnClose(hInf);
  }
  FreeLibrary(calls.hModule);
}

// What ReadWithFile makes of it, in the case's words.
static void ContractReadByVelmora(const TemplateContractCase *pCase, const WCHAR *awPath, ContractCheck *pCheck)
{
  static WithPolicy s_policy;
  static WithReading s_reading;
  char szGot[1024] = "";
  char szItem[SERVICE_NAME_MAX + 32];
  int i;

  ReadWithFile(awPath, &s_policy, &s_reading);
  CONTRACT_EXPECT(pCheck, s_reading.nAnswer == pCase->nReading);
  if (s_reading.nAnswer == WITH_FILE_READ) {
    for (i = 0; i < s_policy.cEntries; i++) {
      snprintf(szItem, sizeof(szItem), "%s%s=%lu%s", i ? " " : "", s_policy.aEntries[i].szName,
               (unsigned long)s_policy.aEntries[i].dwMode, s_policy.aEntries[i].bSddl ? " sddl" : "");
      ContractAppend(szGot, sizeof(szGot), szItem);
    }
    CONTRACT_EXPECT(pCheck, strcmp(szGot, pCase->szReading) == 0);
  } else if (s_reading.nAnswer == WITH_FILE_BAD_LINES) {
    snprintf(szGot, sizeof(szGot), "%d %s", s_reading.aFaults[0].nLine,
             WithLineReason(s_reading.aFaults[0].nReason));
    CONTRACT_EXPECT(pCheck, strcmp(szGot, pCase->szReading) == 0);
  } else {
    snprintf(szGot, sizeof(szGot), "%s", s_reading.szRefusal);
    CONTRACT_EXPECT(pCheck, strncmp(szGot, pCase->szReading, strlen(pCase->szReading)) == 0);
  }
  if (pCheck->cFailed != 0)
    printf("     %s: ReadWithFile answered %d \"%s\"\n", pCase->szName, s_reading.nAnswer, szGot);
}

// The case's bytes to the file; 1 when all were written.
static int ContractWriteTemplate(const TemplateContractCase *pCase, const WCHAR *awPath)
{
  static const BYTE s_abUtf16[] = {0xFF, 0xFE};
  static const BYTE s_abUtf8[] = {0xEF, 0xBB, 0xBF};
  static BYTE s_abBytes[8192];
  size_t cch = strlen(pCase->szText);
  size_t cb = 0;
  size_t i;
  DWORD cbWritten = 0;
  BOOL bWritten;
  HANDLE hFile;

  if (pCase->nEncoding == TEMPLATE_UTF16) {
    memcpy(s_abBytes, s_abUtf16, sizeof(s_abUtf16));
    for (cb = sizeof(s_abUtf16), i = 0; i < cch && cb + 2 <= sizeof(s_abBytes); i++, cb += 2) {
      s_abBytes[cb] = (BYTE)pCase->szText[i];
      s_abBytes[cb + 1] = 0;
    }
  } else {
    if (pCase->nEncoding == TEMPLATE_UTF8_MARK) {
      memcpy(s_abBytes, s_abUtf8, sizeof(s_abUtf8));
      cb = sizeof(s_abUtf8);
    }
    for (i = 0; i < cch && cb < sizeof(s_abBytes); i++)
      s_abBytes[cb++] = (BYTE)pCase->szText[i];
  }
  hFile = CreateFileW(awPath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (hFile == INVALID_HANDLE_VALUE)
    return 0;
  bWritten = WriteFile(hFile, s_abBytes, (DWORD)cb, &cbWritten, NULL);
  CloseHandle(hFile);
  return bWritten && cbWritten == cb;
}

// Runs one case on a file of its own, deleted afterwards. 1 when it held.
static int RunTemplateContractCase(const TemplateContractCase *pCase, ContractCheck *pCheck)
{
  WCHAR awPath[MAX_PATH];

  ContractStart(pCheck);
  ContractWiden(CONTRACT_TEMPLATE_PATH, awPath, MAX_PATH);
  if (!ContractWriteTemplate(pCase, awPath)) {
    ContractFail(pCheck, "the template is written", __LINE__);
    return 0;
  }
  if (pCase->szNotUnderWine != NULL && ContractUnderWine())
    ContractSkip(pCheck, pCase->szNotUnderWine);
  else
    ContractReadBySetupapi(pCase, awPath, pCheck);
  ContractReadByVelmora(pCase, awPath, pCheck);
  DeleteFileW(awPath);
  return pCheck->cFailed == 0;
}
