// Fuzz target of the trace library's text work: settings values as read from the file
// (outside text), message and source texts shaped into the line buffer, and file names
// built from them within their bounds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zqutil/TraceText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // First byte splits the input into two texts.
    size_t split = size > 0 ? data[0] % (size) : 0;
    std::string a(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), split > 0 ? split - 1 : 0);
    std::string b(reinterpret_cast<const char*>(data) + split, size - split);
    a = a.c_str();  // texts end at their first NUL, as C strings do
    b = b.c_str();

    volatile int v = zq::ParseConfigInt(b.c_str());
    (void)v;

    char buffer[zq::TRACE_LINE_BUFFER];
    memset(buffer, 0, sizeof buffer);
    memcpy(buffer + zq::TRACE_MESSAGE_AT, b.data(), b.size() < zq::TRACE_MESSAGE_MAX ? b.size() : zq::TRACE_MESSAGE_MAX);
    const char* text = zq::ShapeSourceLine(buffer, a.c_str());
    size_t len = strlen(text);
    if (len > zq::TRACE_CUT_AT - zq::TRACE_SOURCE_AT)
        abort();

    char name[zq::ZQ_NAME_SIZE];
    for (int index : {0, 15}) {
        if (zq::BackupName(name, sizeof name, b.c_str(), index) && strlen(name) >= sizeof name)
            abort();
    }
    if (zq::BesideFile(name, sizeof name, b.c_str(), a.c_str()) && strlen(name) >= sizeof name)
        abort();
    zq::FolderOf(name, sizeof name, b.c_str());
    return 0;
}
