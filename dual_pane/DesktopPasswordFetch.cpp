#include "dual_pane/DesktopPasswordFetch.h"

#include <windows.h>

#include "desktoplink/DesktopLinkSecret.h"
#include "desktoplink/DesktopPassword.h"

namespace trovana {

bool DesktopLinkPasswordSource::Fetch(const std::string& connectString, std::string& password)
{
    if (connectString.empty()) {
        OutputDebugStringW(L"No Desktop IPC string present");
        return false;
    }
    RegistryDesktopLinkSecret secret;
    DebuggerTrace trace;
    SecretText text;
    if (!FetchDesktopPassword(connectString.c_str(), secret, trace, text))
        return false;
    password.assign(text.CStr(), text.Length());
    return !password.empty();
}

}  // namespace trovana
