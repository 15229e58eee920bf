// Hostile input into the stand-in folder: broken item ids into every method, typed paths
// that try to leave the card, and a card whose listing carries names that must never
// become local file names.
#include "ShellTestSupport.h"

#include <shlwapi.h>

#include <random>
#include <shlobj.h>

#include "standins/deviceshell/ItemIds.h"

namespace shelltest {
namespace {

// Each test hands damaged data to a folder object and expects a refusal, with a few sound inputs
// to show that the refusals are not blanket. SetUp connects the device and keeps two counted
// references, the root and the card folder below it, which the tests share and TearDown releases.
// Item ids, whether broken in their bytes or in their names, go through one helper that tries them
// on every folder method taking an id. Drops, typed paths and listings have their own tests, which
// also check what ended up on the card or the PC.
class DeviceShellHostile : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        rootFolder = BindRoot();
        ASSERT_NE(nullptr, rootFolder);
        ASSERT_EQ(S_OK, Connect(rootFolder, L"0x1234"));
        cardFolder = Card(rootFolder);
        ASSERT_NE(nullptr, cardFolder);
    }
    void TearDown() override
    {
        // A failed ASSERT ends SetUp early but TearDown still runs, so either pointer may be null
        // here.
        if (cardFolder)
            cardFolder->Release();
        if (rootFolder)
            rootFolder->Release();
        ShellTest::TearDown();
    }

    // Every method that takes an item id, with this one; none may succeed.
    void ExpectRefused(PCUITEMID_CHILD id, const std::string& what)
    {
        SCOPED_TRACE(what);
        IShellFolder2* f2 = nullptr;
        ASSERT_EQ(S_OK, cardFolder->QueryInterface(IID_IShellFolder2, reinterpret_cast<void**>(&f2)));
        void* out = nullptr;
        EXPECT_EQ(E_INVALIDARG, cardFolder->BindToObject(id, nullptr, IID_IShellFolder, &out));
        // The sound partner is compared in both positions, since a broken id may arrive as either
        // argument.
        PITEMID_CHILD good = Item(cardFolder, L"notes.txt");
        EXPECT_EQ(E_INVALIDARG, cardFolder->CompareIDs(0, id, good));
        EXPECT_EQ(E_INVALIDARG, cardFolder->CompareIDs(0, good, id));
        CoTaskMemFree(good);
        SFGAOF a = ~0u;
        EXPECT_EQ(E_INVALIDARG, cardFolder->GetAttributesOf(1, &id, &a));
        // Clearing out each round keeps an earlier result from hiding one; a refused request must
        // hand back no object.
        for (const IID* iid : {&IID_IContextMenu, &IID_IDataObject, &IID_IDropTarget, &IID_IExtractIconW, &IID_IExtractImage}) {
            out = nullptr;
            EXPECT_EQ(E_INVALIDARG, cardFolder->GetUIObjectOf(nullptr, 1, &id, *iid, nullptr, &out));
            EXPECT_EQ(nullptr, out);
        }
        STRRET text;
        EXPECT_EQ(E_INVALIDARG, cardFolder->GetDisplayNameOf(id, SHGDN_NORMAL, &text));
        PITEMID_CHILD renamed = nullptr;
        EXPECT_EQ(E_INVALIDARG, cardFolder->SetNameOf(nullptr, id, L"x.txt", SHGDN_NORMAL, &renamed));
        SHELLDETAILS details;
        EXPECT_EQ(E_INVALIDARG, f2->GetDetailsOf(id, 0, &details));
        f2->Release();
    }

    IShellFolder* rootFolder = nullptr;
    IShellFolder* cardFolder = nullptr;
};

