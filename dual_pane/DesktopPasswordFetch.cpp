/*
 * Fetch runs the desktop link's exchange and copies its text into password; an exchange that
 * succeeds with an empty text still counts as failed.
 */
#include "dual_pane/DesktopPasswordFetch.h"

#include "desktoplink/DesktopLinkSecret.h"
#include "desktoplink/DesktopPassword.h"

namespace trovana {

bool DesktopLinkPasswordSource::Fetch(const std::string& connectString, std::string& password)
{
    RegistryDesktopLinkSecret secret;
    DebuggerTrace trace;
    SecretText text;
    if (!FetchDesktopPassword(connectString.c_str(), secret, trace, text))
        return false;
    password.assign(text.CStr(), text.Length());
    return !password.empty();
}

}  // namespace trovana
