// The words of the device folder: its questions, the reason of every refusal (naming the
// side that refused), the closing message of a job built from its failures, and the
// refusals of its other verbs. Every text a user reads from the folder comes from here.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "standins/deviceshell/DeviceRequest.h"
#include "standins/deviceshell/FolderReplace.h"
#include "standins/deviceshell/LocalNames.h"
#include "standins/deviceshell/Transfer.h"

namespace deviceshell {

const wchar_t RENAME_CAPTION[] = L"Rename on the device";
const wchar_t OPEN_CAPTION[] = L"Open on the device";
const wchar_t NEW_FOLDER_CAPTION[] = L"New folder on the device";
const wchar_t* JobCaption(JobKind kind);

// A name as the boxes show it: a long one shortened in its middle, so that the box fits
// the screen.
std::wstring ShortName(const std::wstring& name);
// The text, or its start and its end around "..." in limit characters.
std::wstring ShortInMiddle(const std::wstring& text, size_t limit);

std::wstring DeleteQuestion(size_t count, const std::wstring& firstName, bool firstIsFolder);
std::wstring ReplaceQuestion(const std::wstring& item, const std::wstring& folder, JobKind kind);

std::wstring ReasonText(HRESULT reason, Side side = SIDE_DEVICE);
// A job's closing message: what was not done, then what may not have been (a request
// the link cut off). A delete's also says how many items went (deleted) and whether it
// was cancelled.
std::wstring FailureReport(JobKind kind, const std::vector<JobFailure>& failures, size_t deleted = 0,
                           bool cancelled = false);
// A job refused while another runs, or inside a device request of the same thread.
std::wstring BusyText(bool insideRequest);

// The details of a job's failures, said in place of the reason's text.
std::wstring NotTriedText();
// A request the link cut off, in the job's words; folderMade: a folder the copy was making.
std::wstring CutOffText(JobKind kind, bool folderMade);
// A folder some of whose entries the device leaves out of its listing for their length:
// what follows the folder's name, and why.
std::wstring DroppedEntriesItem(unsigned long dropped);
std::wstring DroppedEntriesText();
std::wstring CutShortPathText();
// What is left of a chosen item whose delete was cancelled, or stopped at stoppedAt.
std::wstring DeleteCancelledText(bool partly);
std::wstring DeleteStoppedText(bool partly, const std::wstring& stoppedAt);
// Where the files of a failed replace are, or may be ("; the old file is kept on the card
// as ..."); empty when both are where they were. replaced: there was an old file.
std::wstring LeftoverText(const Leftover& left, bool replaced, const std::wstring& aside, const std::wstring& temporary);
// A copy on the card that was cancelled once the device had made it, whose delete did not
// go through.
std::wstring CancelledCopyLeftText(const Outcome& removal);

// The other verbs' boxes.
// cutOff: the lost link cut the request off, so the folder may have been made.
std::wstring NewFolderRefusal(const std::wstring& folder, HRESULT hr, bool cutOff);
std::wstring OpenGoneText(const std::wstring& typed);
// Why a rename was refused: the rule the new name breaks, or what the device answered.
std::wstring RenameRefusal(const std::wstring& oldName, const std::wstring& newName, LocalNameFault fault, bool card,
                           HRESULT hr);

} // namespace deviceshell
