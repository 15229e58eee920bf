// What the device folder asks and tells its user: the delete question, the question about
// an item of the same name, the progress of a copy, and the closing messages. The folder
// shows its own boxes; a test puts its own answers in their place through the DLL's export
// "VmoDeviceShellSetPrompts". Plain types only, so the interface crosses the DLL boundary.
// Every call comes on the thread that invoked the verb, while that thread waits for it.
#pragma once

#include <windows.h>

namespace deviceshell {

// The answer to an item of the same name in the way of a copy.
enum ReplaceChoice
{
    REPLACE_ITEM = 1,
    SKIP_ITEM = 2,
    CANCEL_COPY = 3
};

// The progress of one copy or delete. Update may come often; Cancelled is asked after each.
class ProgressView
{
public:
    virtual void Update(const wchar_t* item, ULONGLONG bytesDone, ULONGLONG bytesTotal) = 0;
    // True once the user asked to stop.
    virtual bool Cancelled() = 0;
    // A window of the view that takes dialog keys (Tab, Escape), or null.
    virtual HWND Window() = 0;
    // Shows the view now if it waits to appear, so that a question can go over it.
    virtual void Show() = 0;
    // Closes the view and frees it.
    virtual void Close() = 0;

protected:
    ~ProgressView() {}
};

class Prompts
{
public:
    // The question before items are deleted; true deletes.
    virtual bool ConfirmDelete(HWND owner, const wchar_t* question) = 0;
    // The question about one item in the way; forAll is offered only when more than one
    // item is in the way, and set by the answer when it holds for the rest of the copy.
    virtual ReplaceChoice AskReplace(HWND owner, const wchar_t* question, bool offerForAll, bool* forAll) = 0;
    // A message that needs no answer (what was not done, a copy refused while another runs).
    virtual void ShowMessage(HWND owner, const wchar_t* caption, const wchar_t* text) = 0;
    // A new progress view for a copy or delete, or null for none.
    virtual ProgressView* StartProgress(HWND owner, const wchar_t* caption) = 0;

protected:
    ~Prompts() {}
};

// The export's type: puts prompts (not owned; null gives back the folder's own boxes) in
// use and returns the ones it replaces.
typedef Prompts*(WINAPI* SetPromptsProc)(Prompts* prompts);

} // namespace deviceshell