TEST_F(DeviceShellHostile, BrokenItemIdsAreRefusedEverywhere)
{
    PITEMID_CHILD good = Item(cardFolder, L"notes.txt");
    ASSERT_NE(nullptr, good);
    // The size field counts its own two bytes but not the zero that ends the list; that comes from
    // the cleared buffer.
    const size_t size = good->mkid.cb;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(good);
    // Room behind every id, so that a wild size field reads only this buffer.
    std::vector<BYTE> buffer(0x20000, 0);
    // A 16-bit size field claims at most 65535 bytes and the buffer has 131072, so even the id
    // that follows starts inside it.
    auto at = [&] { return reinterpret_cast<PCUITEMID_CHILD>(buffer.data()); };

    for (size_t cut = 2; cut < size; cut += 3) {
        std::fill(buffer.begin(), buffer.end(), 0);
        memcpy(buffer.data(), bytes, cut);
        // The size field is rewritten to the cut length, so the id agrees with itself and only its
        // contents are too short. One byte is enough only while the cut stays below 256.
        buffer[0] = static_cast<BYTE>(cut);
        buffer[1] = 0;
        ExpectRefused(at(), "cut to " + std::to_string(cut));
    }
    struct Damage { size_t offset; BYTE value; const char* what; };
    // Each entry changes one byte of an otherwise good id, so that a single check has to catch it.
    // Offsets count from the size field and must move with the item's layout.
    for (const Damage& d : {Damage{2, 0x00, "magic"}, Damage{6, 0x07, "version"}, Damage{26, 0x7F, "name length"},
                            Damage{size - 2, 'x', "terminator"}, Damage{28, 0, "zero in the name"}}) {
        std::fill(buffer.begin(), buffer.end(), 0);
        memcpy(buffer.data(), bytes, size);
        buffer[d.offset] = d.value;
        ExpectRefused(at(), d.what);
    }
    // The fixed seed gives the same bytes in each run, so the round number in a failure is enough
    // to repeat it.
    std::mt19937 random(19);
    for (int round = 0; round < 200; ++round) {
        std::fill(buffer.begin(), buffer.end(), 0);
        const size_t length = 2 + random() % 600;
        for (size_t i = 0; i < length; ++i)
            buffer[i] = static_cast<BYTE>(random());
        // Pure noise rarely gets beyond the leading fields; the odd rounds restore those so that
        // the later ones are tested too.
        if (round % 2)
            memcpy(buffer.data() + 2, bytes + 2, 6);  // our magic and version, the rest random
        ExpectRefused(at(), "random " + std::to_string(round));
    }
    // A good item behind which a broken one hides, in a multi-level list.
    std::fill(buffer.begin(), buffer.end(), 0);
    memcpy(buffer.data(), bytes, size);
    memcpy(buffer.data() + size, bytes, size);
    // Exclusive-or changes the byte whatever it held. The first item stays whole, so the damage
    // shows only to code that checks the second one.
    buffer[size + 3] ^= 0x55;
    void* out = nullptr;
    EXPECT_EQ(E_INVALIDARG, rootFolder->BindToObject(reinterpret_cast<PCUIDLIST_RELATIVE>(buffer.data()), nullptr,
                                                     IID_IShellFolder, &out));
    CoTaskMemFree(good);
}

// Well-formed ids whose names this folder never hands out: each would address another
// place on the device ("..": the folder above, where "delete" would take the whole tree).
TEST_F(DeviceShellHostile, ItemIdsWithNamesThatLeaveTheFolderAreRefused)
{
    // The last literal is split because a hex escape takes every hex digit after it: unsplit, 01b
    // would be the one character 0x1B.
    for (const char16_t* name : {u"..", u".", u"../notes.txt", u"..\\notes.txt", u"DCIM/one.txt", u"x:y", u"a\x01" u"b"}) {
        for (uint16_t flags : {uint16_t(0), deviceshell::ITEM_FOLDER}) {
            deviceshell::DeviceItem item;
            item.name = name;
            item.flags = flags;
            // The regular encoder builds the id, so its structure is right and only the name can
            // be the ground for refusal.
            std::vector<uint8_t> bytes = deviceshell::EncodeItem(item);
            ASSERT_FALSE(bytes.empty());
            // Two zero bytes are the empty id that ends a list.
            bytes.push_back(0);
            bytes.push_back(0);
            ExpectRefused(reinterpret_cast<PCUITEMID_CHILD>(bytes.data()),
                          std::string(item.name.begin(), item.name.end()) + (flags ? " (folder)" : ""));
        }
    }
}

