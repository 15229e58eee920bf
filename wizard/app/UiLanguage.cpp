/*
 * Picks the interface language and sets it everywhere strings and formats are looked up. An id
 * from the command line or the registry is accepted only if enumerating the program's string
 * tables finds that language. The choice and its application are separate steps: chooseUiLanguage
 * changes nothing, and its 0 tells the caller to skip applyUiLanguage.
 */
#include "wizard/app/UiLanguage.h"

#include <commctrl.h>
#include <locale.h>

#include "winui/AppModule.h"
#include "wizard/app/ProgramSettings.h"

namespace {

// Carries the wanted id in and the answer out through both enumeration callbacks. It lives on the
// caller's stack, which is enough because the enumeration finishes before it returns.
struct LanguageSearch
{
    LANGID wanted;
    bool found;
};

BOOL CALLBACK OnLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param)
{
    LanguageSearch* search = reinterpret_cast<LanguageSearch*>(param);
    // The whole id must match, so strings in 0x0409 do not satisfy a request for 0x0809. FALSE
    // ends the enumeration.
    if (language == search->wanted) {
        search->found = true;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK OnFirstName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param)
{
    ::EnumResourceLanguagesW(module, type, name, OnLanguage, param);
    return FALSE;  // the first string-table block only
}

std::wstring LocaleText(LCID locale, LCTYPE type)
{
    wchar_t buffer[128] = L"";
    if (!::GetLocaleInfoW(locale, type, buffer, 128))
        return std::wstring();
    buffer[127] = 0;
    return buffer;
}

}  // namespace

bool isUiLanguageAvailable(uint32_t language)
{
    LanguageSearch search = {static_cast<LANGID>(language & 0xFFFF), false};
    ::EnumResourceNamesW(winui::ResourceInstance(), RT_STRING, OnFirstName, reinterpret_cast<LONG_PTR>(&search));
    return search.found;
}

// For 0x0409 this gives "English_United States.1252", the form _wsetlocale accepts.
std::wstring buildCrtLocaleName(LCID locale)
{
    std::wstring name = LocaleText(locale, LOCALE_SENGLANGUAGE);
    std::wstring country = LocaleText(locale, LOCALE_SENGCOUNTRY);
    if (!country.empty())
        name += L"_" + country;
    std::wstring codePage = LocaleText(locale, LOCALE_IDEFAULTANSICODEPAGE);
    if (codePage.empty())
        codePage = LocaleText(locale, LOCALE_IDEFAULTCODEPAGE);
    if (!codePage.empty())
        name += L"." + codePage;
    return name;
}

bool setCrtLocale(LCID locale)
{
    std::wstring name = buildCrtLocaleName(locale);
    return _wsetlocale(LC_ALL, name.c_str()) != nullptr;
}

uint32_t chooseUiLanguage(uint32_t commandLineLanguage, uint32_t (*readPrimary)())
{
    // An unavailable command-line language gives 0 at once; readPrimary is not called as a
    // fallback.
    if (commandLineLanguage != 0)
        return isUiLanguageAvailable(commandLineLanguage) ? commandLineLanguage : 0;
    uint32_t primary = readPrimary ? readPrimary() : 0;
    return primary != 0 && isUiLanguageAvailable(primary) ? primary : 0;
}

uint32_t readPrimaryLanguageId()
{
    return readRegistryDword(HKEY_LOCAL_MACHINE, L"Software\\Zeltronic\\Common\\Installations\\Desktop",
                             L"PrimaryLangID");
}

void applyUiLanguage(uint32_t language)
{
    // The locale calls get the full value with its sort order, the language calls only the low
    // word: 0x00010407 gives 0x0407 here.
    LANGID id = static_cast<LANGID>(language & 0xFFFF);
    // The platform picks resources by the thread locale on some systems and by the
    // thread's UI language on others.
    ::SetThreadLocale(static_cast<LCID>(language));
    ::SetThreadUILanguage(id);
    setCrtLocale(static_cast<LCID>(language));
    ::InitMUILanguage(id);
    winui::CAppModule* module = winui::CAppModule::Current();
    if (module)
        module->SetUiLanguage(id);
}
