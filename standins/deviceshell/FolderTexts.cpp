/*
 * Builds the wording for the device folder's work: the questions before a delete or a replace, the
 * closing report of a job, and the refusals of a rename or a new folder. Nothing here shows a
 * message or talks to the device; the functions only return text made from their arguments.
 * ReasonText is at the centre: it turns an HRESULT and the side that failed into a clause with no
 * capital and no closing period. FailureLines sets that clause after an item's name, Sentence
 * makes it a sentence of its own, and FolderReplace.cpp appends LeftoverText to it. Names are
 * shortened as they enter a text, so callers pass them whole.
 */
#include "standins/deviceshell/FolderTexts.h"

#include <cwctype>

#include "device/DftpListing.h"

namespace deviceshell {

namespace {

// Lines of the closing message; the rest are counted.
const size_t REPORT_LINES = 10;
// A message box is as wide as its longest word, and the question of an item in the way
// cuts a word at its edge: a name longer than this is shortened in its middle.
const size_t REPORT_NAME_CHARS = 60;

// HRESULT_FROM_WIN32 as a constant, for case labels.
constexpr HRESULT Win32(DWORD code)
{
    // Keeps the low 16 bits and adds the failure bit and facility 7: ERROR_DISK_FULL (112, 0x70)
    // becomes 0x80070070. The library's HRESULT_FROM_WIN32 passes 0 through as S_OK, while this
    // gives a failure for it, so use it for real error codes only.
    return static_cast<HRESULT>((code & 0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000);
}

// The cast goes with %lu, as unsigned long has 32 bits on Windows even where size_t has 64; at
// most ten digits are written.
std::wstring Number(size_t n)
{
    wchar_t text[32];
    wsprintfW(text, L"%lu", static_cast<unsigned long>(n));
    return text;
}

} // namespace

// No pair of surrogates is cut.
std::wstring ShortInMiddle(const std::wstring& text, size_t limit)
{
    // With the limit at 60 and a longer text, head is 57 / 2 = 28 and the tail holds the other 29,
    // which makes 28 + 3 + 29 = 60.
    const std::wstring mark = L"...";
    // The second test keeps the index arithmetic below in range: a limit of 4 would give a head of
    // 0, and text[head - 1] would lie before the string. From 5 up both ends hold at least one
    // character. A smaller limit returns the text uncut.
    if (text.size() <= limit || limit <= mark.size() + 1)
        return text;
    size_t head = (limit - mark.size()) / 2;
    size_t tail = text.size() - (limit - mark.size() - head);
    // A pair split by either cut is dropped whole, so the result can be one or two characters
    // under the limit but never over it.
    if (IS_HIGH_SURROGATE(text[head - 1]))
        --head;
    if (IS_LOW_SURROGATE(text[tail]))
        ++tail;
    return text.substr(0, head) + mark + text.substr(tail);
}

std::wstring ShortName(const std::wstring& name)
{
    return ShortInMiddle(name, REPORT_NAME_CHARS);
}

// firstName and firstIsFolder matter only when count is 1; with more items the question gives just
// their number.
std::wstring DeleteQuestion(size_t count, const std::wstring& firstName, bool firstIsFolder)
{
    std::wstring text;
    if (count == 1 && firstIsFolder)
        text = L"Are you sure you want to permanently delete the folder \"" + ShortName(firstName) + L"\" and everything in it?";
    else if (count == 1)
        text = L"Are you sure you want to permanently delete \"" + ShortName(firstName) + L"\"?";
    else
        text = L"Are you sure you want to permanently delete these " + Number(count) + L" items?";
    return text + L"\r\n\r\nThe device's card has no Recycle Bin: deleted items cannot be restored.";
}

std::wstring ReplaceQuestion(const std::wstring& item, const std::wstring& folder, JobKind kind)
{
    // item may be a bare name or a path of the PC or the device, so both separators are looked
    // for: "a\b/c.txt" gives "c.txt", and a name without a separator is used as it is.
    const size_t cut = item.find_last_of(L"\\/");
    const std::wstring name = cut == std::wstring::npos ? item : item.substr(cut + 1);
    return L"The folder \"" + ShortName(folder) + L"\" already holds a file named \"" + ShortName(name) +
           L"\".\r\n\r\nDo you want to replace it with the one you are " +
           (kind == JOB_MOVE_ON_DEVICE ? L"moving?" : L"copying?");
}

// Words a failure for the side it happened on; the same code can mean the PC's disk or the
// device's card. SIDE_PC_READING counts as the PC and differs only for a denied access, where
// advice about changing the file would not fit. The clause must not end in a period, since
// FailureLines and Sentence add one.
std::wstring ReasonText(HRESULT reason, Side side)
{
    const bool pc = side != SIDE_DEVICE;
    switch (reason) {
    // E_ACCESSDENIED has the same value as Win32(ERROR_ACCESS_DENIED), 0x80070005, and
    // E_INVALIDARG below the same as Win32(ERROR_INVALID_PARAMETER), 0x80070057. A further label
    // for either of those would be a duplicate case and not compile.
    case E_ACCESSDENIED:
        if (side == SIDE_PC_READING)
            return L"access was denied by the PC (you may not have the right to read it)";
        return pc ? L"access was denied by the PC (the file or its folder may be read-only, or you may not have the right "
                    L"to change it)"
                  : L"access was denied by the device (the card may be write-protected, or the item is read-only)";
    case Win32(ERROR_FILENAME_EXCED_RANGE): return L"its path on the PC would be too long (259 characters at most, 247 for a folder)";
    case E_DEVICE_PATH_TOO_LONG:
    case E_DEVICE_PATH_INSIDE_TOO_LONG: {
        // wsprintfW is not told the size of its buffer, so a longer wording needs a larger array
        // here and in the other places that format into one. The limit is told as
        // DFTP_MAX_FULL_PATH - 1, the same bound DeviceTemporary in FolderReplace.cpp keeps to.
        wchar_t text[128];
        wsprintfW(text, L"%s on the device would be too long (the device's paths are at most %d characters)",
                  reason == E_DEVICE_PATH_TOO_LONG ? L"its path" : L"a path inside it", DFTP_MAX_FULL_PATH - 1);
        return text;
    }
    case E_NO_ROOM_FOR_TEMPORARY: {
        wchar_t text[256];
        wsprintfW(text, L"replacing the file on the card needs room for a temporary name beside it, and the device's "
                        L"paths are at most %d characters; delete or rename the file on the card first",
                  DFTP_MAX_FULL_PATH - 1);
        return text;
    }
    case Win32(ERROR_INVALID_NAME):
        return pc ? L"its name is not a valid file name on the PC" : L"the device does not accept its name";
    case Win32(ERROR_NO_UNICODE_TRANSLATION):
        return L"its name has characters that the device cannot carry (it uses the PC's ANSI code page)";
    case Win32(ERROR_FILE_EXISTS):
    case Win32(ERROR_ALREADY_EXISTS):
        return pc ? L"an item of the same name is already there on the PC" : L"an item of the same name is already there on the card";
    case Win32(ERROR_DISK_FULL): return pc ? L"the PC's disk is full" : L"there is not enough free space on the card";
    // Unlike ERROR_DISK_FULL above, this code is put down to the PC whatever side says; so are the
    // write-protect, sharing and lock codes that follow.
    case Win32(ERROR_HANDLE_DISK_FULL): return L"the PC's disk is full";
    case Win32(ERROR_WRITE_PROTECT): return L"the PC's disk is write-protected";
    case Win32(ERROR_SHARING_VIOLATION):
    case Win32(ERROR_LOCK_VIOLATION): return L"another program on the PC is using it";
    case Win32(ERROR_FILE_TOO_LARGE): return L"the file is too large for the card";
    case Win32(ERROR_DEVICE_NOT_CONNECTED): return L"the device is no longer connected";
    case Win32(ERROR_TIMEOUT): return L"the device did not answer in time";
    case Win32(ERROR_CANT_RESOLVE_FILENAME):
        return pc ? L"it is a link on the PC, or its folders lie too deep" : L"its folders on the device lie too deep";
    case Win32(ERROR_FILE_NOT_FOUND):
    case Win32(ERROR_PATH_NOT_FOUND): return pc ? L"it was not found on the PC" : L"it was not found on the device";
    case Win32(ERROR_DIR_NOT_EMPTY): return L"the folder is not empty";
    case Win32(ERROR_BAD_PATHNAME):
    case E_INVALIDARG: return L"the device does not accept its name or path";
    case Win32(ERROR_WRITE_FAULT): return L"the device could not read or write its card";
    case Win32(ERROR_OPEN_FAILED): return L"its file on the PC could not be opened or written";
    // A refusal the device gave no known reason for, or an answer the PC could not read.
    case E_FAIL: return L"the device refused it without saying why";
    case E_PASTE_SAME_FOLDER: return L"it is already in this folder";
    case E_PASTE_INTO_ITSELF: return L"the folder it would go to lies inside it";
    case E_FOLDER_NOTHING_COPIED: return L"nothing in it could be copied, so it was not left on the card";
    case E_FOLDER_LEFT_EMPTY: return L"nothing in it could be copied; it was left empty on the card";
    default: break;
    }
    // For a code without a wording of its own, Windows is asked. With ALLOCATE_BUFFER the function
    // stores a pointer to memory it allocates, hence the cast of &text and the LocalFree.
    // IGNORE_INSERTS is needed because no arguments are passed for messages that hold placeholders
    // such as %1.
    wchar_t* text = nullptr;
    std::wstring result;
    if (FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(reason), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr) &&
        text) {
        result = text;
        LocalFree(text);
    }
    // System messages usually end in a period and a line break. Left on, these would break the
    // report's line and double the period added later.
    while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' || result.back() == L'.' ||
                               result.back() == L' '))
        result.pop_back();
    // Reached when Windows has no text for the code, or one made up only of the characters trimmed
    // above; the hexadecimal code is then all there is to tell.
    if (result.empty()) {
        wchar_t code[64];
        wsprintfW(code, L"an unexpected error occurred (0x%08lX)", static_cast<unsigned long>(reason));
        result = code;
    }
    return (pc ? L"the PC reported: " : L"the device's request failed: ") + result;
}

