// Parts of the main dialog that need no window: the wizard's command line and working
// folder, the drag source's answers and the dialog's COM identity.
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>

#include "dual_pane/app/MainDlg.h"

using trovana::CMainDlg;

// Calls the dialog's methods on objects without a window and compares the answers with fixed
// values. The command-line case needs no object, since a static method fills three strings from
// the program's file name and a window class name. The other two build a dialog on the stack in an
// inner block, so that it is destroyed before COM is shut down. They check that an interface has
// one address whichever face it is asked through, because COM compares objects by their IUnknown
// pointer.
TEST(MainDialogParts, WizardCommandLine)
{
    struct Case
    {
        const wchar_t* ownFile;
        const wchar_t* className;
        const wchar_t* application;
        const wchar_t* commandLine;
        const wchar_t* folder;
    };
    // The folder keeps its last separator, of either kind, and the wizard's name is put after it:
    // D:/tools/Trovana.exe gives D:/tools/ and D:/tools/TarnwickWizard.exe. An empty class name
    // leaves out /parentclass.
    const Case cases[] = {
        {L"C:\\Program Files\\X\\Trovana.exe", L"TrovanaMainDialog", L"C:\\Program Files\\X\\TarnwickWizard.exe",
         L"\"C:\\Program Files\\X\\TarnwickWizard.exe\" /parentclass TrovanaMainDialog", L"C:\\Program Files\\X\\"},
        {L"D:/tools/Trovana.exe", L"", L"D:/tools/TarnwickWizard.exe", L"\"D:/tools/TarnwickWizard.exe\"", L"D:/tools/"},
        // Without its own file name there is no program to start.
        {L"", L"TrovanaMainDialog", L"", L"\"\" /parentclass TrovanaMainDialog", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.ownFile)));
        std::wstring application, commandLine, folder;
        // The result is true just when there is an application to start. The last row gets false,
        // yet its command line is still built, around an empty pair of quotes.
        EXPECT_EQ(c.application[0] != 0, CMainDlg::WizardCommandLine(c.ownFile, c.className, application, commandLine, folder));
        EXPECT_EQ(c.application, application);
        EXPECT_EQ(c.commandLine, commandLine);
        EXPECT_EQ(c.folder, folder);
    }
}

TEST(MainDialogParts, DragSourceAndIdentity)
{
    CoInitialize(nullptr);
    {
        CMainDlg dialog("", "");
        // Escape wins even while the button is still held.
        EXPECT_EQ(DRAGDROP_S_CANCEL, dialog.QueryContinueDrag(TRUE, MK_LBUTTON));
        EXPECT_EQ(DRAGDROP_S_DROP, dialog.QueryContinueDrag(FALSE, 0));
        // The right button does not hold this drag: the left one being up is enough for a drop.
        EXPECT_EQ(DRAGDROP_S_DROP, dialog.QueryContinueDrag(FALSE, MK_RBUTTON));
        EXPECT_EQ(S_OK, dialog.QueryContinueDrag(FALSE, MK_LBUTTON));
        EXPECT_EQ(DRAGDROP_S_USEDEFAULTCURSORS, dialog.GiveFeedback(DROPEFFECT_COPY));

        void* out = nullptr;
        EXPECT_EQ(S_OK, dialog.QueryInterface(IID_IDropSource, &out));
        EXPECT_EQ(static_cast<IDropSource*>(&dialog), out);
        EXPECT_EQ(S_OK, dialog.QueryInterface(IID_IUnknown, &out));
        EXPECT_EQ(static_cast<IDropSource*>(&dialog), out);
        EXPECT_EQ(S_OK, dialog.QueryInterface(IID_IVMOShellFolderNotify, &out));
        EXPECT_NE(nullptr, out);
        EXPECT_EQ(S_OK, dialog.QueryInterface(IID_IDeviceManagerEvents, &out));
        EXPECT_NE(nullptr, out);
        // The variable still holds the pointer of the call before, so null shows that a refusal
        // clears it.
        EXPECT_EQ(E_NOINTERFACE, dialog.QueryInterface(IID_IDataObject, &out));
        EXPECT_EQ(nullptr, out);
        // Both calls answer 1, so references do not decide the object's life. The block does, and
        // the pointers taken above need no release.
        EXPECT_EQ(1u, dialog.AddRef());
        EXPECT_EQ(1u, dialog.Release());
    }
    CoUninitialize();
}

TEST(MainDialogParts, EveryFaceIsOneObject)
{
    CoInitialize(nullptr);
    {
        CMainDlg dialog("", "");
        IUnknown* identity = static_cast<IDropSource*>(&dialog);
        const IID* const faces[] = {&IID_IDropSource, &IID_IVMOShellFolderNotify, &IID_IDeviceManagerEvents};
        const IID* const asked[] = {&IID_IUnknown, &IID_IDropSource, &IID_IVMOShellFolderNotify,
                                    &IID_IDeviceManagerEvents};
        for (size_t f = 0; f < sizeof(faces) / sizeof(faces[0]); ++f) {
            SCOPED_TRACE(f);
            IUnknown* from = nullptr;
            // Reading the pointer as IUnknown works because a COM interface begins with the three
            // IUnknown methods.
            ASSERT_EQ(S_OK, dialog.QueryInterface(*faces[f], reinterpret_cast<void**>(&from)));
            ASSERT_NE(nullptr, from);
            for (size_t i = 0; i < sizeof(asked) / sizeof(asked[0]); ++i) {
                void* through = nullptr;
                void* direct = nullptr;
                EXPECT_EQ(S_OK, from->QueryInterface(*asked[i], &through)) << i;
                EXPECT_EQ(S_OK, dialog.QueryInterface(*asked[i], &direct)) << i;
                EXPECT_EQ(direct, through) << i;
            }
            void* unknown = nullptr;
            EXPECT_EQ(S_OK, from->QueryInterface(IID_IUnknown, &unknown));
            EXPECT_EQ(identity, unknown);
            // Starts as a non-null value, so that the null below must come from the call.
            void* none = &none;
            EXPECT_EQ(E_NOINTERFACE, from->QueryInterface(IID_IDataObject, &none));
            EXPECT_EQ(nullptr, none);
            EXPECT_EQ(1u, from->AddRef());
            EXPECT_EQ(1u, from->Release());
        }
    }
    CoUninitialize();
}
