// The stand-in extension's DLL: its class factory and its registration in the prefix.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <new>
#include <string>

#include "standins/deviceshell/ComBase.h"
#include "standins/deviceshell/DeviceFolder.h"
#include "standins/deviceshell/Module.h"

namespace deviceshell {

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be private to this source.
const CLSID CLSID_DeviceShellFolder = {0x6C1B3E0A, 0x5D2F, 0x4E7B, {0x9A, 0x41, 0x3F, 0x0D, 0x8E, 0x2C, 0x7B, 0x15}};

namespace {

HINSTANCE g_instance = nullptr;

// Registration writes one value under this key, and unregistration removes that value but leaves
// the key.
const wchar_t TROVANA_KEY[] = L"SOFTWARE\\Zeltronic\\Quillon\\Trovana";

class Factory : public ComObject<IClassFactory>
{
public:
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        Folder* folder = new (std::nothrow) Folder;
        if (!folder)
            return E_OUTOFMEMORY;
        const HRESULT hr = folder->QueryInterface(iid, out);
        // Drops the creator's reference whether or not the query succeeded: a granted interface
        // keeps the folder alive through the caller's reference alone, and a refused one leaves no
        // folder behind.
        folder->Release();
        return hr;
    }
    // No lock count is needed, because DllCanUnloadNow always answers S_FALSE.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

protected:
    bool Answers(REFIID iid) override { return iid == IID_IClassFactory; }
};

// StringFromGUID2 writes the braces as well, 38 characters and a terminator, so the 64 are ample.
// The path is relative to a root key, which the caller supplies.
std::wstring ClassKey()
{
    wchar_t text[64];
    StringFromGUID2(CLSID_DeviceShellFolder, text, 64);
    return std::wstring(L"Software\\Classes\\CLSID\\") + text;
}

// Creates the key when it is missing. A null name sets the key's default value.
LONG SetText(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value)
{
    HKEY k = nullptr;
    LONG r = RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr);
    if (r != ERROR_SUCCESS)
        return r;
    // The length is in bytes and includes the terminator: "Apartment" takes (9 + 1) * 2 = 20.
    r = RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
    return r;
}

} // namespace

HINSTANCE ModuleInstance()
{
    return g_instance;
}

} // namespace deviceshell

using namespace deviceshell;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        // Kept for DllRegisterServer, which asks for the path of this module; a null handle would
        // give the path of the host program instead.
        g_instance = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (clsid != CLSID_DeviceShellFolder)
        return CLASS_E_CLASSNOTAVAILABLE;
    return HandOut(new (std::nothrow) Factory, iid, out);
}

// Its notice windows and the connection's threads may outlive every object.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    return S_FALSE;
}

// HKLM: wine ignores per-user class registrations.
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer()
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(g_instance, path, MAX_PATH);
    // A path that does not fit is cut and n equals MAX_PATH, so it is refused rather than
    // registered short.
    if (n == 0 || n >= MAX_PATH)
        return E_FAIL;
    wchar_t clsid[64];
    StringFromGUID2(CLSID_DeviceShellFolder, clsid, 64);
    const std::wstring key = ClassKey();
    // Each write runs only if the one before it succeeded, so r ends as the first error. Values
    // already written stay in place.
    LONG r = SetText(HKEY_LOCAL_MACHINE, key, nullptr, L"Device card (test stand-in)");
    if (r == ERROR_SUCCESS)
        r = SetText(HKEY_LOCAL_MACHINE, key + L"\\InprocServer32", nullptr, path);
    // Apartment makes COM create the folder in a single-threaded apartment, so calls from other
    // apartments are marshalled to its thread.
    if (r == ERROR_SUCCESS)
        r = SetText(HKEY_LOCAL_MACHINE, key + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
    // The value is "::" followed by the class id in braces, the form in which the shell parses a
    // namespace folder.
    if (r == ERROR_SUCCESS)
        r = SetText(HKEY_LOCAL_MACHINE, TROVANA_KEY, L"virtual_folder", std::wstring(L"::") + clsid);
    return r == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(r);
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer()
{
    // Removes the class key together with its InprocServer32 subkey. A key that is already gone
    // counts as success below, so unregistering twice works.
    const LONG r = RegDeleteTreeW(HKEY_LOCAL_MACHINE, ClassKey().c_str());
    HKEY k = nullptr;
    // Only the class key's result decides the return value; a missing key or value here is passed
    // over.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, TROVANA_KEY, 0, KEY_SET_VALUE, &k) == ERROR_SUCCESS) {
        RegDeleteValueW(k, L"virtual_folder");
        RegCloseKey(k);
    }
    return (r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND) ? S_OK : HRESULT_FROM_WIN32(r);
}
