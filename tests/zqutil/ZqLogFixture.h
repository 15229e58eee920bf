// A fresh trace library state over a scratch folder: log and settings file inside it,
// verbosity 740 unless a test says otherwise.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "ZqTestFiles.h"
#include "zqutil/FileOps.h"
#include "zqutil/ZqUtil.h"

namespace zqtest {

// "HH:MM:SS.mmm: "
inline const std::string kStamp = "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d: ";
// "Www Mmm dd hh:mm:ss yyyy -- Tavorin Log File --"
inline const std::string kHeader = "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4} -- Tavorin Log File --";

class ZqLogTest : public ::testing::Test {
protected:
    explicit ZqLogTest(const char* name = "log") : dir_(name) {}
    void SetUp() override { Restart(); }
    void TearDown() override
    {
        zq::SetFileOps(nullptr);
        zq::ResetForTests(nullptr, nullptr);
    }
    // Forgets the start so that the settings file is read again, as in a new process.
    void Restart(const std::string& logName = "KzTrace.log", int verbosity = 740)
    {
        log_ = dir_ / logName;
        zq::ResetForTests(log_.c_str(), config().c_str());
        zq::InitErrorLog();
        if (verbosity >= 0)
            zq::SetTranslatorLogVerbosity(verbosity);
    }
    std::string config() const { return dir_ / "zqoptcfg.cfg"; }
    void SetConfig(const char* section, const char* key, const char* value)
    {
        WritePrivateProfileStringA(section, key, value, config().c_str());
    }
    std::string ConfigValue(const char* section, const char* key)
    {
        char value[64];
        GetPrivateProfileStringA(section, key, "<absent>", value, sizeof value, config().c_str());
        return value;
    }
    std::string LogText() const { return ReadAll(log_); }

    ScratchFolder dir_;
    std::string log_;
};

inline bool Matches(const std::string& text, const std::string& pattern)
{
    return std::regex_match(text, std::regex(pattern));
}

} // namespace zqtest
