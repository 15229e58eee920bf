// COM value holders: references taken and given back, values freed and copied.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <functional>
#include <set>
#include <utility>

#include "winui/ComHolders.h"

namespace {

// An object that counts its references and answers IUnknown and IDispatch.
class CountedObject : public IDispatch {
public:
    ULONG refs = 1;  // the test's own reference
    ULONG destroyedAt = 0;

    // Both identifiers get the same IDispatch pointer with one reference counted for the caller; a
    // refused one leaves the slot null, so a single object serves the tests of successful and
    // failed queries.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Counts down without deleting at zero, since the object lives on the test's stack and its
    // count is read after the holders are gone.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override
    {
        return E_NOTIMPL;
    }
};

TEST(ComPtr, TakesAndGivesBackOneReferencePerHolder)
{
    CountedObject object;
    {
        winui::ComPtr<IDispatch> a(&object);
        EXPECT_EQ(2u, object.refs);
        winui::ComPtr<IDispatch> b(a);
        EXPECT_EQ(3u, object.refs);
        winui::ComPtr<IDispatch> c(std::move(b));
        EXPECT_EQ(3u, object.refs);
        EXPECT_FALSE(b);
        b = c;
        // b was emptied by the move, so this assignment adds one reference and has none to give
        // back: 3 becomes 4.
        EXPECT_EQ(4u, object.refs);
        b = b;  // self-assignment keeps the count
        EXPECT_EQ(4u, object.refs);
        c.Reset();
        EXPECT_EQ(3u, object.refs);
        // Resetting an empty holder must not release a second time; a and b still account for two
        // of the three.
        c.Reset();
        EXPECT_EQ(3u, object.refs);
    }
    // Leaving the block destroyed all three holders, but c was empty, so two references went back:
    // 3 - 2 = 1.
    EXPECT_EQ(1u, object.refs);
}

TEST(ComPtr, AttachDetachReceiveAndCopyToMoveOwnershipWithoutCounting)
{
    CountedObject object;
    winui::ComPtr<IDispatch> holder;
    // This is the reference that Attach takes over; without it the holder would later give back
    // the test's own.
    object.AddRef();
    holder.Attach(&object);  // the caller's reference, not a new one
    EXPECT_EQ(2u, object.refs);
    IDispatch* raw = holder.Detach();
    EXPECT_EQ(&object, raw);
    EXPECT_EQ(2u, object.refs);
    EXPECT_FALSE(holder);
    holder.Attach(raw);

    // Receive releases what is held before handing out the slot.
    IDispatch** slot = holder.Receive();
    // Back to the test's own reference, so writing a new pointer into the slot cannot leak the old
    // one.
    EXPECT_EQ(1u, object.refs);
    EXPECT_EQ(nullptr, *slot);
    // The query writes straight into the holder, and the reference it counts becomes the holder's
    // to release.
    ASSERT_EQ(S_OK, object.QueryInterface(IID_IDispatch, reinterpret_cast<void**>(slot)));
    EXPECT_EQ(2u, object.refs);

    IDispatch* copy = nullptr;
    EXPECT_EQ(S_OK, holder.CopyTo(&copy));
    EXPECT_EQ(3u, object.refs);
    // CopyTo gave the raw pointer a reference of its own, which has to be released by hand: 3 back
    // to 2.
    copy->Release();
    EXPECT_EQ(E_POINTER, holder.CopyTo(nullptr));
    holder.Reset();
    EXPECT_EQ(1u, object.refs);
}

TEST(ComPtr, QueryInterfaceFillsOrEmptiesTheTarget)
{
    CountedObject object;
    winui::ComPtr<IDispatch> dispatch(&object);
    winui::ComPtr<IUnknown> unknown;
    EXPECT_EQ(S_OK, dispatch.QueryInterface(IID_IUnknown, unknown));
    EXPECT_TRUE(unknown);
    // One reference each for the test, dispatch and unknown.
    EXPECT_EQ(3u, object.refs);

    winui::ComPtr<IStream> stream;
    EXPECT_EQ(E_NOINTERFACE, dispatch.QueryInterface(IID_IStream, stream));
    EXPECT_FALSE(stream);

    // A failed query replaces what the target held.
    EXPECT_EQ(E_NOINTERFACE, unknown.QueryInterface(IID_IStream, unknown));
    // The holder was source and target of that query. The answer was E_NOINTERFACE, not the
    // E_POINTER of an empty holder, so its pointer still served the query before being dropped.
    EXPECT_FALSE(unknown);
    EXPECT_EQ(2u, object.refs);

    winui::ComPtr<IDispatch> empty;
    EXPECT_EQ(E_POINTER, empty.QueryInterface(IID_IUnknown, unknown));
}

TEST(ComBstr, OwnsItsOwnCopyOfTheText)
{
    // A BSTR carries its length, so text after an inner null belongs to it; a copy that stopped at
    // the null would have length 1, not 3.
    const wchar_t withNul[] = {L'a', 0, L'b'};
    struct {
        const wchar_t* text;
        UINT length;
    } cases[] = {{L"", 0}, {L"text", 4}, {withNul, 3}};
    for (const auto& c : cases) {
        winui::ComBstr a(c.text, c.length);
        // Empty text still makes a real BSTR, unlike the null text further down, which makes none.
        ASSERT_NE(nullptr, a.Get());
        EXPECT_EQ(c.length, a.Length());
        winui::ComBstr b(a);
        ASSERT_NE(a.Get(), b.Get());
        // Compares by byte count, because a string comparison would stop at the inner null and
        // miss the 'b'.
        EXPECT_EQ(0, memcmp(a.Get(), b.Get(), c.length * sizeof(wchar_t)));
        BSTR copy = a.Copy();
        EXPECT_NE(a.Get(), copy);
        EXPECT_EQ(c.length, SysStringLen(copy));
        SysFreeString(copy);
    }

    winui::ComBstr none(nullptr);
    EXPECT_EQ(nullptr, none.Get());
    EXPECT_EQ(0u, none.Length());
    EXPECT_EQ(nullptr, none.Copy());
    winui::ComBstr stillNone(none);
    EXPECT_EQ(nullptr, stillNone.Get());
}

TEST(ComBstr, HandsOwnershipOverWithoutCopying)
{
    winui::ComBstr a(L"first");
    BSTR raw = a.Get();
    winui::ComBstr moved(std::move(a));
    EXPECT_EQ(raw, moved.Get());
    EXPECT_EQ(nullptr, a.Get());

    BSTR detached = moved.Detach();
    EXPECT_EQ(raw, detached);
    EXPECT_EQ(nullptr, moved.Get());
    moved.Attach(detached);
    EXPECT_EQ(raw, moved.Get());
    moved.Attach(detached);  // attaching what is held does not free it
    // Reads the text after the second Attach: had that freed it, the five characters of "first"
    // would be gone.
    EXPECT_EQ(5u, moved.Length());

    BSTR* slot = moved.Receive();
    EXPECT_EQ(nullptr, *slot);
    *slot = SysAllocString(L"second");
    // Text allocated into the slot belongs to the holder, whose destructor frees it.
    EXPECT_STREQ(L"second", moved.Get());
}

// Watches the task allocator, which BSTRs come from once the string cache is off, and
// counts the frees of the blocks allocated while it watches.
class FreeCounter : public IMallocSpy {
public:
    // The cache is turned off before the spy is registered, because a cached BSTR would not reach
    // the allocator when freed and the count would come out short. If the export is absent,
    // registered stays false and the tests stop at their assertion.
    FreeCounter()
    {
        CoInitialize(nullptr);
        // Without the cache a freed BSTR goes back to the task allocator at once.
        using NoCache = void(WINAPI*)();
        FARPROC noCache = GetProcAddress(GetModuleHandleW(L"oleaut32.dll"), "SetOaNoCache");
        if (!noCache)
            return;
        reinterpret_cast<NoCache>(reinterpret_cast<void (*)()>(noCache))();
        // COM accepts one spy at a time, so this fails while another FreeCounter is still
        // registered.
        registered = SUCCEEDED(CoRegisterMallocSpy(this));
    }
    // Blocks allocated under the spy must be freed before this runs, as COM puts off the
    // revocation while any are outstanding.
    ~FreeCounter()
    {
        if (registered)
            CoRevokeMallocSpy();
        CoUninitialize();
    }
    bool registered = false;
    int frees = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMallocSpy)) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed answers, since the counter's scope ends its life and not its reference count.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T cb) override { return cb; }
    // Remembers each block handed out. The set's own nodes come from operator new, not the task
    // allocator, so recording one does not call the spy again.
    void* STDMETHODCALLTYPE PostAlloc(void* p) override
    {
        m_live.insert(p);
        return p;
    }
    void* STDMETHODCALLTYPE PreFree(void* p, BOOL) override
    {
        // erase returns 1 just for a block seen in PostAlloc, so frees of older blocks are left
        // out of the count.
        if (m_live.erase(p))
            ++frees;
        return p;
    }
    void STDMETHODCALLTYPE PostFree(BOOL) override {}
    // Reallocation passes through without updating m_live; the count relies on texts being
    // allocated and freed whole.
    SIZE_T STDMETHODCALLTYPE PreRealloc(void* p, SIZE_T cb, void** out, BOOL) override
    {
        *out = p;
        return cb;
    }
    void* STDMETHODCALLTYPE PostRealloc(void* p, BOOL) override { return p; }
    void* STDMETHODCALLTYPE PreGetSize(void* p, BOOL) override { return p; }
    SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T cb, BOOL) override { return cb; }
    void* STDMETHODCALLTYPE PreDidAlloc(void* p, BOOL) override { return p; }
    int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int result) override { return result; }
    void STDMETHODCALLTYPE PreHeapMinimize() override {}
    void STDMETHODCALLTYPE PostHeapMinimize() override {}

