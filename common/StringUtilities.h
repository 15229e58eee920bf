// Free helpers over the standard narrow and wide string types: replacing, case folding,
// trimming, stripping, numbers as text, quoting, line ends, searching and splitting.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

// Replaces every occurrence, left to right; the search goes on after each inserted
// replacement. Nothing happens when find equals replacement or text or find is empty.
void ReplaceAll(std::string& text, const std::string& find, const std::string& replacement);

// Each character lowered by the runtime's towlower.
std::wstring ToLowerWide(const std::wstring& text);

// Removes leading and trailing blanks and tabs (those two only).
void TrimBlanks(std::string& text);
void TrimBlanks(std::wstring& text);

// Removes affix from the start (atStart) and/or the end (atEnd) as often as it is there.
std::string StripAffix(const std::string& text, const std::string& affix, bool atStart, bool atEnd);

std::string Int64ToText(std::int64_t value);
std::string ULongToText(unsigned long value);
std::string IntToText(int value);
std::string LongToText(long value);
std::wstring IntToWideText(int value);
// 5 significant digits in the runtime's shortest form (_gcvt).
std::string DoubleToText(double value);
std::string CharToText(char value);

// Every "'" becomes "''".
void DoubleApostrophes(std::wstring& text);
// CR before every LF that does not already follow a CR.
void LfToCrLf(std::wstring& text);
// The lowered part occurs in the lowered text; an empty part is always found.
bool ContainsNoCase(const std::wstring& text, const std::wstring& part);

// Appends the pieces between delimiters, empty ones included (the list is not cleared);
// returns the number appended: delimiters found plus one, or 0 for an empty text or
// delimiter.
int Split(const std::string& text, const std::string& delimiter, std::list<std::string>& pieces);
int Split(const std::wstring& text, const std::wstring& delimiter, std::list<std::wstring>& pieces);
// Clears the list, then appends the non-empty pieces between ';'.
void SplitSemicolons(const std::wstring& text, std::list<std::wstring>& pieces);
// The non-empty pieces between delimiter characters.
std::vector<std::string> SplitByChar(const std::string& text, char delimiter);