namespace {

// The lines of failures, each with its reason; past REPORT_LINES they are counted.
std::wstring FailureLines(const std::vector<const JobFailure*>& failures)
{
    // Each line begins with its own line break, so a caller's heading needs none at its end. A
    // failure's detail, when it has one, replaces the text of its reason and must likewise come
    // without a closing period. Thirteen failures give ten lines and "...and 3 more."
    std::wstring text;
    for (size_t i = 0; i < failures.size() && i < REPORT_LINES; ++i) {
        const JobFailure& f = *failures[i];
        text += L"\r\n" + ShortName(f.item) + L": " + (f.detail.empty() ? ReasonText(f.reason, f.side) : f.detail) + L".";
    }
    if (failures.size() > REPORT_LINES)
        text += L"\r\n...and " + Number(failures.size() - REPORT_LINES) + L" more.";
    return text;
}

} // namespace

// Returns an empty text when nothing failed, even for a cancelled job. deleted and cancelled are
// used for JOB_DELETE only; copies and moves are told by their failures alone.
std::wstring FailureReport(JobKind kind, const std::vector<JobFailure>& failures, size_t deleted, bool cancelled)
{
    if (failures.empty())
        return std::wstring();
    // The lists point into failures, which stays unchanged while they are in use, and keep its
    // order. Each list is cut to REPORT_LINES on its own, so a message can hold up to twenty item
    // lines and two counts.
    std::vector<const JobFailure*> certain, uncertain;
    for (const JobFailure& f : failures)
        (f.uncertain ? uncertain : certain).push_back(&f);
    std::wstring text;
    if (kind == JOB_DELETE) {
        // What went first: the rest of the message is what is still on the card, then what
        // may be.
        if (cancelled)
            text = L"The delete was cancelled. ";
        // The cancel sentence ends in a space so that the count can follow it: "The delete was
        // cancelled. 3 items were deleted." With nothing deleted and no cancel, the message opens
        // directly with the list of items.
        if (deleted == 1)
            text += L"1 item was deleted.";
        else if (deleted > 1)
            text += Number(deleted) + L" items were deleted.";
        else if (cancelled)
            text += L"Nothing was deleted.";
        if (!certain.empty()) {
            // The blank line is added only when something stands before it, so no message starts
            // with one.
            if (!text.empty())
                text += L"\r\n\r\n";
            text += L"These items were not deleted:\r\n" + FailureLines(certain);
        }
        if (!uncertain.empty()) {
            if (!text.empty())
                text += L"\r\n\r\n";
            text += L"These items may not have been deleted:\r\n" + FailureLines(uncertain);
        }
        return text;
    }
    // What was not done, then what may have been: a request the link cut off.
    const wchar_t* const done = kind == JOB_MOVE_ON_DEVICE ? L"moved" : L"copied";
    if (!certain.empty())
        text = std::wstring(L"These items were not ") + done + L":\r\n" + FailureLines(certain);
    if (!uncertain.empty()) {
        if (!text.empty())
            text += L"\r\n\r\n";
        text += std::wstring(L"These items may not have been ") + done + L":\r\n" + FailureLines(uncertain);
    }
    return text;
}

