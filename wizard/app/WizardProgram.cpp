/*
 * Takes the program from its entry point to its exit code. COM, the common controls and the module
 * come first, then the command line, the log and the language, and last the modal wizard. The
 * language is applied before runWizard builds the wizard, so that its pages are created under it.
 * The parsed options supply both the language and the owner window.
 */
#include "wizard/app/WizardProgram.h"

#include <objbase.h>

#include <memory>

#include "common/DebugLogger.h"
#include "device/DeviceFileAccess.h"
#include "wizard/TarnwickEngine.h"
#include "wizard/app/ProgramSettings.h"
#include "wizard/app/TarnwickWizard.h"
#include "wizard/app/UiLanguage.h"

namespace {

const wchar_t kManagerKey[] = L"Software\\Zeltronic\\Quillon\\Manager";

}  // namespace

HWND resolveOwnerWindow(const CommandLineOptions& options)
{
    if (options.ownerWindow && ::IsWindow(options.ownerWindow))
        return options.ownerWindow;
    // A handle that is no longer a window is logged, and the search goes on with the class name.
    if (options.ownerWindow)
        DebugLogPrint(1, L"The owner window %p given is not a window", static_cast<void*>(options.ownerWindow));
    if (!options.ownerClass.empty())
        return ::FindWindowW(options.ownerClass.c_str(), nullptr);
    return nullptr;
}

INT_PTR runWizard(const CommandLineOptions& options)
{
    HWND owner = resolveOwnerWindow(options);
    // The wizard points to control, and control refers to the engine. Declared in this order, they
    // are also destroyed wizard first if an exception leaves the function.
    std::unique_ptr<TarnwickEngine> engine(new TarnwickEngine());
    TarnwickEngineAdapter control(*engine);
    std::unique_ptr<TarnwickWizard> wizard(new TarnwickWizard(&control, std::wstring()));
    INT_PTR result = wizard->DoModal(owner);
    // Nothing of the engine may reach the wizard once it is gone.
    engine->shutdown();
    wizard.reset();
    engine.reset();
    return result;
}

int wizardEntry(HINSTANCE instance, const wchar_t* commandLine, winui::CAppModule& module)
{
    HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    initWizardCommonControls();
    module.Init(instance);
    CommandLineOptions options = parseWizardCommandLine(commandLine);

    // Read before logging starts but applied only after DebugLogStart; a missing value gives level
    // 0.
    int level = static_cast<int>(readRegistryDword(HKEY_CURRENT_USER, kManagerKey, L"TarnwickLogLevel"));
    std::wstring folder = wizardLogFolder();
    DebugLogStart(L"TarnwickWizard", L"Tarnwick", kManagerKey, 0, folder.c_str(), nullptr);
    DebugLogSetDefaultLevel(level);
    DebugLogPrint(3, L"Begin of log.");

    INT_PTR result = 0;
    try {
        wchar_t path[MAX_PATH + 1] = L"";
        DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
        // A path that was cut fills the whole buffer and returns MAX_PATH + 1, so this test drops
        // it.
        if (n > 0 && n <= MAX_PATH)
            DebugLogPrint(3, L"%s", versionLine(path).c_str());

        uint32_t language = chooseUiLanguage(options.language, readPrimaryLanguageId);
        if (language)
            applyUiLanguage(language);

        result = runWizard(options);

        module.Term();
        // Only a successful CoInitializeEx, S_FALSE included, may be balanced by CoUninitialize.
        if (SUCCEEDED(com))
            ::CoUninitialize();
    } catch (...) {
        DebugLogPrint(3, L"End of log.");
        DebugLogStop();
        throw;
    }
    DebugLogPrint(3, L"End of log.");
    DebugLogStop();
    return static_cast<int>(result);
}

DeviceAccessTableRelease::~DeviceAccessTableRelease()
{
    uninitialize_device_file_access();
}
