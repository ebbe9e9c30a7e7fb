// The in-memory service manager: Win32 own-process services by name, manager
// and service handles with their access, and the one database lock.
#include <stdio.h>
#include <string.h>

#include <map>
#include <memory>

#include "fake_internal.h"

#define SERVICE_CHANGE_CONFIG 0x0002UL
#define SC_MANAGER_LOCK 0x0008UL
#define GENERIC_EXECUTE_RIGHT 0x20000000UL
#define GENERIC_ALL_RIGHT 0x10000000UL
#define SERVICE_NAME_MAX 256

// A typical descriptor of a Win32 service on Windows XP.
#define SERVICE_SDDL                                                                                 \
  "O:SYG:SYD:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWLOCRRC;;;IU)" \
  "(A;;CCLCSWLOCRRC;;;SU)"

struct Service {
  std::string strName;  // as installed
  DWORD dwStartType;
  DWORD dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  std::shared_ptr<const FakeSecurity> pSecurity;  // replaced whole, never changed in place
  bool bMarkedForDelete;
  bool bDenied;
  bool bRemoved;  // uninstalled while a handle was open: refuses changes like a marked one
};

struct ServiceHandle {
  bool bManager;
  DWORD dwAccess;
  std::shared_ptr<Service> pService;  // NULL for a manager
};

static std::map<std::string, std::shared_ptr<Service>> s_services;  // by upper-cased name
static std::map<uintptr_t, ServiceHandle> s_serviceHandles;
static uintptr_t s_lock = 0;  // the held lock's value, 0 when free
static bool s_bDenyManager = false;
static int s_nChangesOfOtherFields = 0;

void FakeResetServices()
{
  s_services.clear();
  s_serviceHandles.clear();
  s_lock = 0;
  s_bDenyManager = false;
  s_nChangesOfOtherFields = 0;
}

static std::string UpperName(const std::string &strName)
{
  std::string strUpper = strName;
  size_t i;

  for (i = 0; i < strUpper.size(); i++) {
    if (strUpper[i] >= 'a' && strUpper[i] <= 'z')
      strUpper[i] = (char)(strUpper[i] - ('a' - 'A'));
  }
  return strUpper;
}

static std::shared_ptr<Service> FindService(const std::string &strName)
{
  std::map<std::string, std::shared_ptr<Service>>::iterator it = s_services.find(UpperName(strName));
  return it != s_services.end() ? it->second : std::shared_ptr<Service>();
}

static ServiceHandle *FindHandle(SC_HANDLE hObject)
{
  std::map<uintptr_t, ServiceHandle>::iterator it = s_serviceHandles.find((uintptr_t)hObject);
  return it != s_serviceHandles.end() ? &it->second : NULL;
}

// A service handle, or NULL for anything else (a manager handle included).
static Service *ServiceOfHandle(SC_HANDLE hService)
{
  ServiceHandle *pHandle = FindHandle(hService);
  return pHandle != NULL && !pHandle->bManager ? pHandle->pService.get() : NULL;
}

static std::string HandleSubject(SC_HANDLE hObject)
{
  ServiceHandle *pHandle = FindHandle(hObject);

  if (pHandle == NULL)
    return "<invalid handle>";
  return pHandle->bManager ? "SCManager" : pHandle->pService->strName;
}

static bool Granted(DWORD dwAccess, DWORD dwRight, DWORD dwGeneric)
{
  return (dwAccess & (dwRight | dwGeneric | GENERIC_ALL_RIGHT)) != 0;
}