// The default serves JOB_DELETE; a new kind without a case here would get the delete's caption
// too.
const wchar_t* JobCaption(JobKind kind)
{
    switch (kind) {
    case JOB_COPY_TO_DEVICE: return L"Copy to the device";
    case JOB_COPY_TO_PC: return L"Copy to the PC";
    case JOB_COPY_ON_DEVICE: return L"Copy on the device";
    case JOB_MOVE_ON_DEVICE: return L"Move on the device";
    default: return L"Delete from the device";
    }
}

std::wstring BusyText(bool insideRequest)
{
    return std::wstring(insideRequest ? L"Another request to the device is still running."
                                      : L"Another copy or delete on the device is still running.") +
           L"\r\n\r\nTry again when it has finished.";
}

std::wstring NotTriedText()
{
    return L"it was not tried, as the device is no longer connected";
}

// folderMade takes precedence over kind: a request to make a folder was cut off, so what is in
// doubt is the folder, not the copy or move it was part of.
std::wstring CutOffText(JobKind kind, bool folderMade)
{
    if (folderMade)
        return L"the link to the device was lost before the device said whether it made the folder; nothing was "
               L"copied into it";
    switch (kind) {
    case JOB_DELETE: return L"the link to the device was lost before the device said whether it went";
    case JOB_MOVE_ON_DEVICE: return L"the link to the device was lost before the device said whether it moved it";
    default: return L"the link to the device was lost before the device said whether it copied it";
    }
}

