// The application module: the program's instance, the instance its resources come from,
// the user-interface language chosen at start-up, and loading of strings, icons and
// bitmaps in an explicit language. The platform picks resources in the calling thread's
// language, which differs between threads (a worker does not share the user-interface
// thread's locale), so every load here names its language.
//
// A program has one module object for its whole run; the first one constructed becomes
// the process's module (CAppModule::Current), which the dialog and property-sheet classes
// ask for the resource instance.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "winui/Handles.h"

namespace winui {

class CAppModule {
public:
    CAppModule();
    virtual ~CAppModule();
    CAppModule(const CAppModule&) = delete;
    CAppModule& operator=(const CAppModule&) = delete;

    // Records the program's instance; it is also the resource instance until
    // SetResourceInstance names another. Fails with E_INVALIDARG for a null instance.
    HRESULT Init(HINSTANCE instance);
    // Forgets the instances; the module can be initialised again.
    void Term();

    HINSTANCE GetModuleInstance() const { return m_instance.load(); }
    HINSTANCE GetResourceInstance() const { return m_resourceInstance.load(); }
    // Makes another module (a resource library) the source of every resource; returns the
    // previous one. Safe to call while other threads load resources.
    HINSTANCE SetResourceInstance(HINSTANCE instance);

    // The chosen user-interface language; 0 (the default) means none was chosen, and loads
    // then follow the platform's own order of languages.
    void SetUiLanguage(LANGID language) { m_uiLanguage.store(language); }
    LANGID GetUiLanguage() const { return m_uiLanguage.load(); }

    // A string of the resource instance's string table, in the chosen language or in the one
    // given. A string-table block that the language lacks is taken in the platform's default
    // order of languages. A missing string gives the empty text.
    std::wstring LoadString(UINT id) const;
    std::wstring LoadString(UINT id, LANGID language) const;

    // The image of icon id that best fits cx by cy pixels, made at that size; empty on failure.
    UniqueIcon LoadIcon(UINT id, int cx, int cy) const;
    UniqueIcon LoadIcon(UINT id, int cx, int cy, LANGID language) const;

    // Bitmap id as a device-independent section; empty on failure.
    UniqueBitmap LoadBitmap(UINT id) const;
    UniqueBitmap LoadBitmap(UINT id, LANGID language) const;

    // The process's module, or null when none exists.
    static CAppModule* Current();

private:
    std::atomic<HINSTANCE> m_instance;
    std::atomic<HINSTANCE> m_resourceInstance;
    std::atomic<LANGID> m_uiLanguage;
};

// The resource instance of the process's module; the program file when there is no module or
// it was not initialised.
HINSTANCE ResourceInstance();

}  // namespace winui