// A CF_HDROP block is outside input: its offset and its list must lie inside the block.
TEST_F(DeviceShellHostile, BrokenFileDropsAreRefusedWithoutReadingBeyondThem)
{
    // The file exists, so a refusal below cannot come from a missing source.
    WriteFileBytes(local + L"\\in.txt", "in");
    const std::wstring good = local + L"\\in.txt" + std::wstring(2, L'\0');
    const std::wstring unterminated = local + L"\\in.txt";
    struct Case { const char* what; std::vector<BYTE> bytes; };
    // Offsets count bytes from the start of the block, and the header is 20 bytes long. With a
    // list of 30 wide characters, zeros included, the block ends at 80 and the second case points
    // to 82.
    const Case cases[] = {
        {"offset far beyond the block", DropBytes(0x7FFFFFF0u, good)},
        {"offset just beyond the block", DropBytes(static_cast<DWORD>(sizeof(DROPFILES) + good.size() * 2 + 2), good)},
        {"offset inside the header", DropBytes(4, good)},
        {"list without its end", DropBytes(sizeof(DROPFILES), unterminated)},
        {"shorter than the header", std::vector<BYTE>(8, 0)},
    };
    IDeviceFolder* deviceFolder = nullptr;
    ASSERT_EQ(S_OK, cardFolder->QueryInterface(IID_IDeviceFolder, reinterpret_cast<void**>(&deviceFolder)));
    IDropTarget* target = nullptr;
    ASSERT_EQ(S_OK, cardFolder->CreateViewObject(nullptr, IID_IDropTarget, reinterpret_cast<void**>(&target)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawDropData data(c.bytes);
        EXPECT_TRUE(FAILED(deviceFolder->CopyIn(&data, 0, nullptr)));
        // Starting from a copy effect shows that the failing Drop itself resets it to none.
        DWORD effect = DROPEFFECT_COPY;
        EXPECT_TRUE(FAILED(target->Drop(&data, 0, POINTL{0, 0}, &effect)));
        EXPECT_EQ(static_cast<DWORD>(DROPEFFECT_NONE), effect);
        EXPECT_FALSE(PathExists(card + L"\\in.txt"));
    }
    // The same file in a sound block is copied.
    RawDropData sound(DropBytes(sizeof(DROPFILES), good));
    // Without this success the failures above could as well come from the way the test builds its
    // blocks.
    EXPECT_EQ(S_OK, deviceFolder->CopyIn(&sound, 0, nullptr));
    EXPECT_EQ("in", ReadFileBytes(card + L"\\in.txt"));
    target->Release();
    deviceFolder->Release();
}

TEST_F(DeviceShellHostile, TypedPathsCannotLeaveTheCard)
{
    struct Case { const wchar_t* text; bool found; };
    const std::wstring longName(5000, L'a');
    // The two paths that are found show that a doubled slash and a leading card name are accepted.
    // Case keeps a bare pointer, so longName has to outlive the loop.
    for (const Case& c : {Case{L"..", false}, Case{L"../notes.txt", false}, Case{L"DCIM\\..\\notes.txt", false},
                          Case{L"./notes.txt", false}, Case{L"CON", false}, Case{L"a\x01" L"b", false},
                          Case{L"x:y", false}, Case{L"", false}, Case{L"\\\\server\\share", false},
                          Case{longName.c_str(), false}, Case{L"DCIM//one.txt", true}, Case{L"/SDCard/notes.txt", true}}) {
        // ParseDisplayName takes a writable string, hence the copy; for empty text the first
        // element is the terminator.
        std::wstring text = c.text;
        PIDLIST_RELATIVE item = nullptr;
        const HRESULT hr = cardFolder->ParseDisplayName(nullptr, nullptr, &text[0], nullptr, &item, nullptr);
        // Only the first 40 characters are printed, which keeps the 5000-character name out of the
        // log.
        EXPECT_EQ(c.found, hr == S_OK) << std::string(text.begin(), text.begin() + std::min<size_t>(text.size(), 40));
        if (!c.found) {
            EXPECT_EQ(nullptr, item);
        }
        CoTaskMemFree(item);
    }
}

TEST_F(DeviceShellHostile, HostileCardNamesNeverWriteOutsideTheTarget)
{
    CreateDirectoryW((card + L"\\evil").c_str(), nullptr);
    WriteFileBytes(card + L"\\evil\\good.txt", "good");
    // The length is computed from the listing, so the response is well framed and only the names
    // in it are hostile.
    auto answer = [](const std::string& entries) {
        const std::string listing = "<list><totalsize>1000000</totalsize><usedsize>10</usedsize>" + entries + "</list>";
        return "DFTP/1.0 200\r\nContent-type: text/xml\r\nContent-length: " + std::to_string(listing.size()) +
               "\r\n\r\n" + listing;
    };
    // The stated size of 4 matches the real content of good.txt, "good".
    auto file = [](const std::string& name) { return "<file><name>" + name + "</name><size>4</size><attrib>N</attrib></file>"; };
    const std::wstring target = local + L"\\target";
    CreateDirectoryW(target.c_str(), nullptr);
    char path[MAX_PATH];
    // The menu command takes its parameters as ANSI text, so the target path is converted first.
    WideCharToMultiByte(CP_ACP, 0, target.c_str(), -1, path, MAX_PATH, nullptr, nullptr);

    // The listing of "evil" during each copy is a hostile one.
    auto copyEvil = [&](const std::string& response) {
        PITEMID_CHILD evil = Item(cardFolder, L"evil");
        ASSERT_NE(nullptr, evil);
        IContextMenu* menu = nullptr;
        ASSERT_EQ(S_OK, cardFolder->GetUIObjectOf(nullptr, 1, const_cast<PCUITEMID_CHILD*>(&evil), IID_IContextMenu,
                                                  nullptr, reinterpret_cast<void**>(&menu)));
        CoTaskMemFree(evil);
        // Set only once the item and menu exist, so that requests made for those do not meet the
        // hostile answer.
        ASSERT_TRUE(sim->SetRawResponse(device, response.data(), static_cast<ULONG>(response.size()), 0));
        CMINVOKECOMMANDINFO info = {};
        info.cbSize = sizeof(info);
        info.fMask = CMIC_MASK_FLAG_NO_UI;
        info.lpVerb = "copy_to_local";
        info.lpParameters = path;
        // Skipping some names must also be reported as something other than plain success.
        EXPECT_NE(S_OK, menu->InvokeCommand(&info));
        menu->Release();
    };

    // Names a card may hold but the PC may not: skipped, the rest copied.
    copyEvil(answer(file("CON") + file("aux.txt") + file(std::string(300, 'n')) + file("trail.") + file("good.txt")));
    EXPECT_EQ(L"target;", NameList(local)) << "nothing beside the target";
    EXPECT_EQ(L"good.txt;", NameList(target + L"\\evil"));
    EXPECT_EQ("good", ReadFileBytes(target + L"\\evil\\good.txt"));

    // Names that would climb out or name a sub-folder: nothing of the listing is used.
    RemoveTree(target + L"\\evil");
    // Unlike the first listing, where good.txt arrived although its neighbours were skipped, here
    // one climbing name costs good.txt as well.
    copyEvil(answer(file("..\\x") + file("a/b") + file("..") + file("good.txt")));
    EXPECT_EQ(L"target;", NameList(local));
    EXPECT_EQ(L"", NameList(target + L"\\evil"));
}

} // namespace
} // namespace shelltest
