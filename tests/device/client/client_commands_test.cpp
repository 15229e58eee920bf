// The file commands against the simulated device's card.
#include "ClientFixture.h"

#include "device/FileFlusher.h"

#include <thread>

namespace clienttest {
namespace {


// Keeps the latest report and remembers whether the count ever fell. Equal reports in a row are
// allowed. Nothing is reset between transfers, so a second transfer on the same object would start
// below last and set backwards.
class Progress : public device_file_progress
{
public:
    void on_progress(uint32_t done, uint32_t total) override
    {
        if (done < last)
            backwards = true;
        last = done;
        this->total = total;
        ++calls;
    }
    uint32_t last = 0;
    uint32_t total = 0;
    int calls = 0;
    bool backwards = false;
};

// Files are put straight into the card folder before connecting, so what the client reports can be
// checked against known names and sizes.
TEST_F(ClientTest, ListAndStat)
{
    CreateDirectoryW((card + L"\\DCIM").c_str(), nullptr);
    WriteFileBytes(card + L"\\a.txt", "hello");
    WriteFileBytes(card + L"\\DCIM\\p.jpg", Pattern(3000, 1));
    Connect();

    std::vector<device_file_object> roots;
    ASSERT_EQ(DFA_OK, client->list_directory(L"/", &roots));
    ASSERT_EQ(1u, roots.size());
    EXPECT_EQ(L"/SDCard", W(roots[0].full_path));
    // The mask holds all three kinds, so equality shows that the root is marked as a root alone,
    // neither directory nor file.
    EXPECT_EQ(DFO_ROOT, roots[0].flags & (DFO_ROOT | DFO_DIRECTORY | DFO_FILE));
    EXPECT_EQ(1u << 30, roots[0].total_size);
    // The two files on the card take 5 + 3000 = 3005 bytes of its 1 GiB.
    EXPECT_EQ((1u << 30) - 3005, roots[0].free_size);

    // The root came without attributes: one STAT fills them, and only once per client.
    const ULONG before = Counters().requests;
    ASSERT_EQ(DFA_OK, client->list_directory(L"/", &roots));
    EXPECT_EQ(before + 1, Counters().requests);

    std::vector<device_file_object> entries;
    ASSERT_EQ(DFA_OK, client->list_directory(L"/SDCard", &entries));
    ASSERT_EQ(2u, entries.size());
    // The indexes below rely on DCIM being listed ahead of a.txt.
    EXPECT_EQ(L"DCIM", W(entries[0].name));
    EXPECT_EQ(L"/SDCard", W(entries[0].parent));
    EXPECT_EQ(L"/SDCard/DCIM", W(entries[0].full_path));
    EXPECT_TRUE(entries[0].flags & DFO_DIRECTORY);
    EXPECT_EQ(L"/SDCard/a.txt", W(entries[1].full_path));
    EXPECT_EQ(5u, entries[1].size);
    // A file's entry carries the size of the whole card in total_size, next to its own 5 bytes in
    // size.
    EXPECT_EQ(1u << 30, entries[1].total_size);

    device_file_object stat;
    ASSERT_EQ(DFA_OK, client->get_file_stat(L"/SDCard/DCIM/", stat));
    // A stat keeps the slash at the end of the parent, while the listing above gives the same
    // parent as /SDCard. Code that compares parents from both sources has to allow for this.
    EXPECT_EQ(L"/SDCard/", W(stat.parent));
    EXPECT_EQ(L"DCIM", W(stat.name));
    EXPECT_TRUE(stat.flags & DFO_DIRECTORY);
    ASSERT_EQ(DFA_OK, client->get_file_stat(L"/SDCard", stat));
    EXPECT_EQ(L"/", W(stat.parent));
    EXPECT_EQ(L"/SDCard", W(stat.full_path));
    EXPECT_EQ(static_cast<uint32_t>(DFO_ROOT), stat.flags & (DFO_ROOT | DFO_DIRECTORY));
    ASSERT_EQ(DFA_OK, client->get_file_stat(L"/SDCard/DCIM/p.jpg", stat));
    EXPECT_EQ(3000u, stat.size);
    EXPECT_EQ(L"/SDCard/DCIM/p.jpg", W(stat.full_path));
}

// A refusal by the device is an answer, not a broken connection: the client stays connected, and
// the status and details can be read afterwards by the thread that made the call.
TEST_F(ClientTest, RefusalsKeepTheConnectionAndAreKeptPerThread)
{
    Connect();
    EXPECT_EQ(DFA_REQUEST_FAILED, client->delete_file(L"/SDCard/missing"));
    EXPECT_EQ(404u, client->get_last_error().status);
    EXPECT_EQ(4u, client->get_last_error().details);
    EXPECT_TRUE(client->is_connected());
    // Starts at ones, so the zeros expected below must come from the client: a thread without a
    // failure of its own sees none of this thread's 404.
    device_file_access_last_error other = {1, 1};
    std::thread([&] { other = client->get_last_error(); }).join();
    EXPECT_EQ(0u, other.status);
    EXPECT_EQ(0u, other.details);

    // Same status as the missing file but other details, 3 instead of 4, so the pair read back
    // must belong to this second refusal.
    sim->SetStatusFault(device, "DELETE", 404, 3);
    EXPECT_EQ(DFA_REQUEST_FAILED, client->delete_file(L"/SDCard/x"));
    EXPECT_EQ(404u, client->get_last_error().status);
    EXPECT_EQ(3u, client->get_last_error().details);
    sim->SetStatusFault(device, "DELETE", 0, 0);
    std::vector<device_file_object> entries;
    EXPECT_EQ(DFA_OK, client->list_directory(L"/SDCard", &entries));
}

// The client remembers the last errors of 20 threads. The 21st failure pushes out the oldest
// record, so thread 0 reads zeros while threads 1 to 20 still find their own.
TEST_F(ClientTest, TheOldestOfTwentyOneThreadsIsForgotten)
{
    Connect();
    sim->SetStatusFault(device, "DELETE", 403, 11);
    // All threads stay alive so that their ids stay distinct; each records in turn.
    HANDLE check = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Sized up front: each thread writes its own element, so the vector needs no lock and must not
    // grow while they run.
    std::vector<device_file_access_last_error> seen(21);
    std::vector<std::thread> threads;
    for (int i = 0; i < 21; ++i) {
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // i and done are captured by value because both change with each turn of the loop, while
        // the thread lives on until check is set.
        threads.emplace_back([&, i, done] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            // EXPECT rather than ASSERT: leaving the lambda early would skip SetEvent, and the
            // main thread would wait on done forever.
            EXPECT_EQ(DFA_REQUEST_FAILED, client->delete_file(L"/SDCard/x"));
            SetEvent(done);
            WaitForSingleObject(check, INFINITE);
            seen[i] = client->get_last_error();
            CoUninitialize();
        });
        // Waiting here makes the failures happen strictly one after the other, so the order of the
        // records is the order of i.
        WaitForSingleObject(done, INFINITE);
        CloseHandle(done);
        if (i == 0)
            Sleep(1100);  // the first is older by whole seconds
    }
    // A manual-reset event stays set, so this one call releases all 21 threads.
    SetEvent(check);
    for (std::thread& t : threads)
        t.join();
    CloseHandle(check);
    EXPECT_EQ(0u, seen[0].status);
    for (int i = 1; i < 21; ++i) {
        EXPECT_EQ(403u, seen[i].status) << i;
        EXPECT_EQ(11u, seen[i].details) << i;
    }
}

// Each bad path is refused by the client itself. The request counter of the device, read before
// and after, shows that nothing was sent, which a refusal by the device would not.
TEST_F(ClientTest, InvalidPathsAreRefusedBeforeSending)
{
    Connect();
    const ULONG before = Counters().requests;
    device_file_access::device_rfstream* stream = nullptr;
    // The second path is the bad one here and the first in the next call: both ends of a move or
    // copy are checked.
    EXPECT_EQ(DFA_INVALID_ARGUMENT, client->move_file(L"/SDCard/a", L"/SDCard/b:c"));
    EXPECT_EQ(DFA_INVALID_ARGUMENT, client->copy_file(L"/SDCard/a?", L"/SDCard/b"));
    EXPECT_EQ(DFA_INVALID_ARGUMENT, client->create_directory(L"   "));
    EXPECT_EQ(DFA_INVALID_ARGUMENT, client->delete_file(L"/SDCard/a|b"));
    EXPECT_EQ(DFA_INVALID_ARGUMENT, client->get_file(L"/SDCard/<a>", &stream));
    EXPECT_EQ(nullptr, stream);
    EXPECT_EQ(DFA_INVALID_ARGUMENT, client->get_file(L"/SDCard/a", L"   ", nullptr));
    EXPECT_EQ(DFA_INVALID_ARGUMENT, client->put_file(L"", L"/SDCard/a", nullptr));
    // Characters the ANSI code page has no byte for would be sent as another name.
    EXPECT_EQ(DFA_INVALID_ARGUMENT, client->delete_file(L"/SDCard/a\uFF0F..\uFF0Fb"));
    std::vector<device_file_object> entries;
    EXPECT_EQ(DFA_INVALID_ARGUMENT, client->list_directory(L"/SDCard/\u2215", &entries));
    EXPECT_EQ(DFA_INVALID_ARGUMENT, client->move_file(L"/SDCard/\u4E2D", L"/SDCard/b"));
    EXPECT_EQ(before, Counters().requests);
    EXPECT_TRUE(client->is_connected());
}

// Each command's effect is checked in the card folder on disk, not by asking the client again, so
// a wrong command and a wrong listing cannot hide each other.
TEST_F(ClientTest, RoundTripOfFilesAndFolders)
{
    Connect();
    ASSERT_EQ(DFA_OK, client->create_directory(L"/SDCard/New"));
    EXPECT_TRUE(PathExists(card + L"\\New"));
    // The slash at the end is accepted, and the space in the name has to survive in each later
    // command that uses this path.
    ASSERT_EQ(DFA_OK, client->create_directory(L"/SDCard/New/My Pictures/"));

    const std::string bytes = Pattern(100000, 7);
    WriteFileBytes(local + L"\\up.bin", bytes);
    Progress up;
    ASSERT_EQ(DFA_OK, client->put_file(P(local + L"\\up.bin"), L"/SDCard/New/My Pictures/up.bin", &up));
    EXPECT_EQ(bytes, ReadFileBytes(card + L"\\New\\My Pictures\\up.bin"));
    EXPECT_FALSE(up.backwards);

    Progress down;
    ASSERT_EQ(DFA_OK, client->get_file(L"/SDCard/New/My Pictures/up.bin", P(local + L"\\down.bin"), &down));
    EXPECT_EQ(bytes, ReadFileBytes(local + L"\\down.bin"));
    EXPECT_EQ(100000u, down.last);
    EXPECT_EQ(100000u, down.total);
    EXPECT_FALSE(down.backwards);

    ASSERT_EQ(DFA_OK, client->copy_file(L"/SDCard/New/My Pictures/up.bin", L"/SDCard/copy.bin"));
    ASSERT_EQ(DFA_OK, client->move_file(L"/SDCard/copy.bin", L"/SDCard/moved.bin"));
    EXPECT_EQ(bytes, ReadFileBytes(card + L"\\moved.bin"));
    EXPECT_FALSE(PathExists(card + L"\\copy.bin"));
    ASSERT_EQ(DFA_OK, client->delete_file(L"/SDCard/moved.bin"));
    EXPECT_FALSE(PathExists(card + L"\\moved.bin"));

    // An empty file both ways.
    WriteFileBytes(local + L"\\empty", "");
    ASSERT_EQ(DFA_OK, client->put_file(P(local + L"\\empty"), L"/SDCard/empty", nullptr));
    ASSERT_EQ(DFA_OK, client->get_file(L"/SDCard/empty", P(local + L"\\empty2"), nullptr));
    EXPECT_EQ("", ReadFileBytes(local + L"\\empty2"));
}

// A stream hands the body over piece by piece. The caller owns it and deletes it, and deleting is
// also what frees the connection for the next command.
TEST_F(ClientTest, ReadStreams)
{
    const std::string bytes = Pattern(70000, 3);
    WriteFileBytes(card + L"\\s.bin", bytes);
    Connect();

    device_file_access::device_rfstream* stream = nullptr;
    ASSERT_EQ(DFA_OK, client->get_file(L"/SDCard/s.bin", &stream));
    ASSERT_NE(nullptr, stream);
    EXPECT_EQ(70000u, stream->length());
    std::string got;
    char buffer[5000];
    uint32_t n = 0;
    // The end is a successful read of 0 bytes, not an error, so the loop stops on n. A read may
    // return less than 5000 bytes without ending it.
    do {
        ASSERT_EQ(DFA_OK, stream->read(buffer, sizeof(buffer), &n));
        got.append(buffer, n);
    } while (n > 0);
    EXPECT_EQ(bytes, got);
    EXPECT_EQ(70000u, stream->position());
    // Reading again past the end stays harmless: success and 0 bytes once more.
    EXPECT_EQ(DFA_OK, stream->read(buffer, sizeof(buffer), &n));
    EXPECT_EQ(0u, n);
    delete stream;

    // Half read, then dropped: the rest is drained and the next command runs.
    ASSERT_EQ(DFA_OK, client->get_file(L"/SDCard/s.bin", &stream));
    // 67000 of the 70000 bytes are still unread when the stream is deleted. Left in the
    // connection, they would be taken for the answer to the listing that follows.
    ASSERT_EQ(DFA_OK, stream->read(buffer, 3000, &n));
    EXPECT_EQ(3000u, n);
    delete stream;
    std::vector<device_file_object> entries;
    EXPECT_EQ(DFA_OK, client->list_directory(L"/SDCard", &entries));
    EXPECT_EQ(1u, entries.size());

    // A refused GET gives no stream.
    EXPECT_EQ(DFA_REQUEST_FAILED, client->get_file(L"/SDCard/none", &stream));
    // The variable still held the address of the deleted stream before this call, so null here was
    // put there by get_file.
    EXPECT_EQ(nullptr, stream);
    EXPECT_TRUE(client->is_connected());
}

// A failure on the PC must not cost the connection. The client reports DFA_LOCAL_FILE, keeps the
// system's error code for the calling thread, and stays ready for the next command.
TEST_F(ClientTest, DownloadIntoAFileThatCannotBeWritten)
{
    // Several packets, so that a write that fails leaves most of the body unread.
    const std::string bytes = Pattern(300000, 5);
    WriteFileBytes(card + L"\\s.bin", bytes);
    Connect();
    struct Case
    {
        const char* what;
        std::wstring path;
        DWORD error;  // what the PC said, as the client keeps it
    } cases[] = {
        {"a folder that is not there", local + L"\\missing\\x.bin", ERROR_PATH_NOT_FOUND},
        // Wine's Z: is the Unix root, whose /dev/full refuses every write as a full disk does.
        {"a full disk", L"Z:\\dev\\full", ERROR_DISK_FULL},
    };
    for (const Case& c : cases) {
        Progress progress;
        EXPECT_EQ(DFA_LOCAL_FILE, client->get_file(L"/SDCard/s.bin", P(c.path), &progress)) << c.what;
        EXPECT_EQ(c.error, get_local_file_error(client)) << c.what;
        // The rest of the body was read: the device stays, and the next command is in step.
        EXPECT_TRUE(client->is_connected()) << c.what;
        EXPECT_EQ(0, notify.closes.load()) << c.what;
        // A file refused at its first write: the bar still moves while the body is drained.
        if (c.error == ERROR_DISK_FULL) {
            // Progress counts the bytes received, not those stored: it reaches 300000 although no
            // write succeeded.
            EXPECT_EQ(300000u, progress.last) << c.what;
            EXPECT_GT(progress.calls, 2) << c.what;
        }
        // One good download checks two things: the whole body arrives, so no bytes of the failed
        // one were left over, and the kept error goes back to 0.
        ASSERT_EQ(DFA_OK, client->get_file(L"/SDCard/s.bin", P(local + L"\\good.bin"), nullptr)) << c.what;
        // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of 300000 bytes.
        EXPECT_TRUE(bytes == ReadFileBytes(local + L"\\good.bin")) << c.what;
        EXPECT_EQ(0u, get_local_file_error(client)) << c.what << ": a success leaves no error";
    }
    // Kept per thread.
    EXPECT_EQ(DFA_LOCAL_FILE, client->get_file(L"/SDCard/s.bin", L"Z:\\dev\\full", nullptr));
    DWORD other = 1;
    std::thread([&] { other = get_local_file_error(client); }).join();
    EXPECT_EQ(0u, other);
    EXPECT_EQ(static_cast<DWORD>(ERROR_DISK_FULL), get_local_file_error(client));
    // A refused download leaves the new local file empty.
    EXPECT_EQ(DFA_REQUEST_FAILED, client->get_file(L"/SDCard/none", P(local + L"\\n.bin"), nullptr));
    EXPECT_EQ("", ReadFileBytes(local + L"\\n.bin"));
}

// The expected error is not written down but asked of the platform with a direct flush on the same
// handle, and the flusher must then report that same code.
TEST(FileFlusher, AFailedFlushKeepsWhatThePlatformSaid)
{
    // A handle that may not write cannot be flushed: the download's reason is that error.
    wchar_t folder[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, folder);
    const std::wstring path = std::wstring(folder) + L"vmo-flusher-test.bin";
    WriteFileBytes(path, "bytes");
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    const BOOL direct = FlushFileBuffers(file);
    // Read straight after the flush, before another call can change the thread's last error.
    const DWORD said = GetLastError();
    ASSERT_FALSE(direct) << "the platform flushes a read-only handle";
    {
        file_flusher flusher(file);
        flusher.request();
        // A request not yet served when the flusher finishes is left to the caller's own
        // flush: give the thread time to make it.
        Sleep(500);
        DWORD error = 0;
        EXPECT_FALSE(flusher.finish(&error));
        EXPECT_EQ(said, error);
    }
    {
        // A second flusher on the same handle, never asked to flush: the bad handle alone is no
        // failure, and finish overwrites the 1 with 0.
        file_flusher flusher(file);
        DWORD error = 1;
        EXPECT_TRUE(flusher.finish(&error)) << "nothing asked, nothing failed";
        EXPECT_EQ(0u, error);
    }
    CloseHandle(file);
    DeleteFileW(path.c_str());
}

// put_file checks the local file, the target path, the free space and the size limit before it
// sends the file. Each step below leaves one reason for the refusal.
TEST_F(ClientTest, UploadRefusalsComeBeforeSending)
{
    Connect();
    WriteFileBytes(local + L"\\f", Pattern(5000, 1));
    EXPECT_EQ(DFA_LOCAL_FILE, client->put_file(P(local + L"\\none"), L"/SDCard/f", nullptr));
    EXPECT_EQ(DFA_INVALID_ARGUMENT, client->put_file(P(local + L"\\f"), L"/Other/f", nullptr));
    EXPECT_EQ(DFA_INVALID_ARGUMENT, client->put_file(P(local + L"\\f"), L"/", nullptr));

    // One byte less than the 5000 of the file, the closest case that must be refused.
    Update([](SimDeviceSettings& s) { s.freeSize = 4999; });
    EXPECT_EQ(DFA_NO_SPACE, client->put_file(P(local + L"\\f"), L"/SDCard/f", nullptr));
    // Space is made ample again, so only the limit, again one byte short, can refuse the file.
    Update([](SimDeviceSettings& s) {
        s.freeSize = 100000;
        s.maxFileSize = 4999;
    });
    EXPECT_EQ(DFA_FILE_TOO_LARGE, client->put_file(P(local + L"\\f"), L"/SDCard/f", nullptr));
    EXPECT_FALSE(PathExists(card + L"\\f"));
    EXPECT_TRUE(client->is_connected());

    // A local file of 4 GiB or more cannot be announced in 32 bits.
    const std::wstring huge = local + L"\\huge";
    HANDLE file = CreateFileW(huge.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    LARGE_INTEGER size;
    // One more than 32 bits can hold: cut down to 32 bits this size would be 0, and the file would
    // be announced as empty.
    size.QuadPart = 0x100000000ll;
    // Moving the pointer and setting the end gives the file its length without writing 4 GiB.
    ASSERT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file));
    CloseHandle(file);
    // Replaces the limit of 4999 and makes the card 1 TiB. With the old limit left in place,
    // DFA_FILE_TOO_LARGE would say nothing about the 32-bit bound.
    Update([](SimDeviceSettings& s) {
        s.freeSize = -1;
        s.maxFileSize = 0;
        s.totalSize = 1ull << 40;
    });
    const ULONG before = Counters().requests;
    EXPECT_EQ(DFA_FILE_TOO_LARGE, client->put_file(P(huge), L"/SDCard/huge", nullptr));
    EXPECT_EQ(before, Counters().requests);
    DeleteFileW(huge.c_str());
}

