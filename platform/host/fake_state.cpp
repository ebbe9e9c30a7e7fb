// The call log, injected faults, the last error and FakeReset.
#include <ostream>

#include "fake_internal.h"

struct Fault {
  std::string strCall;     // a call name, or "*" for any
  std::string strSubject;  // contained in the subject without regard to case
  unsigned long nCall;     // for FakeFailNthCall: the call number, else 0
  DWORD dwError;
  int nLeft;               // strikes still to come; 0 for every matching call
};

static std::vector<FakeCall> s_log;
static std::vector<FakeAccess> s_access;
static std::vector<Fault> s_faults;
struct Action {
  std::string strCall;
  std::string strSubject;
  std::function<void()> action;
  int nLeft;  // runs still to come; 0 for every matching call
};
static std::vector<Action> s_actions;
static unsigned long s_nFaultsStruck = 0;
static DWORD s_dwLastError = 0;
static uintptr_t s_nHandle = 0x1000;

uintptr_t FakeNextHandleValue()
{
  s_nHandle += 4;  // aligned like real handles, and never NULL or -1
  return s_nHandle;
}

// ASCII only, and no locale: the comparison must not change with the host's.
static int UpperAscii(char ch)
{
  unsigned char uch = (unsigned char)ch;
  return uch >= 'a' && uch <= 'z' ? uch - ('a' - 'A') : uch;
}