// Logs a call on a service handle and strikes a fault aimed at it, then checks
// that the handle is a service's and carries the right the call needs. false
// with the last error set when the call must fail.
static bool EnterServiceCall(const char *szCall, const std::string &strSubject, SC_HANDLE hService,
                             const Service *pService, DWORD dwRight, DWORD dwGeneric)
{
  DWORD dwError;

  if (FakeEnterCall(szCall, strSubject, &dwError)) {
    SetLastError(dwError);
    return false;
  }
  if (pService == NULL) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!Granted(FindHandle(hService)->dwAccess, dwRight, dwGeneric)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

// --- the service calls ----------------------------------------------------

SC_HANDLE WINAPI OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess)
{
  return FakeAnswer(FakeNull(), [&]() -> SC_HANDLE {
    ServiceHandle handle;
    uintptr_t n;
    DWORD dwError;

    (void)lpMachineName;
    (void)lpDatabaseName;
    FakeNoteAccess("OpenSCManagerA", "", dwDesiredAccess);
    if (FakeEnterCall("OpenSCManagerA", "", &dwError)) {
      SetLastError(dwError);
      return NULL;
    }
    if (s_bDenyManager) {
      SetLastError(ERROR_ACCESS_DENIED);
      return NULL;
    }
    handle.bManager = true;
    handle.dwAccess = dwDesiredAccess;
    n = FakeNextHandleValue();
    s_serviceHandles[n] = handle;
    return (SC_HANDLE)n;
  });
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE hSCObject)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    DWORD dwError;
    bool bFault = FakeEnterCall("CloseServiceHandle", HandleSubject(hSCObject), &dwError);
    bool bOpen = s_serviceHandles.erase((uintptr_t)hSCObject) != 0;  // closed even under a fault

    if (bFault || !bOpen) {
      SetLastError(bFault ? dwError : ERROR_INVALID_HANDLE);
      return FALSE;
    }
    return TRUE;
  });
}

SC_LOCK WINAPI LockServiceDatabase(SC_HANDLE hSCManager)
{
  return FakeAnswer(FakeNull(), [&]() -> SC_LOCK {
    ServiceHandle *pHandle = FindHandle(hSCManager);
    DWORD dwError;

    if (FakeEnterCall("LockServiceDatabase", "", &dwError)) {
      SetLastError(dwError);
      return NULL;
    }
    if (pHandle == NULL || !pHandle->bManager) {
      SetLastError(ERROR_INVALID_HANDLE);
      return NULL;
    }
    if (!Granted(pHandle->dwAccess, SC_MANAGER_LOCK, GENERIC_EXECUTE_RIGHT)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return NULL;
    }
    if (s_lock != 0) {
      SetLastError(ERROR_SERVICE_DATABASE_LOCKED);
      return NULL;
    }
    s_lock = FakeNextHandleValue();
    return (SC_LOCK)s_lock;
  });
}

BOOL WINAPI UnlockServiceDatabase(SC_LOCK ScLock)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    DWORD dwError;

    if (FakeEnterCall("UnlockServiceDatabase", "", &dwError)) {
      SetLastError(dwError);
      return FALSE;
    }
    if (ScLock == NULL || (uintptr_t)ScLock != s_lock) {
      SetLastError(ERROR_INVALID_SERVICE_LOCK);
      return FALSE;
    }
    s_lock = 0;
    return TRUE;
  });
}

SC_HANDLE WINAPI OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess)
{
  return FakeAnswer(FakeNull(), [&]() -> SC_HANDLE {
    ServiceHandle *pManager = FindHandle(hSCManager);
    std::string strName = lpServiceName != NULL ? lpServiceName : "";
    std::shared_ptr<Service> pService = FindService(strName);
    ServiceHandle handle;
    uintptr_t n;
    DWORD dwError;

    FakeNoteAccess("OpenServiceA", pService ? pService->strName : strName, dwDesiredAccess);
    if (FakeEnterCall("OpenServiceA", pService ? pService->strName : strName, &dwError)) {
      SetLastError(dwError);
      return NULL;
    }
    if (pManager == NULL || !pManager->bManager) {
      SetLastError(ERROR_INVALID_HANDLE);
      return NULL;
    }
    if (lpServiceName == NULL || strName.size() > SERVICE_NAME_MAX) {
      SetLastError(ERROR_INVALID_NAME);
      return NULL;
    }
    if (!pService) {
      SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
      return NULL;
    }
    if (pService->bDenied) {
      SetLastError(ERROR_ACCESS_DENIED);
      return NULL;
    }
    handle.bManager = false;
    handle.dwAccess = dwDesiredAccess;
    handle.pService = pService;
    n = FakeNextHandleValue();
    s_serviceHandles[n] = handle;
    return (SC_HANDLE)n;
  });
}

