// The file manager's interface to the device's shell-namespace extension: the connection
// the root folder answers, the face every device folder answers, and the callback the file
// manager implements. Shared by the file manager and by the stand-in extension of the tests;
// the vtables must match the extension's slot by slot.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oaidl.h>

inline const IID IID_IDeviceFolderConnection = {0x9251E10B, 0x972D, 0x4BA8, {0xA5, 0x1A, 0xEE, 0xB2, 0x64, 0x69, 0xDF, 0x3F}};
inline const IID IID_IDeviceFolder = {0x98AEC4BB, 0x2CBF, 0x48E0, {0xAF, 0x54, 0x87, 0x9B, 0x7F, 0x94, 0xDC, 0xA7}};
inline const IID IID_IVMOShellFolderNotify = {0x0FD40442, 0xC78A, 0x4310, {0xB0, 0xE1, 0x74, 0xDE, 0x6A, 0x47, 0x73, 0x96}};

// Verbs of the extension's context menus, passed to IContextMenu::InvokeCommand.
#define VMO_VERB_COPY_TO_LOCAL "copy_to_local"  // parameters: the local folder, narrow text
#define VMO_VERB_DELETE "delete"
#define VMO_VERB_CREATE_FOLDER "create folder"  // on the folder's own menu (CreateViewObject)
#define VMO_VERB_COPY "copy"
#define VMO_VERB_CUT "cut"
#define VMO_VERB_PASTE "paste"
#define VMO_VERB_PROPERTIES "properties"

// Change notices the extension raises below its root: the first asks for a new listing,
// the second for a refresh of the item states (the cut look).
#define VMO_NOTICE_RELIST 0x1000L
#define VMO_NOTICE_ITEM_STATES 0x800L
#define VMO_NOTICE_EVENTS (VMO_NOTICE_RELIST | VMO_NOTICE_ITEM_STATES)

struct IVMOShellFolderNotify;

// Answered by the root folder.
struct IDeviceFolderConnection : public IUnknown
{
    // pin: "0x" and hexadecimal digits (empty: the first device). Success means that the
    // folder now lists that device's card.
    virtual HRESULT STDMETHODCALLTYPE Connect(BSTR pin, HWND owner, IVMOShellFolderNotify* notify) = 0;
    virtual HRESULT STDMETHODCALLTYPE Disconnect(HWND owner, DWORD reserved) = 0;
};

// Answered by every folder of the device.
struct IDeviceFolder : public IUnknown
{
    // Copies the PC files of the data object (CF_HDROP) into this folder.
    virtual HRESULT STDMETHODCALLTYPE CopyIn(IDataObject* files, DWORD reserved, HWND owner) = 0;
    // True once the device reported a change of this folder's items since the last question.
    virtual HRESULT STDMETHODCALLTYPE HasChanged(VARIANT_BOOL* changed) = 0;
};

// Implemented by the file manager.
struct IVMOShellFolderNotify : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE ConnectionClosed() = 0;
    // S_OK with a new BSTR that the caller frees, or E_FAIL.
    virtual HRESULT STDMETHODCALLTYPE RequestPassword(BSTR device, int attemptsAllowed, int attemptsLeft,
                                                      BSTR* password) = 0;
};
