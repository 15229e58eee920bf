// The file manager's run: its application module with the shell's clipboard formats, the
// resource library, the owner window and the entry routine's sequence from COM to the exit
// code.
#pragma once

#include <windows.h>

#include <string>

#include "winui/AppModule.h"

namespace trovana {

// The application module: the platform's, plus the shell's clipboard formats, registered
// by name when the module is initialised.
class CTreeAppModule : public winui::CAppModule
{
public:
    enum Format {
        FORMAT_FILE_GROUP_DESCRIPTOR,
        FORMAT_FILE_CONTENTS,
        FORMAT_PASTE_SUCCEEDED,
        FORMAT_LOGICAL_PERFORMED_DROP_EFFECT,
        FORMAT_PERFORMED_DROP_EFFECT,
        FORMAT_PREFERRED_DROP_EFFECT,
        FORMAT_SHELL_ID_LIST,
        FORMAT_PERSIST_ON_FLUSH,
        FORMAT_COUNT
    };

    CTreeAppModule();
    ~CTreeAppModule() override;

    // Registers the formats in their order, then the platform's initialisation.
    HRESULT Init(HINSTANCE instance);

    UINT ClipboardFormat(Format which) const { return m_formats[which]; }
    // The names in registration order.
    static const wchar_t* FormatName(Format which);

private:
    UINT m_formats[FORMAT_COUNT];
};

// The "FileGroupDescriptorW" format of the program's module, registered on demand when no
// module was initialised (tests that host the dialog alone).
UINT FileGroupDescriptorFormat();

// The program file's folder with its closing backslash; empty when it cannot be had.
std::wstring ProgramFolder();

// "Product.dll" from the program's folder as a resource-only image: its code never runs.
// Null when it is not there.
HMODULE LoadProductResources();

// The first top-level window of the class; null for an empty or unknown class.
HWND FindOwnerWindow(const std::string& className);

// The entry routine after the global objects: returns the exit code.
int trovanaEntry(HINSTANCE instance, const wchar_t* commandLine, CTreeAppModule& module);

}  // namespace trovana
