// The event log, the user's list separator and the program's own path, as
// Windows XP answers them. The fake keeps every event a source reports, so a
// test can read the type, the ID, the strings and the data Event Viewer would
// show. Wine keeps nothing (its RegisterEventSourceW and ReportEventW are
// stubs that succeed), so what the events hold is tested here only.
#include <string.h>

#include <map>

#include "fake_internal.h"

static std::vector<FakeEvent> s_events;
static std::map<uintptr_t, std::string> s_sources;  // open handle: its source
static std::string s_strSeparator;
static std::string s_strModulePath;

void FakeResetEvents()
{
  s_events.clear();
  s_sources.clear();
  s_strSeparator = ",";
  s_strModulePath = "C:\\Tools\\velmora.exe";
}

static struct EventsInit {
  EventsInit() { FakeResetEvents(); }
} s_eventsInit;

const std::vector<FakeEvent> &FakeEvents()
{
  return s_events;
}

int FakeOpenEventSources()
{
  return (int)s_sources.size();
}

void FakeSetListSeparator(const std::string &strSeparator)
{
  s_strSeparator = strSeparator;
}

void FakeSetModulePath(const std::string &strPath)
{
  s_strModulePath = strPath;
}

// Windows registers any name, a source missing from the registry too: its
// events then show with "the description cannot be found".
HANDLE WINAPI RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName)
{
  return FakeAnswer(FakeNull(), [&]() -> HANDLE {
    const std::string strSource = lpSourceName != NULL ? FakeNarrow(lpSourceName) : "";
    DWORD dwError;
    uintptr_t n;

    if (FakeEnterCall("RegisterEventSourceW", strSource, &dwError)) {
      SetLastError(dwError);
      return NULL;
    }
    if (lpUNCServerName != NULL || lpSourceName == NULL) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return NULL;
    }
    n = FakeNextHandleValue();
    s_sources[n] = strSource;
    return (HANDLE)n;
  });
}

BOOL WINAPI ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid,
                         WORD wNumStrings, DWORD dwDataSize, LPCWSTR *lpStrings, LPVOID lpRawData)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    auto it = s_sources.find((uintptr_t)hEventLog);
    FakeEvent event;
    DWORD dwError;
    WORD i;

    (void)lpUserSid;
    if (FakeEnterCall("ReportEventW", it != s_sources.end() ? it->second : "", &dwError)) {
      SetLastError(dwError);
      return FALSE;
    }
    // A handle it never gave is refused.
    if (it == s_sources.end() || wCategory != 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    event.strSource = it->second;
    event.wType = wType;
    event.dwEventId = dwEventID;
    for (i = 0; i < wNumStrings; i++)
      event.strings.push_back(FakeNarrow(lpStrings[i]));
    if (dwDataSize != 0)
      event.data.assign((const char *)lpRawData, dwDataSize);
    s_events.push_back(event);
    return TRUE;
  });
}

BOOL WINAPI DeregisterEventSource(HANDLE hEventLog)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    DWORD dwError;

    FakeEnterCall("DeregisterEventSource", "", &dwError);
    if (s_sources.erase((uintptr_t)hEventLog) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    return TRUE;
  });
}

int WINAPI GetLocaleInfoW(LCID Locale, DWORD LCType, LPWSTR lpLCData, int cchData)
{
  return FakeAnswer([](int n) { return n == 0; }, [&]() -> int {
    const std::u16string wstr = FakeWiden(s_strSeparator);
    DWORD dwError;

    (void)Locale;
    if (FakeEnterCall("GetLocaleInfoW", "", &dwError)) {
      SetLastError(dwError);
      return 0;
    }
    if (LCType != LOCALE_SLIST) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (cchData == 0)
      return (int)wstr.size() + 1;
    if (cchData < (int)wstr.size() + 1) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    memcpy(lpLCData, wstr.c_str(), (wstr.size() + 1) * sizeof(WCHAR));
    return (int)wstr.size() + 1;
  });
}

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
  return FakeAnswer([](DWORD n) { return n == 0; }, [&]() -> DWORD {
    const std::u16string wstr = FakeWiden(s_strModulePath);
    DWORD dwError;

    if (FakeEnterCall("GetModuleFileNameW", "", &dwError)) {
      SetLastError(dwError);
      return 0;
    }
    if (hModule != NULL || nSize == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (wstr.size() + 1 > nSize) {
      memcpy(lpFilename, wstr.c_str(), (nSize - 1) * sizeof(WCHAR));
      lpFilename[nSize - 1] = 0;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return nSize;
    }
    memcpy(lpFilename, wstr.c_str(), (wstr.size() + 1) * sizeof(WCHAR));
    return (DWORD)wstr.size();
  });
}