BOOL WINAPI QueryServiceConfigA(SC_HANDLE hService, LPQUERY_SERVICE_CONFIGA lpServiceConfig, DWORD cbBufSize,
                                LPDWORD pcbBytesNeeded)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    Service *pService = ServiceOfHandle(hService);
    std::string strBinaryPath;
    static const char s_szLoadOrderGroup[] = "";
    static const char s_szDependencies[] = "\0";  // an empty list: two zeros
    static const char s_szStartName[] = "LocalSystem";
    DWORD cbNeeded;
    char *pchNext;

    if (!EnterServiceCall("QueryServiceConfigA", HandleSubject(hService), hService, pService, SERVICE_QUERY_CONFIG,
                          GENERIC_READ))
      return FALSE;
    if (pcbBytesNeeded == NULL) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }

    strBinaryPath = "C:\\WINDOWS\\System32\\" + pService->strName + ".exe";
    cbNeeded = (DWORD)(sizeof(QUERY_SERVICE_CONFIGA) + strBinaryPath.size() + 1 + sizeof(s_szLoadOrderGroup) +
                       sizeof(s_szDependencies) + sizeof(s_szStartName) + pService->strName.size() + 1);
    if (lpServiceConfig == NULL || cbBufSize < cbNeeded) {
      *pcbBytesNeeded = cbNeeded;  // the buffer stays as it was
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }

    lpServiceConfig->dwServiceType = pService->dwServiceType;
    lpServiceConfig->dwStartType = pService->dwStartType;
    lpServiceConfig->dwErrorControl = SERVICE_ERROR_NORMAL;
    lpServiceConfig->dwTagId = 0;
    // The strings follow the record in the caller's buffer, as Windows places them.
    pchNext = (char *)(lpServiceConfig + 1);
    lpServiceConfig->lpBinaryPathName = pchNext;
    memcpy(pchNext, strBinaryPath.c_str(), strBinaryPath.size() + 1);
    pchNext += strBinaryPath.size() + 1;
    lpServiceConfig->lpLoadOrderGroup = pchNext;
    memcpy(pchNext, s_szLoadOrderGroup, sizeof(s_szLoadOrderGroup));
    pchNext += sizeof(s_szLoadOrderGroup);
    lpServiceConfig->lpDependencies = pchNext;
    memcpy(pchNext, s_szDependencies, sizeof(s_szDependencies));
    pchNext += sizeof(s_szDependencies);
    lpServiceConfig->lpServiceStartName = pchNext;
    memcpy(pchNext, s_szStartName, sizeof(s_szStartName));
    pchNext += sizeof(s_szStartName);
    lpServiceConfig->lpDisplayName = pchNext;
    memcpy(pchNext, pService->strName.c_str(), pService->strName.size() + 1);
    *pcbBytesNeeded = cbNeeded;
    return TRUE;
  });
}

BOOL WINAPI ChangeServiceConfigA(SC_HANDLE hService, DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl,
                                 LPCSTR lpBinaryPathName, LPCSTR lpLoadOrderGroup, LPDWORD lpdwTagId,
                                 LPCSTR lpDependencies, LPCSTR lpServiceStartName, LPCSTR lpPassword,
                                 LPCSTR lpDisplayName)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    Service *pService = ServiceOfHandle(hService);
    char szStartType[16];

    snprintf(szStartType, sizeof(szStartType), " %lu", (unsigned long)dwStartType);
    if (!EnterServiceCall("ChangeServiceConfigA", HandleSubject(hService) + szStartType, hService, pService,
                          SERVICE_CHANGE_CONFIG, GENERIC_WRITE))
      return FALSE;
    if (pService->bMarkedForDelete || pService->bRemoved) {
      SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
      return FALSE;
    }
    // Boot and system start are for drivers only.
    if (dwStartType != SERVICE_NO_CHANGE && (dwStartType < SERVICE_AUTO_START || dwStartType > SERVICE_DISABLED)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Only the start type is kept; a wish to change anything else is counted so
    // a test sees the program asked for more than it should.
    if (dwServiceType != SERVICE_NO_CHANGE || dwErrorControl != SERVICE_NO_CHANGE || lpBinaryPathName != NULL ||
        lpLoadOrderGroup != NULL || lpdwTagId != NULL || lpDependencies != NULL || lpServiceStartName != NULL ||
        lpPassword != NULL || lpDisplayName != NULL)
      s_nChangesOfOtherFields++;
    if (dwStartType != SERVICE_NO_CHANGE)
      pService->dwStartType = dwStartType;
    return TRUE;
  });
}

