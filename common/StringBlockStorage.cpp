// The heap under every string block. Alone in this file so that a test program can
// supply its own pair of definitions (see common/StringBlock.h).
#include "common/StringBlock.h"

#include <new>

namespace vmo {
namespace detail {

void* AcquireStringStorage(size_t bytes)
{
    return ::operator new(bytes);
}

void ReleaseStringStorage(void* storage, size_t)
{
    ::operator delete(storage);
}

} // namespace detail
} // namespace vmo
