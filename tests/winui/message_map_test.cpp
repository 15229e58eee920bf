// Message maps: which entry takes a message, the handled flag, chaining, and results.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "winui/MessageMap.h"

namespace {

// Records which handler ran last.
struct Trace {
    std::string last;
};

// The end of the chain. Its handlers leave the BOOL& alone and the table still expects these
// messages to count as handled, so an entry takes a message unless its handler clears the flag.
class BaseMap : public winui::CMessageMap {
public:
    explicit BaseMap(Trace& trace) : m_trace(trace) {}
    WINUI_BEGIN_MSG_MAP(BaseMap)
        WINUI_MESSAGE_HANDLER(WM_APP + 1, OnBase)
        WINUI_MESSAGE_HANDLER(WM_USER, OnBaseUser)
    WINUI_END_MSG_MAP()

    LRESULT OnBase(UINT, WPARAM, LPARAM, BOOL&)
    {
        m_trace.last = "base";
        return 11;
    }
    LRESULT OnBaseUser(UINT, WPARAM, LPARAM, BOOL&)
    {
        m_trace.last = "base-user";
        return 12;
    }
    Trace& m_trace;
};

// A map member object, as a control helper inside a dialog would be.
class MemberMap : public winui::CMessageMap {
public:
    explicit MemberMap(Trace& trace) : m_trace(trace) {}
    WINUI_BEGIN_MSG_MAP(MemberMap)
        WINUI_MESSAGE_HANDLER(WM_APP + 2, OnMember)
    WINUI_END_MSG_MAP()
    LRESULT OnMember(UINT, WPARAM wParam, LPARAM, BOOL& handled)
    {
        m_trace.last = "member";
        handled = wParam != 0;  // declines with wParam 0
        return 21;
    }
    Trace& m_trace;
};

// The order of the entries is what the table below exercises. WM_APP + 2 goes to m_member first
// and reaches OnAfterMember only when the member declines. BaseMap is chained last, so it sees
// only what all the entries above have left.
class DerivedMap : public BaseMap {
public:
    explicit DerivedMap(Trace& trace) : BaseMap(trace), m_member(trace) {}
    WINUI_BEGIN_MSG_MAP(DerivedMap)
        WINUI_MESSAGE_HANDLER(WM_USER, OnUser)
        WINUI_COMMAND_HANDLER(200, BN_CLICKED, OnButtonClicked)
        WINUI_COMMAND_ID_HANDLER(100, OnCommand100)
        WINUI_NOTIFY_HANDLER(300, NM_CLICK, OnClick300)
        WINUI_NOTIFY_CODE_HANDLER(LVN_KEYDOWN, OnKeyDown)
        WINUI_CHAIN_MSG_MAP_MEMBER(m_member)
        WINUI_MESSAGE_HANDLER(WM_APP + 2, OnAfterMember)
        WINUI_CHAIN_MSG_MAP(BaseMap)
    WINUI_END_MSG_MAP()

    // Takes WM_USER only when wParam is not 0; otherwise later entries (the base) see it.
    LRESULT OnUser(UINT, WPARAM wParam, LPARAM, BOOL& handled)
    {
        // Written before the message is declined, so with wParam 0 the trace holds "user" for a
        // moment and OnBaseUser then overwrites it with "base-user".
        m_trace.last = "user";
        handled = wParam != 0;
        return 1;
    }
    LRESULT OnButtonClicked(WORD code, WORD id, HWND, BOOL&)
    {
        m_trace.last = "clicked";
        // Puts both arguments into one number: BN_CLICKED is 0, so id 200 gives 0 * 1000 + 200 =
        // 200, while swapped arguments would give 200000.
        return code * 1000 + id;
    }
    LRESULT OnCommand100(WORD code, WORD, HWND control, BOOL&)
    {
        m_trace.last = "command100";
        // The table sends lParam 0, so control is null and the expected 7 is the notification code
        // alone.
        return code + (control ? 1 : 0);
    }
    LRESULT OnClick300(int idCtrl, LPNMHDR header, BOOL&)
    {
        m_trace.last = "click300";
        // Both ids are 300 in the table, so 600 shows that the control id and the header arrived
        // together.
        return idCtrl + static_cast<LRESULT>(header->idFrom);
    }
    LRESULT OnKeyDown(int, LPNMHDR header, BOOL&)
    {
        m_trace.last = "keydown";
        // The cast holds because the NMHDR is the first member of the NMLVKEYDOWN that the test
        // passes.
        return reinterpret_cast<NMLVKEYDOWN*>(header)->wVKey;
    }
    LRESULT OnAfterMember(UINT, WPARAM, LPARAM, BOOL&)
    {
        m_trace.last = "after-member";
        return 22;
    }

