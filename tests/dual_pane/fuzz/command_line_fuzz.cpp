// The file manager's command line comes from whoever starts it: split and parse any bytes,
// and check that every value is one of the tokens.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "dual_pane/app/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> tokens = trovana::SplitCommandLine(text, " ");
    size_t total = 0;
    for (const std::string& t : tokens) {
        if (t.find(' ') != std::string::npos)
            std::abort();
        total += t.size();
    }
    if (total > size)
        std::abort();
    const trovana::TrovanaOptions options = trovana::ParseTrovanaOptions(tokens);
    for (const std::string* value : {&options.pin, &options.parentClass, &options.connectString})
        if (!value->empty() && std::find(tokens.begin(), tokens.end(), *value) == tokens.end())
            std::abort();
    return 0;
}
