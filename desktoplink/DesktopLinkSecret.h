// The desktop link's pre-shared value as the installation keeps it: 32 random bytes per
// user, protected for that user, in HKCU "Software\Zeltronic\Quillon\Trovana", binary
// value "DesktopLinkSecret". The desktop application creates it; the file manager reads it.
#pragma once

#include "desktoplink/DesktopPassword.h"

extern const wchar_t kDesktopLinkSecretKey[];
extern const wchar_t kDesktopLinkSecretValue[];

// Reads and unprotects the stored value.
class RegistryDesktopLinkSecret : public DesktopLinkSecretSource
{
public:
    bool Read(unsigned char (&secret)[kDesktopLinkSecretLength]) override;
};

// Creates a new random value and stores it protected; false when it cannot.
bool ProvisionDesktopLinkSecret();
// Reads the stored value (for the desktop application's own end).
bool ReadDesktopLinkSecret(unsigned char (&secret)[kDesktopLinkSecretLength]);
// Removes the stored value; true when none is left.
bool RemoveDesktopLinkSecret();