    // Writes to the same Trace as the outer map, so the last name recorded tells which of the two
    // finally took the message.
    MemberMap m_member;
};

struct Case {
    const char* name;
    UINT msg;
    WPARAM wParam;
    bool notify;       // lParam is a notification header (idFrom, code)
    UINT_PTR idFrom;
    UINT code;
    bool handled;
    LRESULT result;
    const char* handler;  // "" when nothing ran
};

TEST(MessageMap, DispatchesToTheFirstEntryThatTakesTheMessage)
{
    const Case cases[] = {
        {"message handler", WM_USER, 1, false, 0, 0, true, 1, "user"},
        {"declined message falls to the chained base", WM_USER, 0, false, 0, 0, true, 12, "base-user"},
        {"command with id and code", WM_COMMAND, MAKEWPARAM(200, BN_CLICKED), false, 0, 0, true,
         BN_CLICKED * 1000 + 200, "clicked"},
        {"command id with other code is not the id+code entry", WM_COMMAND,
         MAKEWPARAM(200, BN_DOUBLECLICKED), false, 0, 0, false, 0, ""},
        {"command id, any code", WM_COMMAND, MAKEWPARAM(100, 7), false, 0, 0, true, 7, "command100"},
        {"notify id and code", WM_NOTIFY, 300, true, 300, NM_CLICK, true, 600, "click300"},
        {"notify code from another id is not the id entry", WM_NOTIFY, 301, true, 301, NM_CLICK,
         false, 0, ""},
        {"notify code from any id", WM_NOTIFY, 42, true, 42, LVN_KEYDOWN, true, VK_DELETE, "keydown"},
        {"member map takes it", WM_APP + 2, 1, false, 0, 0, true, 21, "member"},
        {"member declines, next entry takes it", WM_APP + 2, 0, false, 0, 0, true, 22, "after-member"},
        {"chained base map", WM_APP + 1, 0, false, 0, 0, true, 11, "base"},
        {"nobody takes it", WM_APP + 3, 0, false, 0, 0, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trace trace;
        // A new map and trace for each case, so that no handler name carries over from the case
        // before.
        DerivedMap map(trace);
        // One structure serves every notification: its address is also that of its NMHDR, and only
        // OnKeyDown reads the key.
        NMLVKEYDOWN header = {};
        header.hdr.idFrom = c.idFrom;
        header.hdr.code = c.code;
        header.wVKey = VK_DELETE;
        LPARAM lParam = c.notify ? reinterpret_cast<LPARAM>(&header) : 0;
        // No case expects -77, so a handled message whose result was never stored fails the
        // comparison below.
        LRESULT result = -77;
        BOOL handled = map.ProcessWindowMessage(nullptr, c.msg, c.wParam, lParam, result);
        EXPECT_EQ(c.handled, handled != FALSE);
        if (c.handled) {
            EXPECT_EQ(c.result, result);
        }
        if (*c.handler) {
            EXPECT_EQ(c.handler, trace.last);
        }
    }
}

TEST(MessageMap, ReachesTheMostDerivedMapThroughTheBase)
{
    Trace trace;
    DerivedMap map(trace);
    // The call goes through the base type, so OnUser runs only if ProcessWindowMessage is virtual
    // and finds the DerivedMap entries.
    winui::CMessageMap& asBase = map;
    LRESULT result = 0;
    EXPECT_TRUE(asBase.ProcessWindowMessage(nullptr, WM_USER, 1, 0, result));
    EXPECT_EQ("user", trace.last);
}

TEST(MessageMap, AnswersOnlyMapZero)
{
    Trace trace;
    DerivedMap map(trace);
    LRESULT result = 5;
    // The last argument selects map 1. These classes put their entries in the default map 0, so
    // even a WM_USER that OnUser would take must leave both the result and the trace as they were.
    EXPECT_FALSE(map.ProcessWindowMessage(nullptr, WM_USER, 1, 0, result, 1));
    EXPECT_EQ(5, result);
    EXPECT_EQ("", trace.last);
}

}  // namespace
