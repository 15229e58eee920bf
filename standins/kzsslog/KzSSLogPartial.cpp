// Stand-in "KzSSLog.dll" with a single entry point: the trace library binds it and keeps
// its own writers for everything else. Tests only.
#include <windows.h>

#include "zqutil/KzSSLogApi.h"

extern "C" const char* KzSSLog_GetProfileID(void)
{
    return "partial-stand-in";
}

static_assert(sizeof(KzSSLog_GetProfileID_t(&KzSSLog_GetProfileID)) > 0, "");
