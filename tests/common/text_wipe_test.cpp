// Every block that held text goes back to the heap all zeros, none is lost, and a failed
// allocation leaves the string as it was.
//
// This program links its own string storage in place of the library's: fresh storage is
// filled with a pattern, and every release is checked byte by byte: zeros, then at most
// an untouched tail of the pattern (the unused end of a UTF-8 form's block).
#include "common/StringBlock.h"
#include "common/VMOString.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <new>
#include <string>

namespace {

struct StorageWatch
{
    std::map<void*, size_t> live;
    int dirtyReleases = 0;
    int unknownReleases = 0;
    std::string firstDirty;
    long failAfter = -1; // allocations left before one fails; -1: never
};

StorageWatch g_watch;

// Fresh storage holds this byte, which no text of these tests contains.
const unsigned char kFill = 0xA5;

} // namespace

namespace vmo {
namespace detail {

void* AcquireStringStorage(size_t bytes)
{
    if (g_watch.failAfter == 0)
        throw std::bad_alloc();
    if (g_watch.failAfter > 0)
        --g_watch.failAfter;
    unsigned char* storage = static_cast<unsigned char*>(::operator new(bytes));
    for (size_t i = 0; i < bytes; ++i)
        storage[i] = kFill;
    g_watch.live[storage] = bytes;
    return storage;
}

void ReleaseStringStorage(void* storage, size_t bytes)
{
    const auto found = g_watch.live.find(storage);
    if (found == g_watch.live.end() || found->second != bytes) {
        ++g_watch.unknownReleases;
    } else {
        g_watch.live.erase(found);
    }
    // Zeros, then at most an untouched tail that still holds the fill pattern.
    const unsigned char* p = static_cast<const unsigned char*>(storage);
    size_t i = 0;
    while (i < bytes && p[i] == 0)
        ++i;
    while (i < bytes && p[i] == kFill)
        ++i;
    if (i < bytes && g_watch.dirtyReleases++ == 0) {
        g_watch.firstDirty = "byte " + std::to_string(i) + " of " + std::to_string(bytes) +
                             " is " + std::to_string(p[i]);
    }
    ::operator delete(storage);
}

} // namespace detail
} // namespace vmo

using vmo::VMOString;

namespace {

class StringWipe : public ::testing::Test
{
protected:
    void SetUp() override { g_watch = StorageWatch(); }
    void TearDown() override
    {
        EXPECT_EQ(0, g_watch.dirtyReleases) << g_watch.firstDirty;
        EXPECT_EQ(0, g_watch.unknownReleases);
        EXPECT_TRUE(g_watch.live.empty()) << g_watch.live.size() << " blocks never released";
        g_watch.failAfter = -1;
    }
};

} // namespace

TEST_F(StringWipe, EveryReleasedBlockIsZero)
{
    const struct { const char* name; std::function<void()> run; } cases[] = {
        {"construct and copy", [] {
             VMOString a(L"secret");
             VMOString b(a);
             VMOString c("secret", true);
             VMOString d("secret", false);
             c = b;
             d = "other secret";
             d = L"wide secret";
         }},
        {"append", [] {
             VMOString s(L"sec");
             s += L"ret";
             s += s;
             s.Append("\x80more", true);
             s += "narrow";
         }},
        {"all narrow forms, then a change", [] {
             VMOString s(L"s\u00E9cr\u20ACt \u4E2D");
             s.GetUTF8();
             s.GetWindows1252();
             s.GetAnsi();
             s += L"!";
             s.GetUTF8();
             s.GetAnsiChecked();
         }},
        {"UTF-8 form of ASCII leaves most of its block unused", [] {
             VMOString s(L"plain ascii secret");
             s.GetUTF8();
         }},
        {"trim moves text forward", [] {
             VMOString s(L"   secret   ");
             s.Trim(3);
             s.GetUTF8();
         }},
        {"zero written into the text", [] {
             VMOString s(L"secret");
             s[2] = 0;
             s.GetUTF8();
         }},
        {"zeros among set characters", [] {
             VMOString s;
             s.SetWide(L"se\0cret", 7);
         }},
        {"formatting buffers", [] {
             VMOString s;
             s.Format(L"%s %d", L"secret", 42);
             s.Format("%s %d", "secret", 42);
             const std::wstring longText(3000, L's');
             s.Format(L"%s", longText.c_str());
         }},
        {"comparison copies", [] {
             VMOString s(L"secret");
             s.Compare("secret", true);
             s.Compare("secret", false);
         }},
        {"setters", [] {
             VMOString s;
             s.SetBytes("secret", 6, true);
             s.SetBytes("secret", 6, false);
             s.SetWindows1252("secret", 3);
             s.SetAnsi("secret");
             s.SetUTF8("s\xC3\xA9" "cret");
             s.SetUTF8("secret\xC3\x28");  // ill-formed: its block goes too
             s.SetUTF8("secret\xE2\x82"); // cut sequence dropped
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_watch.dirtyReleases = 0;
        c.run();
        EXPECT_EQ(0, g_watch.dirtyReleases) << g_watch.firstDirty;
        EXPECT_TRUE(g_watch.live.empty());
    }
}

// Allocation failure at each step of an operation: the exception leaves it, nothing
// leaks, and the string keeps its old text.
TEST_F(StringWipe, FailedAllocationLeavesTheStringAsItWas)
{
    const struct { const char* name; std::function<void(VMOString&)> op; } cases[] = {
        {"assign wide", [](VMOString& s) { s = L"new text"; }},
        {"assign narrow", [](VMOString& s) { s = "new text"; }},
        {"assign string", [](VMOString& s) { s = VMOString(L"new text"); }},
        {"append", [](VMOString& s) { s += L" more"; }},
        {"append narrow", [](VMOString& s) { s.Append(" more", true); }},
        {"format", [](VMOString& s) { s.Format(L"%s", L"new"); }},
        {"format narrow", [](VMOString& s) { s.Format("%s", "new"); }},
        {"set wide", [](VMOString& s) { s.SetWide(L"new", 3); }},
        {"set bytes", [](VMOString& s) { s.SetBytes("new", 3, true); }},
        {"set utf8", [](VMOString& s) { s.SetUTF8("new"); }},
    };
    for (const auto& c : cases) {
        for (long step = 0; step < 3; ++step) {
            SCOPED_TRACE(std::string(c.name) + " failing at allocation " + std::to_string(step));
            VMOString s(L"old text");
            g_watch.failAfter = step;
            bool threw = false;
            try {
                c.op(s);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            g_watch.failAfter = -1;
            if (threw) {
                EXPECT_EQ(0, s.Compare(L"old text"));
            }
        }
        EXPECT_TRUE(g_watch.live.empty());
    }
}

TEST_F(StringWipe, ConstructorFailureAndCheckedForms)
{
    g_watch.failAfter = 0;
    EXPECT_THROW(VMOString(L"text"), std::bad_alloc);
    EXPECT_THROW(VMOString("text", true), std::bad_alloc);
    g_watch.failAfter = -1;

    VMOString s(L"text");
    g_watch.failAfter = 0;
    EXPECT_EQ(nullptr, s.GetAnsiChecked());
    EXPECT_THROW(s.GetAnsi(), std::bad_alloc);
    EXPECT_THROW(s.GetUTF8(), std::bad_alloc);
    g_watch.failAfter = -1;
    EXPECT_STREQ("text", s.GetAnsiChecked()); // nothing half-made was kept
    EXPECT_STREQ("text", s.GetUTF8());
}