BOOL WINAPI QueryServiceObjectSecurity(SC_HANDLE hService, SECURITY_INFORMATION dwSecurityInformation,
                                       PSECURITY_DESCRIPTOR lpSecurityDescriptor, DWORD cbBufSize,
                                       LPDWORD pcbBytesNeeded)
{
  return FakeAnswer(FakeFalse(), [&]() -> BOOL {
    Service *pService = ServiceOfHandle(hService);
    std::vector<BYTE> descriptor;

    // Every generic right of a service carries READ_CONTROL.
    if (!EnterServiceCall("QueryServiceObjectSecurity", HandleSubject(hService), hService, pService, READ_CONTROL,
                          GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE))
      return FALSE;
    if (pcbBytesNeeded == NULL) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    descriptor = FakePackDescriptor(*pService->pSecurity, dwSecurityInformation);
    *pcbBytesNeeded = (DWORD)descriptor.size();
    if (lpSecurityDescriptor == NULL || cbBufSize < descriptor.size()) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);  // the buffer stays as it was
      return FALSE;
    }
    memcpy(lpSecurityDescriptor, descriptor.data(), descriptor.size());
    return TRUE;
  });
}

// --- steering -------------------------------------------------------------

void FakeAddService(const std::string &strName, DWORD dwStartType)
{
  static const std::shared_ptr<const FakeSecurity> s_pDefaultSecurity =
      std::make_shared<const FakeSecurity>(FakeRequireSddl(SERVICE_SDDL));
  std::shared_ptr<Service> pService(new Service);

  FakeRemoveService(strName);
  pService->strName = strName;
  pService->dwStartType = dwStartType;
  pService->pSecurity = s_pDefaultSecurity;
  pService->bMarkedForDelete = false;
  pService->bDenied = false;
  pService->bRemoved = false;
  s_services[UpperName(strName)] = pService;
}

void FakeRemoveService(const std::string &strName)
{
  std::map<std::string, std::shared_ptr<Service>>::iterator it = s_services.find(UpperName(strName));

  if (it == s_services.end())
    return;
  it->second->bRemoved = true;  // handles still open keep it, unchangeable
  s_services.erase(it);
}

void FakeSetServiceType(const std::string &strName, DWORD dwServiceType)
{
  std::shared_ptr<Service> pService = FindService(strName);

  if (pService)
    pService->dwServiceType = dwServiceType;
}

DWORD FakeGetStartType(const std::string &strName)
{
  std::shared_ptr<Service> pService = FindService(strName);
  return pService ? pService->dwStartType : 0xFFFFFFFFUL;
}

void FakeMarkServiceForDelete(const std::string &strName, bool bMarked)
{
  std::shared_ptr<Service> pService = FindService(strName);
  if (pService)
    pService->bMarkedForDelete = bMarked;
}

void FakeDenyService(const std::string &strName, bool bDenied)
{
  std::shared_ptr<Service> pService = FindService(strName);
  if (pService)
    pService->bDenied = bDenied;
}

void FakeSetServiceSecurity(const std::string &strName, const std::string &strSddl)
{
  std::shared_ptr<const FakeSecurity> pSecurity = std::make_shared<const FakeSecurity>(FakeRequireSddl(strSddl));
  std::shared_ptr<Service> pService = FindService(strName);
  if (pService)
    pService->pSecurity = pSecurity;
}

void FakeDenyServiceManager(bool bDenied)
{
  s_bDenyManager = bDenied;
}

int FakeChangesOfOtherFields()
{
  return s_nChangesOfOtherFields;
}

int FakeOpenServiceHandles()
{
  return (int)s_serviceHandles.size();
}

int FakeHeldLocks()
{
  return s_lock != 0 ? 1 : 0;
}
