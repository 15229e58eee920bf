// Reading directory listings and STAT answers.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "device/DevicePath.h"
#include "device/DftpListing.h"

namespace {

// Each test calls read() and then looks at the entries and dropped members. The fixture joins a
// COM apartment before the test body and leaves it afterwards, so both members describe the latest
// read only.
class ListingTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }

    // Builds a request from its arguments and runs the reader. The request keeps bare pointers to
    // the body text and folder, which is enough because both outlive the call. A test that needs
    // entries to survive between reads has to call read_dftp_listing itself, as EntriesAreAppended
    // does.
    device_file_access_error read(const std::string& body, const wchar_t* folder, bool stat = false,
                                  dftp_attribute_source* attributes = nullptr)
    {
        // The reader appends to the vector, so a second read in the same test would otherwise
        // still show the first one's entries.
        entries.clear();
        // A junk start value: a test that expects 0 dropped items passes only if the reader really
        // wrote the count.
        dropped = 12345;
        dftp_listing_request request;
        request.text = body.c_str();
        request.folder = folder;
        request.stat_answer = stat;
        request.attributes = attributes;
        return read_dftp_listing(request, &entries, &dropped);
    }

    std::vector<device_file_object> entries;
    uint32_t dropped = 0;
};

std::wstring W(const vmo::VMOString& s)
{
    return wide_of(s);
}

// The date text for a time, made with the platform's own calls.
std::wstring expected_date(uint64_t seconds)
{
    // Turns seconds since 1970 into 100-nanosecond ticks since 1601, the FILETIME scale. The two
    // epochs lie 11644473600 seconds apart, so 86400 becomes 11644560000 seconds, or
    // 116445600000000000 ticks.
    const uint64_t ticks = (seconds + 11644473600ull) * 10000000ull;
    FILETIME ft = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc, local;
    FileTimeToSystemTime(&ft, &utc);
    // A null zone means the one set on the machine running the test, so the expected text is
    // computed here rather than written as a constant.
    SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
    wchar_t date[100], clock[100];
    GetDateFormatW(LOCALE_SYSTEM_DEFAULT, DATE_SHORTDATE, &local, nullptr, date, 100);
    GetTimeFormatW(LOCALE_SYSTEM_DEFAULT, TIME_NOSECONDS, &local, nullptr, clock, 100);
    return std::wstring(date) + L" " + clock;
}

