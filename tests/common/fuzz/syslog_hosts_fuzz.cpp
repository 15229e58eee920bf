// The "SysLogHost" list parser on any bytes: no crash, no read past the length, and
// every entry bounded by what it was read from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/SyslogHostList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    std::vector<vmo::SyslogHostEntry> entries = vmo::ParseSyslogHostList(text, size);
    size_t hostBytes = 0;
    for (const vmo::SyslogHostEntry& e : entries) {
        if (e.host.empty() || e.host.find(',') != std::string::npos || e.host.find(':') != std::string::npos)
            std::abort();
        hostBytes += e.host.size();
    }
    if (hostBytes > size || entries.size() > size / 2 + 1)
        std::abort();
    return 0;
}
