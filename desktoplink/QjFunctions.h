// The crypto engine as the secure channel calls it: Qj::Initialize, the 45 forwarders and
// the reader and writer callbacks. No windows.h: on Windows the forwarders go through the
// run-time binding (QjBinding.h), in the native fuzz build straight to the linked engine.
#pragma once

#include <stddef.h>

#include "desktoplink/QjEngineApi.h"
#include "desktoplink/SecretBytes.h"

namespace Qj {

// Loads and binds the engine; true when it is loaded. A failure leaves nothing bound, and
// a later call tries again.
bool Initialize();
// Frees the engine and clears the table.
void Uninitialize();
// False, with the not-initialised or not-found message, when entry cannot be called.
bool IsAvailable(const void* entry, const char* name);

// One forwarder per entry point: the engine's result, or the entry's failure value (2, or
// 0 for SelfTest) when the engine or the entry is missing.
#define QJ_DECLARE_FORWARDER(name, failure, params, args) int name params;
QJ_ENGINE_ENTRIES(QJ_DECLARE_FORWARDER)
#undef QJ_DECLARE_FORWARDER

// A block read from its start.
struct ReadBlock
{
    const unsigned char* bytes;
    size_t length;
    size_t offset;
};

// Delivers the smaller of the request and what remains of a ReadBlock.
unsigned int QJ_CALL PlainReader(unsigned char* destination, unsigned int count, void* context);

// A ReadBlock followed by PKCS#7 padding, for encryption.
struct PaddingBlock
{
    ReadBlock block;
    bool padded;
};

// While the request fits, delivers it; then the rest followed by (requested − rest) bytes
// of that value, a full request of padding after an input that ends on a request; then 0.
unsigned int QJ_CALL PaddingReader(unsigned char* destination, unsigned int count, void* context);

// Appends to a SecretBytes.
int QJ_CALL BlockWriter(const unsigned char* source, unsigned int count, void* context);

} // namespace Qj
