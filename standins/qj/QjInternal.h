// Shared between the engine's own files.
#pragma once

#include "desktoplink/QjEngineApi.h"
#include "standins/qj/QjPlatform.h"

int QjHmac(int algorithm, const unsigned char* key, unsigned int keyLength, QjReader reader,
           void* readerContext, unsigned char* digest, unsigned int digestLength);
// The random bytes GetRandomData hands out (the system's, or a test build's queued ones).
bool QjRandomBytes(unsigned char* buffer, size_t count);