private:
    std::set<void*> m_live;
};

TEST(ComBstr, FreesWhatItHoldsExactlyWhenItLetsGo)
{
    // Each step starts with a holder of "held text". The destructor's free is checked separately,
    // so freesInStep covers the step alone; for copy construction that is the temporary copy's
    // text.
    struct Case {
        const char* name;
        int freesInStep;  // the holder's text and the step's own temporaries
        bool holdsAfter;
        std::function<void(winui::ComBstr&, BSTR& handedOut)> step;
    } cases[] = {
        {"reset", 1, false, [](winui::ComBstr& b, BSTR&) { b.Reset(); }},
        {"attach another", 1, true, [](winui::ComBstr& b, BSTR&) { b.Attach(SysAllocString(L"other")); }},
        {"receive", 1, false, [](winui::ComBstr& b, BSTR&) { b.Receive(); }},
        {"copy assignment", 2, true, [](winui::ComBstr& b, BSTR&) {
             // Two frees: the text b held before, and other's own text when the lambda returns.
             // The copy now in b stays.
             winui::ComBstr other(L"other");
             b = other;
         }},
        {"move assignment", 1, true, [](winui::ComBstr& b, BSTR&) { b = winui::ComBstr(L"other"); }},
        {"self assignment", 0, true, [](winui::ComBstr& b, BSTR&) {
             winui::ComBstr& same = b;
             // Zero frees means the holder notices that it is assigned to itself; copying first
             // and then freeing the old text would count 1.
             b = same;
         }},
        {"detach", 0, false, [](winui::ComBstr& b, BSTR& out) { out = b.Detach(); }},
        {"copy out", 0, true, [](winui::ComBstr& b, BSTR& out) { out = b.Copy(); }},
        {"copy construction", 1, true, [](winui::ComBstr& b, BSTR&) { winui::ComBstr copy(b); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new counter for each case starts from zero, and it is declared before the holder so
        // that it outlives it.
        FreeCounter counter;
        ASSERT_TRUE(counter.registered);
        BSTR handedOut = nullptr;
        int afterStep = 0;
        {
            winui::ComBstr held(L"held text");
            c.step(held, handedOut);
            EXPECT_EQ(c.freesInStep, counter.frees);
            EXPECT_EQ(c.holdsAfter, held.Get() != nullptr);
            afterStep = counter.frees;
        }
        // For copy assignment the total goes from 2 to 3, a difference of 1; after a detach the
        // holder is empty and the difference is 0.
        EXPECT_EQ(c.holdsAfter ? 1 : 0, counter.frees - afterStep);  // the destructor's part
        // Frees what detach or copy out handed over, after the last check so it is not counted,
        // and before the counter revokes its spy. For the other steps it is null, which
        // SysFreeString ignores.
        SysFreeString(handedOut);
    }
}

TEST(ComVariant, FreesItsTextWhenClearedOrDestroyed)
{
    FreeCounter counter;
    ASSERT_TRUE(counter.registered);
    {
        winui::ComVariant text(L"text");
        text.Clear();
        EXPECT_EQ(1, counter.frees);
        // The first Clear left the variant empty, so neither this one nor the destructor may free
        // again.
        text.Clear();
        EXPECT_EQ(1, counter.frees);
    }
    EXPECT_EQ(1, counter.frees);
    {
        winui::ComVariant text(L"text");
        winui::ComVariant copy(text);
        // Two texts exist now: the original, passed on to moved, and the one copy made for itself.
        winui::ComVariant moved(std::move(text));
        EXPECT_EQ(1, counter.frees);  // copying and moving free nothing
        copy.Receive();
        EXPECT_EQ(2, counter.frees);  // the copy's own text
        VARIANT out;
        moved.Detach(&out);
        EXPECT_EQ(2, counter.frees);  // the text is now the caller's
        VariantClear(&out);
        EXPECT_EQ(3, counter.frees);
    }
    // text, copy and moved had each given up their value before their destructors ran.
    EXPECT_EQ(3, counter.frees);  // nothing was left to free
}

TEST(ComVariant, HoldsItsReferenceAndReleasesItWhenCleared)
{
    CountedObject object;
    {
        winui::ComVariant a(static_cast<IDispatch*>(&object));
        EXPECT_EQ(VT_DISPATCH, a.Type());
        EXPECT_EQ(2u, object.refs);
        winui::ComVariant b(a);
        EXPECT_EQ(3u, object.refs);
        winui::ComVariant c(std::move(b));
        EXPECT_EQ(3u, object.refs);
        EXPECT_EQ(VT_EMPTY, b.Type());
        // b is empty after the move, so this only adds a reference; the next assignment to b has
        // one to release.
        b = c;
        EXPECT_EQ(4u, object.refs);
        b = winui::ComVariant(LONG(5));  // replacing the value releases the old one
        EXPECT_EQ(3u, object.refs);
        EXPECT_EQ(VT_I4, b.Type());
        c.Clear();
        EXPECT_EQ(2u, object.refs);
        EXPECT_EQ(VT_EMPTY, c.Type());

        VARIANT* slot = a.Receive();
        EXPECT_EQ(1u, object.refs);
        EXPECT_EQ(VT_EMPTY, slot->vt);
        // Fills the slot as a function returning a VARIANT would: type, pointer, and a counted
        // reference that a then owns.
        slot->vt = VT_DISPATCH;
        slot->pdispVal = &object;
        object.AddRef();

        VARIANT out;
        a.Detach(&out);
        EXPECT_EQ(VT_EMPTY, a.Type());
        // Detach moves the reference into out without counting; VariantClear is what releases it.
        EXPECT_EQ(2u, object.refs);
        VariantClear(&out);
        EXPECT_EQ(1u, object.refs);
    }
    EXPECT_EQ(1u, object.refs);
}

TEST(ComVariant, MakesTheTypesThatItsCallersPass)
{
    winui::ComVariant text(L"QBPIN");
    // A text pointer also converts to bool, so the type shows that the text constructor was
    // chosen.
    EXPECT_EQ(VT_BSTR, text.Type());
    EXPECT_STREQ(L"QBPIN", text.Get().bstrVal);
    winui::ComVariant textCopy(text);
    EXPECT_NE(text.Get().bstrVal, textCopy.Get().bstrVal);
    EXPECT_STREQ(L"QBPIN", textCopy.Get().bstrVal);

    // The cast makes this a null text, as a variant can be built from an IDispatch pointer too.
    // The type stays VT_BSTR with a null string, not VT_EMPTY.
    winui::ComVariant nullText(static_cast<const wchar_t*>(nullptr));
    EXPECT_EQ(VT_BSTR, nullText.Type());
    EXPECT_EQ(nullptr, nullText.Get().bstrVal);

    winui::ComVariant yes(true), no(false);
    EXPECT_EQ(VT_BOOL, yes.Type());
    // VARIANT_TRUE is -1, so storing a C++ true as 1 would fail here.
    EXPECT_EQ(VARIANT_TRUE, yes.Get().boolVal);
    EXPECT_EQ(VARIANT_FALSE, no.Get().boolVal);

    winui::ComVariant number(LONG(-7));
    EXPECT_EQ(VT_I4, number.Type());
    EXPECT_EQ(-7, number.Get().lVal);
}

}  // namespace
