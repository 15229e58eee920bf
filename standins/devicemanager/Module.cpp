// The DLL's entry points: class object, unload check, registration, and the test control.
#include <windows.h>
#include <olectl.h>

#include <set>
#include <string>

#include "device/DeviceManager.h"
#include "standins/devicemanager/CardPaths.h"
#include "standins/devicemanager/CardSpace.h"
#include "standins/devicemanager/DftpService.h"
#include "standins/devicemanager/SimChannel.h"
#include "standins/devicemanager/SimCom.h"
#include "standins/devicemanager/SimWorld.h"

namespace sim {

// Gives the COM server its exported entry points and gives tests a control object for steering the
// simulated devices. The control's device calls look a device up by handle in World, work on its
// state under World's one recursive lock, and report false for an unknown handle. Notices go from
// SetDeviceSettings or SendNotice to Broadcast, which picks the open sessions under the lock and
// queues the text on them after its own hold has ended. Registration relies on DllMain having
// stored the module handle first, because the path it writes is read from that handle.
volatile LONG g_liveObjects = 0;
volatile LONG g_serverLocks = 0;
HINSTANCE g_module = nullptr;

HRESULT GetFactory(REFCLSID clsid, REFIID iid, void** out);

namespace {

const wchar_t kClassName[] = L"VMO Device Manager (simulated)";

std::wstring ClsidText()
{
    // A GUID in text form takes 38 characters plus the terminator, so 64 leaves room to spare.
    wchar_t text[64];
    StringFromGUID2(CLSID_VMODeviceManager, text, 64);
    return text;
}

// Creates the key or opens the existing one, then writes one string value. A null name writes the
// key's default value. The result is the Win32 code of the step that failed, or ERROR_SUCCESS.
LONG SetValue(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value)
{
    HKEY handle = nullptr;
    LONG rc = RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    // The size is in bytes and counts the terminator, as REG_SZ data should: "Both" is stored as
    // (4 + 1) * 2 = 10 bytes.
    rc = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        (DWORD)((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    return rc;
}

class ControlImpl : public ISimulatedDeviceManager
{
public:
    void Reset() override { World::Get().Reset(); }
    bool LoadConfiguration(const wchar_t* path) override { return path && World::Get().LoadConfiguration(path); }
    long AttachDevice(const SimDeviceSettings& settings) override { return World::Get().Attach(settings); }
    bool RemoveDevice(long handle) override { return World::Get().Remove(handle); }

    bool GetDeviceSettings(long handle, SimDeviceSettings* settings) override
    {
        auto d = World::Get().Find(handle);
        if (!d || !settings)
            return false;
        // The whole structure is copied under the lock, so a concurrent SetDeviceSettings cannot
        // leave the caller with a mix of old and new values.
        std::lock_guard<std::recursive_mutex> hold(World::Get().lock);
        *settings = d->settings;
        return true;
    }
    // Replaces the settings as a whole and, when the card differs, tells the open channels. The
    // new settings are in place before the first notice goes out, so a client that reacts at once
    // is served from the new card.
    bool SetDeviceSettings(long handle, const SimDeviceSettings& settings) override
    {
        auto d = World::Get().Find(handle);
        if (!d)
            return false;
        bool exchanged = false;
        std::wstring card, oldCard, oldFolder;
        {
            std::lock_guard<std::recursive_mutex> hold(World::Get().lock);
            // The folder is compared without case, as Windows paths are, but the card name
            // exactly: renaming "Card" to "CARD" over the same folder still counts as an exchange.
            // The comparison and the copies of the old values must come before the assignment that
            // overwrites them.
            exchanged = _wcsicmp(d->settings.cardFolder, settings.cardFolder) != 0 ||
                        wcscmp(d->settings.cardName, settings.cardName) != 0;
            oldCard = d->settings.cardName;
            oldFolder = d->settings.cardFolder;
            // Packet sizes are fixed when a channel opens.
            d->settings = settings;
            card = settings.cardName;
        }
        if (!exchanged)
            return true;
        // A card just inserted may have been filled by hand.
        ForgetCardSpace(settings.cardFolder);
        // A card exchange is told to every open channel as a change of the card, and of each
        // item of its top level that went or came (those of both cards, each once): a notice
        // of the card names no folder's item, so a folder of the old card learns only from
        // these that it may be gone.
        if (!card.empty())
            Notify(d, "/" + Narrow(card));
        // Holds full device paths compared without case, so "/SD/A.txt" on the old card and
        // "/sd/a.TXT" on the new one give a single notice. Under different card names the same
        // file name is told twice, as the paths differ.
        std::set<std::wstring, NoCase> told;
        // The old folder is listed now, not from a saved copy, so its items are announced only if
        // the folder still exists at this moment.
        NotifyTopLevel(d, oldCard, oldFolder, &told);
        NotifyTopLevel(d, card, settings.cardFolder, &told);
        return true;
    }

    // Runs ForgetCardSpace for the folder in use after its contents were altered from outside. The
    // settings stay as they are and no notice is sent.
    bool CardChanged(long handle) override
    {
        auto d = World::Get().Find(handle);
        if (!d)
            return false;
        std::wstring folder;
        {
            std::lock_guard<std::recursive_mutex> hold(World::Get().lock);
            folder = d->settings.cardFolder;
        }
        ForgetCardSpace(folder);
        return true;
    }

    // Keeps only the SHA-1 digest of the password's ANSI bytes, without the terminator. A null
    // password removes the protection. All checks come before the state is touched, so a refused
    // call leaves the earlier password, tries and lock as they were.
    bool SetPassword(long handle, const wchar_t* password, long tries) override
    {
        auto d = World::Get().Find(handle);
        if (!d)
            return false;
        BYTE digest[20] = {};
        if (password) {
            int n = WideCharToMultiByte(CP_ACP, 0, password, -1, nullptr, 0, nullptr, nullptr);
            // The count includes the terminator: 0 means the conversion failed and 1 an empty
            // password, and both are refused. For "abcd" n is 5 and four bytes are hashed.
            if (n <= 1 || tries <= 0)
                return false;
            std::string bytes(n, '\0');
            WideCharToMultiByte(CP_ACP, 0, password, -1, &bytes[0], n, nullptr, nullptr);
            bool ok = Sha1(bytes.data(), (size_t)n - 1, digest);
            // The plain text is wiped before the result is tested, so it is cleared on failure
            // too.
            SecureZeroMemory(&bytes[0], bytes.size());
            if (!ok)
                return false;
        }
        std::lock_guard<std::recursive_mutex> hold(World::Get().lock);
        d->hasPassword = password != nullptr;
        memcpy(d->digest, digest, 20);
        SecureZeroMemory(digest, sizeof(digest));
        // Setting a password restores the full number of tries; without one both counts are 0,
        // whatever the caller passed.
        d->triesAllowed = d->triesLeft = password ? tries : 0;
        d->locked = false;
        return true;
    }
    bool GetPasswordState(long handle, long* allowed, long* left, bool* locked) override
    {
        auto d = World::Get().Find(handle);
        if (!d)
            return false;
        std::lock_guard<std::recursive_mutex> hold(World::Get().lock);
        if (allowed)
            *allowed = d->triesAllowed;
        if (left)
            *left = d->triesLeft;
        if (locked)
            *locked = d->locked;
        return true;
    }

    // Holds one fault per verb, matched by its exact text. A second call for the verb replaces the
    // first, and status 0 disarms it.
    bool SetStatusFault(long handle, const char* verb, ULONG status, ULONG details) override
    {
        auto d = World::Get().Find(handle);
        if (!d || !verb)
            return false;
        std::lock_guard<std::recursive_mutex> hold(World::Get().lock);
        if (status)
            d->faults[verb] = std::make_pair(status, details);
        else
            d->faults.erase(verb);
        return true;
    }
    bool SetRawResponse(long handle, const void* bytes, ULONG length, ULONG packetSize) override
    {
        auto d = World::Get().Find(handle);
        if (!d || (!bytes && length))
            return false;
        std::lock_guard<std::recursive_mutex> hold(World::Get().lock);
        // The separate flag lets an empty answer be armed: null bytes are accepted when the length
        // is 0. A later call replaces the bytes and the packet size.
        d->rawArmed = true;
        d->raw.assign(static_cast<const char*>(bytes), length);
        d->rawPacketSize = packetSize;
        return true;
    }
    bool SendNotice(long handle, const char* escapedPath, const char* headerLines) override
    {
        auto d = World::Get().Find(handle);
        if (!d || !escapedPath)
            return false;
        // The path goes out as given, so the caller must have escaped it, and each header line
        // must bring its own CRLF because only the closing blank line is added. "/SD/a" with "X:
        // 1\r\n" becomes "UPDATE /SD/a DFTP/1.0\r\nX: 1\r\n\r\n". The sendNotices setting is not
        // consulted here.
        std::string notice = std::string("UPDATE ") + escapedPath + " DFTP/1.0\r\n" + (headerLines ? headerLines : "") +
                             "\r\n";
        Broadcast(d, notice);
        return true;
    }
    bool GetCounters(long handle, SimDeviceCounters* counters) override
    {
        auto d = World::Get().Find(handle);
        if (!d || !counters)
            return false;
        std::lock_guard<std::recursive_mutex> hold(World::Get().lock);
        *counters = d->counters;
        return true;
    }
    bool GetBypass(long handle) override
    {
        auto d = World::Get().Find(handle);
        std::lock_guard<std::recursive_mutex> hold(World::Get().lock);
        // An unknown handle gives the same false as a device whose bypass is off.
        return d && d->bypass;
    }
    void SetComFailure(const char* operation, HRESULT hr, long count) override
    {
        if (!operation)
            return;
        std::lock_guard<std::recursive_mutex> hold(World::Get().lock);
        // Only a count of exactly 0 removes the entry; other counts, negative ones included, are
        // stored as they are.
        if (count == 0)
            World::Get().comFailures.erase(operation);
        else
            World::Get().comFailures[operation] = std::make_pair(hr, count);
    }
    void SetComPort(long port, bool present, long speed, bool enabled, bool usbToSerial) override
    {
        World& world = World::Get();
        std::lock_guard<std::recursive_mutex> hold(world.lock);
        if (!present) {
            world.ports.erase(port);
            return;
        }
        // Adds the port on first use and otherwise updates it in place.
        PortState& p = world.ports[port];
        p.speed = speed;
        p.enabled = enabled;
        p.usbToSerial = usbToSerial;
    }
    // For a port that is not present the outputs are left untouched. Each output pointer may be
    // null.
    bool GetComPort(long port, long* speed, bool* enabled, bool* usbToSerial) override
    {
        World& world = World::Get();
        std::lock_guard<std::recursive_mutex> hold(world.lock);
        auto it = world.ports.find(port);
        if (it == world.ports.end())
            return false;
        if (speed)
            *speed = it->second.speed;
        if (enabled)
            *enabled = it->second.enabled;
        if (usbToSerial)
            *usbToSerial = it->second.usbToSerial;
        return true;
    }
    void SetSupportsUsb(bool on) override
    {
        std::lock_guard<std::recursive_mutex> hold(World::Get().lock);
        World::Get().supportsUsb = on;
    }
    // An option that was not set comes back as VT_EMPTY. Otherwise the caller gets its own copy,
    // strings included, and must release it with VariantClear.
    VARIANT GetOption(long id) override
    {
        VARIANT value;
        VariantInit(&value);
        World& world = World::Get();
        std::lock_guard<std::recursive_mutex> hold(world.lock);
        auto it = world.options.find(id);
        if (it != world.options.end())
            VariantCopy(&value, &it->second);
        return value;
    }
    void FireQuery(long code) override { World::Get().Fire(EVENT_QUERY, nullptr, code); }
    void GetQueryAnswers(long* succeeded, long* failed) override
    {
        std::lock_guard<std::recursive_mutex> hold(World::Get().lock);
        if (succeeded)
            *succeeded = World::Get().queryOk;
        if (failed)
            *failed = World::Get().queryFailed;
    }

private:
    static std::string Narrow(const std::wstring& text)
    {
        int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
        // n counts the terminator, so "SD" gives n = 3 and a string of two bytes; a failed
        // conversion gives an empty string. The second call's terminator lands on the string's
        // own.
        std::string bytes(n > 0 ? n - 1 : 0, '\0');
        if (n > 1)
            WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &bytes[0], n, nullptr, nullptr);
        return bytes;
    }
    // Takes strong references under the lock, so the sessions stay alive while the notices are
    // queued. Queueing happens after this hold is released, and sessions that have already gone
    // are skipped.
    static void Broadcast(const std::shared_ptr<DeviceState>& d, const std::string& notice)
    {
        std::vector<std::shared_ptr<Session>> sessions;
        {
            std::lock_guard<std::recursive_mutex> hold(World::Get().lock);
            for (auto& w : d->sessions)
                if (auto s = w.lock())
                    sessions.push_back(s);
        }
        for (auto& s : sessions)
            s->QueueNotice(notice);
    }
    struct NoCase
    {
        bool operator()(const std::wstring& a, const std::wstring& b) const
        {
            return _wcsicmp(a.c_str(), b.c_str()) < 0;
        }
    };
    // The items of a card's top level not told yet, as the card of that name and folder holds them.
    static void NotifyTopLevel(const std::shared_ptr<DeviceState>& d, const std::wstring& card,
                               const std::wstring& folder, std::set<std::wstring, NoCase>* told)
    {
        // Without a card name there is no device path to build, and without a folder there is
        // nothing to list.
        if (card.empty() || folder.empty())
            return;
        ForEachListed(folder, [&](const WIN32_FIND_DATAW& entry) {
            const std::wstring path = L"/" + card + L"/" + entry.cFileName;
            std::string bytes;
            // The insert comes first and marks the path as told even when it has no ANSI form;
            // such an item is passed over without a notice.
            if (told->insert(path).second && WideToAnsi(path, &bytes))
                Notify(d, bytes);
        });
    }
    // Takes an unescaped ANSI path and escapes it itself. During a card exchange the new settings
    // already apply, so their sendNotices decides for the old card's items as well.
    static void Notify(const std::shared_ptr<DeviceState>& d, const std::string& path)
    {
        bool on = false;
        {
            std::lock_guard<std::recursive_mutex> hold(World::Get().lock);
            on = d->settings.sendNotices;
        }
        if (on)
            Broadcast(d, "UPDATE " + EscapePath(path) + " DFTP/1.0\r\n\r\n");
    }
};

ControlImpl g_control;

} // namespace

// Hands out the one static control object; the caller must not delete it.
ISimulatedDeviceManager* Control()
{
    return &g_control;
}

} // namespace sim

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        sim::g_module = instance;
        // DllMain does nothing on thread attach or detach, so those calls are turned off.
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out)
{
    return sim::GetFactory(clsid, iid, out);
}