// The cast must come before the shift: shifting a 32-bit DWORD by 32 is undefined, and the high
// half would be lost.
uint64_t ticks_of(const FILETIME& ft)
{
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Attribute source that notes the paths it is asked for, in order. It answers with more bits than
// the reader should accept, directory and root among them, so a test can see that the surplus is
// filtered out.
class CountingAttributes : public dftp_attribute_source
{
public:
    bool root_attribute_bits(const vmo::VMOString& full_path, uint32_t* bits) override
    {
        asked.push_back(W(full_path));
        // The failing case leaves *bits untouched. The path was already noted above, so a failed
        // question still shows up in the list.
        if (W(full_path) == L"/Broken")
            return false;
        *bits = DFO_READONLY | DFO_HIDDEN | DFO_DIRECTORY | DFO_ROOT;
        return true;
    }
    std::vector<std::wstring> asked;
};

// The body mixes files and folders on purpose. Folders come out first, and within each group the
// order of the document is kept: DCIM, Music, b.jpg, cd.txt.
TEST_F(ListingTest, FolderListingFoldersFirstWithCardFigures)
{
    const std::string body =
        "<list><totalsize>1000</totalsize><usedsize>400</usedsize>"
        "<file><name>b.jpg</name><size>1234</size><lastmod>86400</lastmod><attrib>R</attrib></file>"
        "<directory><name>DCIM</name><attrib>H</attrib></directory>"
        "<file><name>c/d.txt</name><size>5</size></file>"
        "<directory><name>Music</name></directory>"
        "<file><name></name><size>1</size></file>"
        "</list>";
    ASSERT_EQ(DFA_OK, read(body, L"/SDCard"));
    // Five elements give four entries. The file with an empty name is left out without being
    // counted as dropped.
    EXPECT_EQ(0u, dropped);
    ASSERT_EQ(4u, entries.size());

    EXPECT_EQ(L"DCIM", W(entries[0].name));
    EXPECT_EQ(DFO_DIRECTORY | DFO_HIDDEN, entries[0].flags);
    EXPECT_EQ(L"Music", W(entries[1].name));
    EXPECT_EQ(static_cast<uint32_t>(DFO_DIRECTORY), entries[1].flags);  // no attribute text: no bits
    // With no lastmod the time stays all zero and the text empty. That differs from a lastmod of
    // 0, which is a real date and is tested below.
    EXPECT_EQ(0u, ticks_of(entries[1].last_modified));
    EXPECT_EQ(L"", W(entries[1].date_text));

    EXPECT_EQ(L"b.jpg", W(entries[2].name));
    EXPECT_EQ(L"/SDCard", W(entries[2].parent));
    EXPECT_EQ(L"/SDCard/b.jpg", W(entries[2].full_path));
    // The single letter R adds the read-only bit to the kind of entry, just as H did for the DCIM
    // folder.
    EXPECT_EQ(DFO_FILE | DFO_READONLY, entries[2].flags);
    EXPECT_EQ(1234u, entries[2].size);
    EXPECT_EQ((86400 + 11644473600ull) * 10000000ull, ticks_of(entries[2].last_modified));
    EXPECT_EQ(expected_date(86400), W(entries[2].date_text));

    EXPECT_EQ(L"cd.txt", W(entries[3].name));  // a '/' in a listed name is removed
    // The card figures stand once at list level and are copied into every entry, folders too. Free
    // space is derived: 1000 total less 400 used gives 600. This listing names no largest file
    // size, so that stays 0.
    for (const device_file_object& e : entries) {
        EXPECT_EQ(1000u, e.total_size);
        EXPECT_EQ(600u, e.free_size);
        EXPECT_EQ(0u, e.max_file_size);
    }
}

// A lastmod of 0 is a given time, the start of 1970, and so yields 116444736000000000 ticks and a
// date text. The folder ends in a slash here, and the joined path must still hold only one.
TEST_F(ListingTest, FileWithTimeZeroHasTheEpochAndADateText)
{
    ASSERT_EQ(DFA_OK, read("<list><file><name>a</name><lastmod>0</lastmod></file></list>", L"/SDCard/"));
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(L"/SDCard/a", W(entries[0].full_path));
    EXPECT_EQ(11644473600ull * 10000000ull, ticks_of(entries[0].last_modified));
    EXPECT_EQ(expected_date(0), W(entries[0].date_text));
    EXPECT_EQ(0u, entries[0].total_size);  // the listing gave no card figures
}

// For the folder "/" only root elements become entries; the file x and the directory y in the same
// body are passed over. Each root carries its own figures instead of sharing those of the list.
TEST_F(ListingTest, DeviceRootGivesOnlyRootsWithTheirFigures)
{
    CountingAttributes attributes;
    const std::string body =
        "<list><root><name>SDCard</name><totalsize>1000</totalsize><usedsize>250</usedsize>"
        "<maxfilesize>4096</maxfilesize><attrib>A</attrib></root>"
        "<root><name>Internal</name><totalsize>10</totalsize><usedsize>20</usedsize></root>"
        "<root><name>Broken</name></root>"
        "<file><name>x</name></file><directory><name>y</name></directory></list>";
    ASSERT_EQ(DFA_OK, read(body, L"/", false, &attributes));
    ASSERT_EQ(3u, entries.size());
    EXPECT_EQ(L"/SDCard", W(entries[0].full_path));
    // The text "A" holds neither R nor H, so the result is the normal bit. Because a text is
    // present, the source is not asked about this root.
    EXPECT_EQ(DFO_ROOT | DFO_NORMAL, entries[0].flags);
    EXPECT_EQ(1000u, entries[0].total_size);
    EXPECT_EQ(750u, entries[0].free_size);
    EXPECT_EQ(4096u, entries[0].max_file_size);
    EXPECT_EQ(0u, entries[0].size);
    // Used above total: no free space rather than a wrapped huge figure.
    EXPECT_EQ(0u, entries[1].free_size);
    // Without an attribute text the bits come from the source; only R and H are taken.
    EXPECT_EQ(DFO_ROOT | DFO_READONLY | DFO_HIDDEN, entries[1].flags);
    // The source failed for this root. The read still succeeds and the entry keeps just its root
    // bit.
    EXPECT_EQ(static_cast<uint32_t>(DFO_ROOT), entries[2].flags);
    // Shows both the order of the questions and that /SDCard, which had an attribute text, is not
    // among them.
    EXPECT_EQ((std::vector<std::wstring>{L"/Internal", L"/Broken"}), attributes.asked);

    // Only roots of the device root ask: other listings and STAT answers do not.
    attributes.asked.clear();
    ASSERT_EQ(DFA_OK, read("<list><directory><name>a</name></directory></list>", L"/SDCard", false, &attributes));
    ASSERT_EQ(DFA_OK, read("<list><directory><name>/SDCard</name></directory></list>", L"/", true, &attributes));
    EXPECT_TRUE(attributes.asked.empty());
}

// In a STAT answer the name element holds a whole path. Its last part becomes the name and the
// full path is built again with the folder, so "/SDCard/DCIM/" gives DCIM and "/SDCard/DCIM"
// without the closing slash.
TEST_F(ListingTest, StatAnswerTakesTheLastPartAndMarksTopLevelItems)
{
    ASSERT_EQ(DFA_OK, read("<list><directory><name>/SDCard</name><attrib>RH</attrib></directory></list>", L"/", true));
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(L"SDCard", W(entries[0].name));
    EXPECT_EQ(L"/SDCard", W(entries[0].full_path));
    // An item directly under "/" is marked as a root in place of a directory; the directory bit is
    // absent from the expected flags.
    EXPECT_EQ(DFO_ROOT | DFO_READONLY | DFO_HIDDEN, entries[0].flags);

    ASSERT_EQ(DFA_OK, read("<list><directory><name>/SDCard/DCIM/</name></directory></list>", L"/SDCard/", true));
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(L"DCIM", W(entries[0].name));
    EXPECT_EQ(L"/SDCard/DCIM", W(entries[0].full_path));
    EXPECT_EQ(static_cast<uint32_t>(DFO_DIRECTORY), entries[0].flags);
}

// An overlong path does not spoil the listing: the item is skipped and counted, whether file or
// folder, and the rest is returned.
TEST_F(ListingTest, FullPathsOf266CharactersAreCountedNotReturned)
{
    const std::string keep(257, 'k');  // "/SDCard/" + 257 = 265
    const std::string drop(258, 'd');  // 266
    const std::string body = "<list><file><name>" + keep + "</name></file><file><name>" + drop +
                             "</name></file><directory><name>" + drop + "</name></directory></list>";
    ASSERT_EQ(DFA_OK, read(body, L"/SDCard"));
    ASSERT_EQ(1u, entries.size());
    // 265 characters is the longest path still returned, so the limit falls between the two names
    // built above.
    EXPECT_EQ(265, entries[0].full_path.GetLength());
    EXPECT_EQ(2u, dropped);
}

// The text must start directly with a list element in lower case and must be complete. Even a
// well-formed XML declaration, comment, processing instruction or DOCTYPE in front of it is
// refused.
TEST_F(ListingTest, BrokenFormsAreRefused)
{
    const char* const bodies[] = {
        "<?xml version=\"1.0\"?><list><file><name>a</name></file></list>",
        "<!-- c --><list><file><name>a</name></file></list>",
        "<?pi x?><list/>",
        "<!DOCTYPE list><list><file><name>a</name></file></list>",
        "<!DOCTYPE list [<!ELEMENT list ANY>]><list><file><name>a</name></file></list>",
        "<other><file><name>a</name></file></other>",
        "<List/>",
        "<list><file><name>a</name></file>",
        "",
        "not xml",
    };
    for (const char* body : bodies) {
        EXPECT_EQ(DFA_BAD_RESPONSE, read(body, L"/SDCard")) << body;
        // The unclosed list contains one complete file, yet nothing of it may reach the caller: a
        // refused text leaves no partial result.
        EXPECT_TRUE(entries.empty()) << body;
    }
}

// The markup characters are written as entities so that the text stays parseable and the name
// check itself is what meets them.
TEST_F(ListingTest, NamesThatCouldEscapeALocalFolderAreRefused)
{
    const char* const names[] = {".", "..", "a\\b", "c:x", "a&#1;b", "a&lt;b", "a&gt;b", "a&quot;b", "a|b",
                                 "a?b", "a*b"};
    for (const char* name : names) {
        // A good file stands before the bad one to show that a single bad name withdraws the whole
        // listing, including items already read.
        const std::string body = std::string("<list><file><name>ok</name></file><file><name>") + name +
                                 "</name></file></list>";
        EXPECT_EQ(DFA_BAD_RESPONSE, read(body, L"/SDCard")) << name;
        EXPECT_TRUE(entries.empty()) << name;
    }
    // A STAT answer whose last part is "..".
    EXPECT_EQ(DFA_BAD_RESPONSE, read("<list><file><name>/SDCard/..</name></file></list>", L"/SDCard/", true));
}

// Names on a card are exact: blanks at either end or doubled inside belong to the name,
// in listings and STAT answers alike; numbers may still stand on lines of their own.
TEST_F(ListingTest, NamesKeepEveryBlank)
{
    const struct
    {
        const char* name;
        const wchar_t* expected;
    } cases[] = {
        {" lead.txt", L" lead.txt"},
        {"trail.txt ", L"trail.txt "},
        {"two  blanks.txt", L"two  blanks.txt"},
        {"   ", L"   "},
        {"&#32;ref.txt&#32;", L" ref.txt "},
    };
    for (const auto& c : cases) {
        // No layout is put inside the name element, so each blank there belongs to the case. The
        // numbers are wrapped in line breaks, tabs and blanks and must still read as 100 and 42.
        const std::string body = std::string("<list>\n  <totalsize>\n 100 </totalsize>\n  <file>\n    <name>") +
                                 c.name + "</name>\n    <size>\n\t42\n</size>\n  </file>\n</list>\n";
        ASSERT_EQ(DFA_OK, read(body, L"/SDCard")) << c.name;
        ASSERT_EQ(1u, entries.size()) << c.name;
        EXPECT_EQ(c.expected, W(entries[0].name)) << c.name;
        EXPECT_EQ(std::wstring(L"/SDCard/") + c.expected, W(entries[0].full_path)) << c.name;
        EXPECT_EQ(42u, entries[0].size) << c.name;
        EXPECT_EQ(100u, entries[0].total_size) << c.name;

        // The same name as the last part of a path: taking the part after the final slash must not
        // trim it either.
        const std::string stat = std::string("<file><name>/SDCard/") + c.name + "</name><size> 7</size></file>";
        ASSERT_EQ(DFA_OK, read("<list>" + stat + "</list>", L"/SDCard/", true)) << c.name;
        ASSERT_EQ(1u, entries.size()) << c.name;
        EXPECT_EQ(c.expected, W(entries[0].name)) << c.name;
        EXPECT_EQ(7u, entries[0].size) << c.name;
    }
    // A name of blanks only between elements that are themselves laid out with white space.
    ASSERT_EQ(DFA_OK, read("<list> <directory> <name> a </name> </directory> </list>", L"/SDCard"));
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(L" a ", W(entries[0].name));
}

// Calls the reader directly because read() would clear the vector. The entry already there stays
// at index 0 and the new one follows. It also shows that the count of dropped items is optional:
// null is accepted.
TEST_F(ListingTest, EntriesAreAppended)
{
    entries.assign(1, device_file_object());
    dftp_listing_request request;
    const std::string body = "<list><file><name>a</name></file></list>";
    request.text = body.c_str();
    request.folder = L"/SDCard";
    ASSERT_EQ(DFA_OK, read_dftp_listing(request, &entries, nullptr));
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(L"a", W(entries[1].name));
}

} // namespace