// The expected time is size / 53248 + 5 seconds, in whole numbers. What remains after the elapsed
// seconds is the wait, but never less than the minimum of 60000 ms. For 10485760 bytes that is 196
// + 5 = 201 s: after 100 s, 101 s remain; after 140 s, 61 s; after 141 s, exactly the minimum.
// Once every packet is acknowledged, the minimum alone applies.
TEST(UploadTimeout, Rule)
{
    const struct
    {
        bool acknowledged;
        uint64_t size;
        uint64_t elapsed;
        DWORD expected;
    } cases[] = {
        {false, 100000, 0, 60000},          // expected 6 s: never below the minimum
        {false, 0xD000, 0, 60000},
        {true, 10485760, 0, 60000},         // every packet delivered
        {false, 10485760, 100, 101000},     // expected 201 s
        {false, 10485760, 250, 60000},      // past the expected time
        {false, 10485760, 201, 60000},
        {false, 10485760, 141, 60000},
        {false, 10485760, 140, 61000},
        {false, 0xFFFFFFFFull, 0, (0xFFFFFFFFull / 53248 + 5) * 1000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, upload_response_timeout(c.acknowledged, c.size, c.elapsed, 60000))
            << c.size << " " << c.elapsed;
}

// The client must not queue a whole file ahead of a slow device, nor wait for it without end.
// Giving up ends the connection, unlike the refusals and local failures in the tests above.
TEST_F(ClientTest, UploadPacesAndGivesUpWhenTheDeviceTakesNothing)
{
    Connect();
    // 64 KiB/s: 2 MiB takes half a minute, so the 1 MiB of pending bytes is reached soon
    // and the shortened wait for the device runs out.
    Update([](SimDeviceSettings& s) { s.linkRate = 65536; });
    WriteFileBytes(local + L"\\big", Pattern(2 << 20, 5));
    Progress progress;
    const DWORD start = GetTickCount();
    EXPECT_EQ(DFA_CHANNEL_ERROR, client->put_file(P(local + L"\\big"), L"/SDCard/big", &progress));
    // At this rate the full transfer needs 32 s, so staying under 20 s shows that the client gave
    // up. The unsigned difference stays right even if the tick count wraps.
    EXPECT_LT(GetTickCount() - start, 20000u);
    EXPECT_FALSE(client->is_connected());
    EXPECT_GT(progress.calls, 0);
    EXPECT_LT(progress.last, 2u << 20);
    // An upload broken off midway leaves no partial file on the card.
    EXPECT_FALSE(PathExists(card + L"\\big"));

    // A fast enough device: the same upload completes.
    Update([](SimDeviceSettings& s) { s.linkRate = 0; });
    // The same client object connects again after the failure, so giving up must leave it usable.
    Connect();
    ASSERT_EQ(DFA_OK, client->put_file(P(local + L"\\big"), L"/SDCard/big", &progress));
    EXPECT_EQ(Pattern(2 << 20, 5), ReadFileBytes(card + L"\\big"));
}

// A notice reaches the listeners of the folder that holds the changed item. The file in DCIM
// counts for dcim alone and the new folder for the root's listener alone, so each ends at 1.
TEST_F(ClientTest, ChangeNotices)
{
    Connect();
    Listener dcim, other, twice;
    EXPECT_EQ(0, client->register_change_notification(L"/SDCard/DCIM", &dcim));
    // Registered in lower case, yet changes reported under /SDCard must reach it: the paths are
    // matched without regard to case.
    EXPECT_EQ(0, client->register_change_notification(L"/sdcard", &other));
    CreateDirectoryW((card + L"\\DCIM").c_str(), nullptr);

    WriteFileBytes(local + L"\\f", "x");
    ASSERT_EQ(DFA_OK, client->put_file(P(local + L"\\f"), L"/SDCard/DCIM/f", nullptr));
    ASSERT_EQ(DFA_OK, client->create_directory(L"/SDCard/Other"));
    // The notices follow their responses; the next command's exchange gives them time.
    std::vector<device_file_object> entries;
    // Polls instead of sleeping a fixed time: it stops as soon as both listeners have heard, and
    // after 50 rounds it lets the checks below fail.
    for (int i = 0; i < 50 && (dcim.changes == 0 || other.changes == 0); ++i) {
        ASSERT_EQ(DFA_OK, client->list_directory(L"/SDCard", &entries));
        Sleep(20);
    }
    EXPECT_EQ(1, dcim.changes.load());
    EXPECT_EQ(1, other.changes.load());
    // The listeners hear of a notice once its acknowledgement is written, before the
    // device has taken it.
    for (int i = 0; i < 50 && Counters().acksReceived < 2; ++i)
        Sleep(20);
    EXPECT_GE(Counters().acksReceived, 2u);
    EXPECT_EQ(0u, Counters().badAcks);

    // The address of the listener serves as its cookie. The first call returns 0 for a
    // registration removed, the second 1 because nothing is left to remove.
    EXPECT_EQ(0, client->revoke_change_notification(reinterpret_cast<device_change_cookie>(&dcim)));
    EXPECT_EQ(1, client->revoke_change_notification(reinterpret_cast<device_change_cookie>(&dcim)));
    // The notice for the revoked listener goes out first, then one for the listener that remains.
    // Waiting for the second gives the first its chance to arrive wrongly. The extra header line
    // must not upset the client either.
    ASSERT_TRUE(sim->SendNotice(device, "/SDCard/DCIM/g", "X-Any: 1\r\n"));
    ASSERT_TRUE(sim->SendNotice(device, "/SDCard/g", nullptr));
    for (int i = 0; i < 50 && other.changes < 2; ++i)
        Sleep(20);
    EXPECT_EQ(2, other.changes.load());
    EXPECT_EQ(1, dcim.changes.load());
    EXPECT_TRUE(client->is_connected());
}

} // namespace
} // namespace clienttest
