/*
 * Keeps a wizard's properties in three separate maps and supplies neutral page-flow answers for a
 * derived wizard to override. A setter creates or replaces a slot; a getter returns false for an
 * unset key and leaves the output untouched. Text slots are wiped on replacement and in the
 * destructor, integers are not. No lock guards the maps.
 */
#include "wizard/WizardEngine.h"

#include <windows.h>

// Covers the capacity, not the length, since a shortened text can still hold old characters past
// its end: length 3 in a capacity of 15 clears 15 characters. SecureZeroMemory is used because the
// compiler may not drop it as a dead store.
void WipeText(std::wstring& text)
{
    if (text.capacity())
        SecureZeroMemory(&text[0], text.capacity() * sizeof(wchar_t));
    text.clear();
}

void WipeText(std::string& text)
{
    if (text.capacity())
        SecureZeroMemory(&text[0], text.capacity());
    text.clear();
}

CWizardEngine::~CWizardEngine()
{
    for (auto& entry : m_wstrings)
        WipeText(entry.second);
    for (auto& entry : m_strings)
        WipeText(entry.second);
}

bool CWizardEngine::SetInt(const char* key, int32_t value)
{
    m_ints[key ? key : ""] = value;
    return true;
}

bool CWizardEngine::GetInt(const char* key, int32_t* value)
{
    // A null key shares the slot of the empty key, in setters and getters alike. A null value
    // pointer turns the call into a test for presence.
    auto it = m_ints.find(key ? key : "");
    if (it == m_ints.end())
        return false;
    if (value)
        *value = it->second;
    return true;
}

bool CWizardEngine::SetWString(const char* key, const wchar_t* value)
{
    // value may point into the slot itself: copy before wiping.
    std::wstring next = value ? value : L"";
    std::wstring& slot = m_wstrings[key ? key : ""];
    WipeText(slot);
    slot.swap(next);
    return true;
}

bool CWizardEngine::SetString(const char* key, const char* value)
{
    std::string next = value ? value : "";
    std::string& slot = m_strings[key ? key : ""];
    WipeText(slot);
    slot.swap(next);
    return true;
}

bool CWizardEngine::GetWString(const char* key, const wchar_t** value)
{
    auto it = m_wstrings.find(key ? key : "");
    if (it == m_wstrings.end())
        return false;
    if (value)
        *value = it->second.c_str();
    return true;
}

bool CWizardEngine::GetString(const char* key, const char** value)
{
    auto it = m_strings.find(key ? key : "");
    if (it == m_strings.end())
        return false;
    if (value)
        *value = it->second.c_str();
    return true;
}

bool CWizardEngine::GetWString(const char* key, std::wstring* value)
{
    auto it = m_wstrings.find(key ? key : "");
    if (it == m_wstrings.end())
        return false;
    // A copy, so unlike the pointer overload's result it outlives a later set of the key; the
    // destructor does not wipe it.
    if (value)
        *value = it->second;
    return true;
}

int CWizardEngine::OnWizardNext(int) { return 0; }
int CWizardEngine::OnWizardBack(int) { return 0; }

int CWizardEngine::GetTasks(int, std::vector<std::pair<int, int> >* tasks)
{
    if (tasks)
        tasks->clear();
    return 0;
}

int CWizardEngine::DoAction(int, int, int) { return 0; }
int CWizardEngine::OnQueryCancel(int, int) { return 0; }
int CWizardEngine::GetReserved(int) { return 0; }

void CWizardEngine::GetReservedText(int, std::wstring* text)
{
    if (text)
        text->clear();
}
