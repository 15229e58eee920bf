/*
 * Throws the shared allocation-failure type from the new-handler, and caches whether the ANSI code
 * page is 1252, asking afresh while nothing is cached.
 */
#include "common/ProcessObjects.h"

#include "common/CodePageConversion.h"

namespace {
// -1 until a CodePageFlag is built; constant-initialised.
volatile LONG g_ansi1252 = -1;
}

void ThrowingNewHandler()
{
    throw BadAllocation();
}

CodePageFlag::CodePageFlag()
{
    InterlockedExchange(&g_ansi1252, vmo::IsAnsiCodePage1252() ? 1 : 0);
}

bool CodePageFlag::IsAnsi1252()
{
    LONG value = g_ansi1252;
    return value < 0 ? vmo::IsAnsiCodePage1252() : value != 0;
}