// Once loaded the server stays: its device threads and event windows run its code even
// after the last object has gone.
STDAPI DllCanUnloadNow()
{
    return S_FALSE;
}

// Registers the class under HKLM\Software\Classes (in-process, both threading models)
// with its ProgID.
STDAPI DllRegisterServer()
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(sim::g_module, path, MAX_PATH);
    // When the path does not fit, the call returns the buffer size, so a truncated path is refused
    // instead of being registered.
    if (n == 0 || n >= MAX_PATH)
        return SELFREG_E_CLASS;
    std::wstring clsid = sim::ClsidText();
    std::wstring key = L"Software\\Classes\\CLSID\\" + clsid;
    std::wstring progid = L"Software\\Classes\\" VMO_DEVICEMANAGER_PROGID;
    // Each write runs only if the one before it succeeded. Values written before a failure stay,
    // and DllUnregisterServer can remove such a partial set.
    LONG rc = sim::SetValue(HKEY_LOCAL_MACHINE, key, nullptr, sim::kClassName);
    if (rc == ERROR_SUCCESS)
        rc = sim::SetValue(HKEY_LOCAL_MACHINE, key + L"\\InprocServer32", nullptr, path);
    if (rc == ERROR_SUCCESS)
        rc = sim::SetValue(HKEY_LOCAL_MACHINE, key + L"\\InprocServer32", L"ThreadingModel", L"Both");
    if (rc == ERROR_SUCCESS)
        rc = sim::SetValue(HKEY_LOCAL_MACHINE, key + L"\\ProgID", nullptr, VMO_DEVICEMANAGER_PROGID);
    if (rc == ERROR_SUCCESS)
        rc = sim::SetValue(HKEY_LOCAL_MACHINE, progid, nullptr, sim::kClassName);
    if (rc == ERROR_SUCCESS)
        rc = sim::SetValue(HKEY_LOCAL_MACHINE, progid + L"\\CLSID", nullptr, clsid);
    return rc == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

// Tries both trees even if the first deletion fails. A key that is already absent counts as
// success, so a second run also returns S_OK.
STDAPI DllUnregisterServer()
{
    std::wstring key = L"Software\\Classes\\CLSID\\" + sim::ClsidText();
    LONG a = RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    LONG b = RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" VMO_DEVICEMANAGER_PROGID);
    bool ok = (a == ERROR_SUCCESS || a == ERROR_FILE_NOT_FOUND) && (b == ERROR_SUCCESS || b == ERROR_FILE_NOT_FOUND);
    return ok ? S_OK : SELFREG_E_CLASS;
}

ISimulatedDeviceManager* WINAPI VmoSimulatedDeviceManager()
{
    return sim::Control();
}

// Objects of the server still alive (COM objects and channel sessions), for leak checks.
LONG WINAPI VmoSimulatedLiveObjects()
{
    // Exchanging 0 for 0 is an atomic read: a count of 3 does not match, stays 3 and is returned.
    return InterlockedCompareExchange(&sim::g_liveObjects, 0, 0);
}

} // extern "C"