// Starts with a space, to follow a name. At the end of a failure's item it outlasts ShortName,
// which cuts only the middle: it has at most 26 characters, and 28 or more are kept at the end.
std::wstring DroppedEntriesItem(unsigned long dropped)
{
    wchar_t count[64];
    wsprintfW(count, L" (%lu of its items)", dropped);
    return count;
}

std::wstring DroppedEntriesText()
{
    wchar_t why[96];
    wsprintfW(why, L"the device does not list items whose paths pass %d characters", DFTP_MAX_FULL_PATH - 1);
    return why;
}

std::wstring CutShortPathText()
{
    return L"the PC handed over its path cut short, without the item's name";
}

std::wstring DeleteCancelledText(bool partly)
{
    return partly ? L"partly deleted; the delete was cancelled inside it" : L"the delete was cancelled before it was reached";
}

// stoppedAt is the item that ended the delete, not the one this text is told about; partly says
// that some of this item's contents had already gone.
std::wstring DeleteStoppedText(bool partly, const std::wstring& stoppedAt)
{
    return std::wstring(partly ? L"partly deleted; " : L"") + L"the delete stopped at " + ShortName(stoppedAt) +
           L" and did not try the items after it";
}

// Continues a reason with where the files of a failed replace are, so it begins with "; " or is
// empty. oldAt and newAt are sets of Place bits: one bit is a known place, two are the places on
// either side of a request the link cut off. Example: the old file was moved aside (2) and the
// link broke during the new one's rename (2 | 1 = 3); the text says that the old file is kept
// under its aside name and the new one may have taken its name or may be under its temporary.
std::wstring LeftoverText(const Leftover& left, bool replaced, const std::wstring& aside, const std::wstring& temporary)
{
    const std::wstring asKept = L"kept on the card as " + ShortName(aside);
    const std::wstring newKept = L"kept on the card as " + ShortName(temporary);
    const std::wstring noun = replaced ? L"the new file" : L"the file";
    std::wstring oldPart, newPart;
    switch (left.oldAt) {
    case AT_TEMPORARY: oldPart = L"the old file is " + asKept; break;
    case AT_NAME | AT_TEMPORARY: oldPart = L"the old file may have left its name and may be " + asKept; break;
    case AT_TEMPORARY | NOT_HERE: oldPart = L"the old file may have been deleted or may be " + asKept; break;
    default: break;  // at its name, or gone as it was to
    }
    switch (left.newAt) {
    case AT_NAME: newPart = noun + L" has its name"; break;
    // The short form has no verb and borrows the one from "the old file is kept on the card as
    // ...", so it is right only when oldAt is exactly AT_TEMPORARY; any other state needs the full
    // clause.
    case AT_TEMPORARY:
        newPart = left.oldAt == AT_TEMPORARY ? L"the new one as " + ShortName(temporary) : noun + L" is " + newKept;
        break;
    case AT_NAME | AT_TEMPORARY: newPart = noun + L" may have taken its name or may be " + newKept; break;
    case AT_TEMPORARY | NOT_HERE:
        newPart = noun + (left.partial ? L", or part of it," : L"") + L" may be " + newKept;
        break;
    default: break;
    }
    // When the new file has its name, that is told first and the doubt about the old one after it,
    // as when the link broke during the delete of the file set aside (newAt 1, oldAt 2 | 4 = 6).
    const bool newFirst = left.newAt == AT_NAME;
    const std::wstring& first = newFirst ? newPart : oldPart;
    const std::wstring& second = newFirst ? oldPart : newPart;
    // Either part may be empty: a file with nothing to tell leaves the other to stand alone,
    // without the joining "and".
    if (!first.empty())
        return L"; " + first + (second.empty() ? L"" : L", and " + second);
    return second.empty() ? std::wstring() : L"; " + second;
}

