// The wizard's property set (integers, narrow and wide texts keyed by narrow text) with
// the page-flow operations a concrete wizard overrides. The three maps are independent.
// Texts that are replaced or dropped are wiped first: the set carries the device password.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

class CWizardEngine
{
public:
    CWizardEngine() {}
    virtual ~CWizardEngine();

    virtual bool SetInt(const char* key, int32_t value);
    virtual bool GetInt(const char* key, int32_t* value);
    virtual bool SetWString(const char* key, const wchar_t* value);
    virtual bool SetString(const char* key, const char* value);
    // The text stays valid until the key is set again or the set is destroyed.
    virtual bool GetWString(const char* key, const wchar_t** value);
    virtual bool GetString(const char* key, const char** value);
    virtual bool GetWString(const char* key, std::wstring* value);

    // Page ids: the dialog id to go to, 0 for the sheet's order, -1 to stay.
    virtual int OnWizardNext(int pageId);
    virtual int OnWizardBack(int pageId);
    // Pairs of task id and string id; returns their number.
    virtual int GetTasks(int pageId, std::vector<std::pair<int, int> >* tasks);
    virtual int DoAction(int pageId, int action, int argument);
    // Non-zero keeps the sheet open.
    virtual int OnQueryCancel(int pageId, int argument);
    virtual int GetReserved(int pageId);
    virtual void GetReservedText(int pageId, std::wstring* text);

private:
    CWizardEngine(const CWizardEngine&) = delete;
    CWizardEngine& operator=(const CWizardEngine&) = delete;

    std::map<std::string, int32_t> m_ints;
    std::map<std::string, std::string> m_strings;
    std::map<std::string, std::wstring> m_wstrings;
};

// Overwrites a text's characters with zeros (its capacity included).
void WipeText(std::wstring& text);
void WipeText(std::string& text);