int FakeCompareNoCase(const std::string &a, const std::string &b)
{
  size_t i;

  for (i = 0; i < a.size() && i < b.size(); i++) {
    int ca = UpperAscii(a[i]);
    int cb = UpperAscii(b[i]);
    if (ca != cb)
      return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size())
    return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool FakeEqualNoCase(const std::string &a, const std::string &b)
{
  return a.size() == b.size() && FakeCompareNoCase(a, b) == 0;
}

static bool ContainsNoCase(const std::string &strText, const std::string &strPart)
{
  size_t i;
  size_t j;

  for (i = 0; i + strPart.size() <= strText.size(); i++) {
    for (j = 0; j < strPart.size(); j++) {
      if (UpperAscii(strText[i + j]) != UpperAscii(strPart[j]))
        break;
    }
    if (j == strPart.size())
      return true;
  }
  return false;
}

bool FakeCall::operator==(const FakeCall &other) const
{
  return strCall == other.strCall && strSubject == other.strSubject && dwResult == other.dwResult;
}

std::string FakeCallText(const FakeCall &call)
{
  return call.strCall + (call.strSubject.empty() ? "" : " " + call.strSubject) + " -> " +
         std::to_string(call.dwResult);
}

std::ostream &operator<<(std::ostream &os, const FakeCall &call)
{
  return os << FakeCallText(call);
}

// Runs the first action aimed at this call; taken out (or counted) first,
// and no action runs inside another, so that what it calls starts none.
static void RunActions(const char *szCall, const std::string &strSubject)
{
  static bool s_bRunning;
  size_t i;

  for (i = 0; !s_bRunning && i < s_actions.size(); i++) {
    Action &next = s_actions[i];
    if ((next.strCall != "*" && next.strCall != szCall) || !ContainsNoCase(strSubject, next.strSubject))
      continue;
    std::function<void()> action = next.action;
    if (next.nLeft > 0 && --next.nLeft == 0)
      s_actions.erase(s_actions.begin() + (long)i);
    s_bRunning = true;
    action();
    s_bRunning = false;
    return;
  }
}

void FakeOnCall(const std::string &strCall, const std::string &strSubject, std::function<void()> action, int nTimes)
{
  if (nTimes < 0)
    return;
  s_actions.push_back(Action{strCall, strSubject, action, nTimes});
}

bool FakeEnterCall(const char *szCall, const std::string &strSubject, DWORD *pdwError)
{
  size_t i;
  unsigned long nCall;

  s_log.push_back({szCall, strSubject, ERROR_SUCCESS});
  nCall = (unsigned long)s_log.size();
  RunActions(szCall, strSubject);

  for (i = 0; i < s_faults.size(); i++) {
    Fault &fault = s_faults[i];
    if (fault.nCall != 0) {
      if (fault.nCall != nCall)
        continue;
    } else {
      if (fault.strCall != "*" && fault.strCall != szCall)
        continue;
      if (!ContainsNoCase(strSubject, fault.strSubject))
        continue;
    }
    *pdwError = fault.dwError;
    s_log.back().dwResult = fault.dwError;
    s_nFaultsStruck++;
    if (fault.nLeft > 0 && --fault.nLeft == 0)
      s_faults.erase(s_faults.begin() + (long)i);
    return true;
  }
  return false;
}

void FakeFailCall(const std::string &strCall, const std::string &strSubject, DWORD dwError, int nTimes)
{
  Fault fault;

  if (nTimes < 0)
    return;
  fault.strCall = strCall;
  fault.strSubject = strSubject;
  fault.nCall = 0;
  fault.dwError = dwError;
  fault.nLeft = nTimes;
  s_faults.push_back(fault);
}

void FakeFailNthCall(unsigned long nCall, DWORD dwError)
{
  Fault fault;

  if (nCall == 0)
    return;  // calls count from 1
  fault.strCall = "*";
  fault.nCall = nCall;
  fault.dwError = dwError;
  fault.nLeft = 1;
  s_faults.push_back(fault);
}

void FakeClearFaults()
{
  s_faults.clear();
}

unsigned long FakeFaultsStruck()
{
  return s_nFaultsStruck;
}

void FakeClearLog()
{
  s_log.clear();
}

const std::vector<FakeCall> &FakeCallLog()
{
  return s_log;
}

std::vector<FakeCall> FakeCallsNamed(const std::string &strCall)
{
  std::vector<FakeCall> calls;
  size_t i;

  for (i = 0; i < s_log.size(); i++) {
    if (s_log[i].strCall == strCall)
      calls.push_back(s_log[i]);
  }
  return calls;
}

size_t FakeCallLogSize()
{
  return s_log.size();
}

void FakeSetCallResult(size_t iCall, DWORD dwResult)
{
  if (iCall < s_log.size())
    s_log[iCall].dwResult = dwResult;
}

DWORD WINAPI GetLastError(void)
{
  return s_dwLastError;
}

void WINAPI SetLastError(DWORD dwErrCode)
{
  s_dwLastError = dwErrCode;
}

void FakeNoteAccess(const char *szCall, const std::string &strSubject, DWORD dwAsked)
{
  s_access.push_back({szCall, strSubject, dwAsked});
}

const std::vector<FakeAccess> &FakeAccessAsked()
{
  return s_access;
}

void FakeReset()
{
  FakeResetRegistry();
  FakeResetServices();
  FakeResetSystem();
  FakeResetWindowing();
  FakeResetResources();
  FakeResetFiles();
  FakeResetSetupapi();
  FakeResetProcess();
  FakeResetSecurity();
  FakeResetConsole();
  FakeResetEvents();
  s_log.clear();
  s_access.clear();
  s_faults.clear();
  s_actions.clear();
  s_nFaultsStruck = 0;
  s_dwLastError = 0;
}

// --- UTF-16 and UTF-8 -------------------------------------------------------

static void PutUtf8(std::string *pOut, unsigned long nCode)
{
  if (nCode < 0x80) {
    pOut->push_back((char)nCode);
  } else if (nCode < 0x800) {
    pOut->push_back((char)(0xC0 | (nCode >> 6)));
    pOut->push_back((char)(0x80 | (nCode & 0x3F)));
  } else if (nCode < 0x10000) {
    pOut->push_back((char)(0xE0 | (nCode >> 12)));
    pOut->push_back((char)(0x80 | ((nCode >> 6) & 0x3F)));
    pOut->push_back((char)(0x80 | (nCode & 0x3F)));
  } else {
    pOut->push_back((char)(0xF0 | (nCode >> 18)));
    pOut->push_back((char)(0x80 | ((nCode >> 12) & 0x3F)));
    pOut->push_back((char)(0x80 | ((nCode >> 6) & 0x3F)));
    pOut->push_back((char)(0x80 | (nCode & 0x3F)));
  }
}

std::string FakeNarrow(const std::u16string &wstr)
{
  std::string str;
  size_t i;

  for (i = 0; i < wstr.size(); i++) {
    unsigned long nCode = wstr[i];
    // A lone surrogate is kept as its three bytes, which FakeWiden reads
    // back as the same unit: the registry holds any UTF-16 name.
    if (nCode >= 0xD800 && nCode < 0xDC00 && i + 1 < wstr.size() && wstr[i + 1] >= 0xDC00 && wstr[i + 1] < 0xE000) {
      nCode = 0x10000 + ((nCode - 0xD800) << 10) + (wstr[i + 1] - 0xDC00);
      i++;
    }
    PutUtf8(&str, nCode);
  }
  return str;
}

std::string FakeNarrow(LPCWSTR pwsz)
{
  std::u16string wstr;

  for (; pwsz != NULL && *pwsz; pwsz++)
    wstr.push_back(*pwsz);
  return FakeNarrow(wstr);
}

std::u16string FakeWiden(const std::string &str)
{
  std::u16string wstr;
  size_t i = 0;

  while (i < str.size()) {
    unsigned char b = (unsigned char)str[i];
    int cMore = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    unsigned long nCode = cMore == 3 ? b & 0x07 : cMore == 2 ? b & 0x0F : cMore == 1 ? b & 0x1F : b;
    int k;

    // Test input is UTF-8; a stray byte stands for itself (Latin-1), so
    // that a test spelling "\xE9" still gets one character.
    if (b >= 0x80 && cMore == 0) {
      wstr.push_back((char16_t)b);
      i++;
      continue;
    }
    for (k = 1; k <= cMore; k++) {
      if (i + k >= str.size() || ((unsigned char)str[i + k] & 0xC0) != 0x80)
        break;
      nCode = (nCode << 6) | ((unsigned char)str[i + k] & 0x3F);
    }
    if (k <= cMore) {
      wstr.push_back((char16_t)b);
      i++;
      continue;
    }
    i += cMore + 1;
    if (nCode >= 0x10000) {
      nCode -= 0x10000;
      wstr.push_back((char16_t)(0xD800 + (nCode >> 10)));
      wstr.push_back((char16_t)(0xDC00 + (nCode & 0x3FF)));
    } else {
      wstr.push_back((char16_t)nCode);
    }
  }
  return wstr;
}
