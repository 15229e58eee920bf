// A tree of files to the card and back through the registered device manager, the way
// the programs reach it.
#include "ClientFixture.h"

#include <map>

namespace clienttest {
namespace {

// Registers the simulated device manager, so that a client made by create_device_file_access finds
// the device without the fixture's factory. Upload and Download walk the folders recursively, one
// by the local directory, the other by the device's listings, and Collect turns a finished tree
// into a map that can be compared. The test runs them in that order, over one connection.
class RegisteredTest : public ClientTest
{
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        ASSERT_EQ(S_OK, RegisterSimulatedDeviceManager());
    }
};

// Every file below folder (relative path: bytes).
void Collect(const std::wstring& folder, const std::wstring& relative, std::map<std::wstring, std::string>* files)
{
    testsupport::ForEachEntry(folder, [&](const WIN32_FIND_DATAW& data) {
        const std::wstring name = data.cFileName;
        const std::wstring path = folder + L"\\" + name;
        const std::wstring rel = relative.empty() ? name : relative + L"\\" + name;
        // The trailing backslash, which no file name can contain, keeps an empty folder apart from
        // an empty file; both have "" as their value.
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            (*files)[rel + L"\\"] = "";
            Collect(path, rel, files);
        } else {
            (*files)[rel] = ReadFileBytes(path);
        }
    });
}

// Returns void because ASSERT_ macros need it. They leave only the current call: after a failure
// in a subfolder the callers carry on, though the test is marked as failed.
void Upload(device_file_access* client, const std::wstring& folder, const std::wstring& device)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const std::wstring target = W(join_device_path(device.c_str(), name.c_str()));
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // The folder is made before the recursion, so its contents have somewhere to go and an
            // empty one reaches the card too.
            ASSERT_EQ(DFA_OK, client->create_directory(P(target)));
            Upload(client, folder + L"\\" + name, target);
        } else {
            ASSERT_EQ(DFA_OK, client->put_file(P(folder + L"\\" + name), P(target), nullptr));
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

void Download(device_file_access* client, const std::wstring& device, const std::wstring& folder)
{
    std::vector<device_file_object> entries;
    ASSERT_EQ(DFA_OK, client->list_directory(P(device), &entries));
    // Checked before the recursion, since each listing sets the count anew. An entry dropped for
    // its long path would otherwise show only as a difference at the end.
    ASSERT_EQ(0u, get_dropped_entry_count(client));
    for (const device_file_object& entry : entries) {
        const std::wstring path = folder + L"\\" + W(entry.name);
        if (entry.flags & DFO_DIRECTORY) {
            CreateDirectoryW(path.c_str(), nullptr);
            Download(client, W(entry.full_path), path);
        } else {
            ASSERT_EQ(DFA_OK, client->get_file(entry.full_path, P(path), nullptr));
        }
    }
}

TEST_F(RegisteredTest, TreeRoundTripThroughTheDefaultFactory)
{
    const std::wstring source = local + L"\\source";
    const std::wstring back = local + L"\\back";
    CreateDirectoryW(source.c_str(), nullptr);
    CreateDirectoryW(back.c_str(), nullptr);
    CreateDirectoryW((source + L"\\DCIM").c_str(), nullptr);
    CreateDirectoryW((source + L"\\DCIM\\100 CAMERA").c_str(), nullptr);
    CreateDirectoryW((source + L"\\Empty").c_str(), nullptr);
    // The largest is written back to the disk while it comes, and outruns the device's
    // endpoint on the way up.
    const size_t sizes[] = {0, 1, 0x3FFF, 0x4000, 0x4001, 200000, 1 << 20, (9 << 20) + 123};
    for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); ++i) {
        WriteFileBytes(source + L"\\f" + std::to_wstring(i) + L".bin", Pattern(sizes[i], unsigned(i)));
        WriteFileBytes(source + L"\\DCIM\\100 CAMERA\\p" + std::to_wstring(i) + L".jpg",
                       Pattern(sizes[i] / 3, unsigned(i + 50)));
    }
    // A letter beyond ASCII, blanks, '#' and a bare '%' have to survive the way through device
    // paths in both directions.
    WriteFileBytes(source + L"\\DCIM\\n\u00E4me #1%.txt", "odd name");

    device_file_access* registered = create_device_file_access(&notify);
    ASSERT_NE(nullptr, registered);
    ASSERT_EQ(DFA_OK, registered->connect(L"0x1234", 0));
    // Proves that the connection came through the registered manager and not through the fixture's
    // own factory.
    EXPECT_EQ(0, factory.calls.load());
    Upload(registered, source, L"/SDCard");
    Download(registered, L"/SDCard", back);
    registered->disconnect();
    registered->Release();

    std::map<std::wstring, std::string> sent, received, onCard;
    Collect(source, L"", &sent);
    Collect(back, L"", &received);
    Collect(card, L"", &onCard);
    // Three folders, two files for each of the eight sizes, and the odd name: 3 + 16 + 1 = 20. It
    // guards against trees that are equal only because little was collected.
    EXPECT_EQ(20u, sent.size());
    EXPECT_TRUE(sent == received);
    // The card is compared as well, because a change made on the way up and undone on the way back
    // would leave the first comparison true.
    EXPECT_TRUE(sent == onCard);
}

} // namespace
} // namespace clienttest