// A cut-off removal leaves it open whether the copy is still there; any other failure means it was
// kept, and the reason for that comes first.
std::wstring CancelledCopyLeftText(const Outcome& removal)
{
    if (removal.cutOff())
        return L"the copy was cancelled once the device had made it, and the link to the device was lost before the "
               L"device said whether it deleted it: it may be kept on the card under its own name";
    return ReasonText(removal.reason) + L"; the copy was cancelled once the device had made it, and the device would "
                                        L"not delete it: it is kept on the card under its own name";
}

namespace {

// A reason as a sentence of its own.
std::wstring Sentence(const std::wstring& text)
{
    // The period is added before the first character is touched, so s[0] exists even for an empty
    // text. "it is already in this folder" becomes "It is already in this folder."
    std::wstring s = text + L".";
    s[0] = static_cast<wchar_t>(towupper(s[0]));
    return s;
}

} // namespace

// cutOff outranks hr: the folder may exist, so the text must not claim that it could not be made.
std::wstring NewFolderRefusal(const std::wstring& folder, HRESULT hr, bool cutOff)
{
    if (cutOff)
        return L"A new folder may not have been made in \"" + ShortName(folder) +
               L"\".\r\n\r\nThe link to the device was lost before the device said whether it made the folder.";
    return L"Cannot make a new folder in \"" + ShortName(folder) + L"\".\r\n\r\n" + Sentence(ReasonText(hr));
}

std::wstring OpenGoneText(const std::wstring& typed)
{
    return L"\"" + ShortName(typed) + L"\" cannot be opened: the device is not connected.\r\n\r\nConnect the device and try "
                                      L"again.";
}

// Why a rename was refused, in the words of its message: the rule the new name breaks, or
// what the device answered.
std::wstring RenameRefusal(const std::wstring& oldName, const std::wstring& newName, LocalNameFault fault,
                           bool card, HRESULT hr)
{
    // The causes are tried in order: a fault in the new name, then the card itself, then hr. A
    // fault that fills why makes the rest unread, so card and hr count only for a name that breaks
    // no rule.
    std::wstring why;
    switch (fault) {
    case NAME_EMPTY: why = L"A name cannot be empty."; break;
    case NAME_TOO_LONG: why = L"A name can have at most 255 characters."; break;
    case NAME_DOTS: why = L"A name cannot be \".\" or \"..\"."; break;
    case NAME_CONTROL_CHARACTER: why = L"A name cannot hold control characters, such as a tab or a line break."; break;
    case NAME_BAD_CHARACTER: why = L"A name cannot hold any of these characters:\r\n\\ / : * ? \" < > |"; break;
    case NAME_BAD_END: why = L"A name cannot end with a period or a space."; break;
    case NAME_RESERVED:
        why = L"Windows keeps that name for a device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9 and the like, "
              L"with any extension). Choose another name.";
        break;
    default: break;
    }
    // These codes have wordings of their own because a rename speaks of two names, and
    // ReasonText's "it" would not say which one is meant. The others go through ReasonText, which
    // gives a bare clause, so Sentence has to finish it.
    if (why.empty()) {
        if (card)
            why = L"The card itself cannot be renamed.";
        else if (hr == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS))
            why = L"This folder already holds an item named \"" + ShortName(newName) + L"\". Choose another name.";
        else if (hr == E_ACCESSDENIED)
            why = L"The device refused the change: the card may be write-protected, or the item is read-only.";
        else if (hr == HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION))
            why = L"The name has characters that the device cannot carry (it uses the PC's ANSI code page).";
        else if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
            why = L"It is no longer on the card.";
        else
            why = Sentence(ReasonText(hr));
    }
    return L"Cannot rename \"" + ShortName(oldName) + L"\".\r\n\r\n" + why;
}

} // namespace deviceshell
