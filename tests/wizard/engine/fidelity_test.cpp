// Cards with ordinary but less common names, migrated by the engine over the real client
// and the simulated device: backup, card exchange and restore. A migration may report
// success only when the new card equals the old one byte for byte; a card the backup
// cannot keep exactly must fail its backup, naming the entry, before anything reaches
// the new card. The suite runs under code pages 1252, 932 and 1251.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <memory>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace {

std::wstring FixtureCards()
{
    wchar_t buffer[MAX_PATH + 1] = L"";
    DWORD n = GetEnvironmentVariableW(L"VMO_FIDELITY_CARDS", buffer, MAX_PATH + 1);
    if (!n || n > MAX_PATH)
        return std::wstring();
    std::wstring path(buffer);
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

std::string Utf8(const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    if (n)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

class FidelityTest : public SimEngineFixture
{
protected:
    FidelityTest() : SimEngineFixture(L"fidelity") {}

    void SetUp() override
    {
        logger.reset(new DebugLogger);
        DebugLogSetSink(&log);
        SimEngineFixture::SetUp();
    }

    void TearDown() override
    {
        SimEngineFixture::TearDown();
        DebugLogSetSink(nullptr);
        logger.reset();
    }

    int Step(MigrationResult started, DWORD ms = 120000)
    {
        if (started != MIGRATION_OK)
            return started;
        return sink.WaitStep(ms);
    }

    int Connect() { return Step(engine->startConnect(L"0x1234")); }

    std::unique_ptr<DebugLogger> logger;
    LogCapture log;
};

// Where a card migrates: everywhere, nowhere, or only under the code pages listed.
struct CardCase
{
    const char* label;
    std::vector<std::wstring> files;   // relative paths, written in-process
    const wchar_t* hostCard;           // or a card the host wrote (fidelity_cards.cmake)
    std::vector<UINT> migratesOn;      // empty: every code page
    bool neverMigrates;
    std::vector<std::wstring> named;   // the failure's log names each of these (a part of it)
};

std::wstring Repeat(wchar_t c, size_t n)
{
    return std::wstring(n, c);
}

std::vector<CardCase> Cases()
{
    std::vector<CardCase> cases;
    cases.push_back({"blanks",
                     {L" lead.txt", L"a.txt", L"two  blanks.txt", L"   three leading.txt", L" dir\\ inner  file.txt",
                      L"dir  two\\x y.txt"},
                     nullptr, {}, false, {}});
    cases.push_back({"long names",
                     {Repeat(L'n', 100) + L".txt", Repeat(L'm', 150) + L".txt", Repeat(L'd', 100) + L"\\" +
                                                                                   Repeat(L'f', 100) + L".bin"},
                     nullptr, {}, false, {}});
    cases.push_back({"names that differ only by case", {}, L"case", {}, true,
                     {L"differ only in letter case", L"/SDCard/"}});
    cases.push_back({"folders that differ only by case", {}, L"case_folders", {}, true,
                     {L"differ only in letter case", L"ocs\""}});
    cases.push_back({"a name ending in a blank", {}, L"trailing", {}, true, {L"\"/SDCard/trail.txt \""}});
    {
        // Many ordinary files around names of four scripts; the emoji fits no ANSI code page.
        CardCase c = {"four scripts", {}, nullptr, {}, true, {L"cannot be backed up", L"/SDCard/"}};
        for (int i = 0; i < 60; ++i)
            c.files.push_back(L"plain\\file" + std::to_wstring(i) + L".txt");
        const wchar_t* const scripts[] = {L"\u4E2D\u6587", L"\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC",
                                          L"\u0420\u0443\u0441\u0441\u043A\u0438\u0439", L"\U0001F600"};
        for (const wchar_t* script : scripts)
            for (int i = 0; i < 5; ++i)
                c.files.push_back(std::wstring(L"mixed\\") + script + std::to_wstring(i) + L".txt");
        cases.push_back(c);
    }
    // 0x5C ('\') is the second byte of U+8868 and U+30BD in code page 932.
    cases.push_back({"japanese",
                     {L"\u65E5\u672C\u8A9E.txt", L"\u8868\u8A08\u7B97.txt", L"\u30BD\u30D5\u30C8\\\u30C7\u30FC\u30BF.txt",
                      L"\u304B\u306A \u30AB\u30CA.txt", L"plain.txt"},
                     nullptr, {932}, false, {L"cannot be backed up"}});
    cases.push_back({"cyrillic",
                     {L"\u041F\u0440\u0438\u0432\u0435\u0442.txt",
                      L"\u0414\u043E\u043A\u0443\u043C\u0435\u043D\u0442\u044B\\\u041E\u0442\u0447\u0435\u0442.txt",
                      L"plain.txt"},
                     nullptr, {1251, 932}, false, {L"cannot be backed up"}});
    return cases;
}

bool MigratesHere(const CardCase& c)
{
    if (c.neverMigrates)
        return false;
    if (c.migratesOn.empty())
        return true;
    for (UINT page : c.migratesOn)
        if (page == GetACP())
            return true;
    return false;
}

TEST_F(FidelityTest, CardTable)
{
    const std::wstring hostCards = FixtureCards();
    for (const CardCase& c : Cases()) {
        SCOPED_TRACE(testing::Message() << c.label << " under code page " << GetACP());
        TearDown();
        SetUp();
        std::wstring card = oldCard;
        if (c.hostCard) {
            ASSERT_FALSE(hostCards.empty()) << "VMO_FIDELITY_CARDS is not set";
            card = joinLocalPath(hostCards.c_str(), c.hostCard);
            ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(card.c_str()));
        }
        for (const std::wstring& file : c.files) {
            std::wstring path = joinLocalPath(oldCard.c_str(), file.c_str());
            ASSERT_TRUE(MakeFolders(path.substr(0, path.rfind(L'\\'))));
            // Each file's bytes are its own name's, so that one file standing in for another shows.
            ASSERT_TRUE(WriteTextFile(path, Utf8(file) + std::string(file.size() * 37, 'x'))) << Utf8(path) << " error " << GetLastError();
        }
        const auto before = ReadTree(card);
        ASSERT_FALSE(before.empty());
        Attach(card);

        ASSERT_EQ(MIGRATION_OK, Connect());
        const int backup = Step(engine->startBackup());
        const bool expected = MigratesHere(c);
        const std::wstring folder = engine->backupFolder();
        if (!expected) {
            EXPECT_EQ(MIGRATION_BACKUP_FAILED, backup);
            for (const std::wstring& part : c.named)
                EXPECT_TRUE(log.Contains(part)) << Utf8(part);
            // The wizard ends after a failed backup: the new card is never touched.
            EXPECT_TRUE(ReadTree(newCard).empty());
            continue;
        }
        ASSERT_EQ(MIGRATION_OK, backup);
        EXPECT_EQ(before, ReadTree(joinLocalPath(folder.c_str(), L"SDCard")));

        ExchangeCards();
        ASSERT_EQ(MIGRATION_OK, Connect());
        const int restore = Step(engine->startRestore());
        EXPECT_EQ(MIGRATION_OK, restore);
        EXPECT_EQ(before, ReadTree(newCard));
    }
}

// The device pulled in the middle of a large upload over a slow link: the restore fails
// at once, not after the upload's time-out.
TEST_F(FidelityTest, UnplugDuringALargeUploadFailsWithinSeconds)
{
    const std::string big(8 << 20, 'b');
    ASSERT_TRUE(WriteTextFile(joinLocalPath(oldCard.c_str(), L"big.bin"), big));
    Attach(oldCard);
    ASSERT_EQ(MIGRATION_OK, Connect());
    ASSERT_EQ(MIGRATION_OK, Step(engine->startBackup()));

    ExchangeCards(1 << 20);  // 1 MiB/s: the upload takes about 8 s
    ASSERT_EQ(MIGRATION_OK, Connect());
    HANDLE uploading = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    sink.onRecord = [&](const SinkRecord& record) {
        if (record.kind == CProgressUpdateDetails::KIND_UPDATE && record.text.find(L"big.bin") != std::wstring::npos)
            SetEvent(uploading);
    };
    ASSERT_EQ(MIGRATION_OK, engine->startRestore());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(uploading, 30000));
    Sleep(2500);  // well into the body, with the device's queue full
    const DWORD pulled = GetTickCount();
    ASSERT_TRUE(sim->RemoveDevice(device));
    const int restore = sink.WaitStep(70000);
    const DWORD took = GetTickCount() - pulled;
    CloseHandle(uploading);
    EXPECT_EQ(MIGRATION_RESTORE_FAILED, restore);
    EXPECT_LT(took, 5000u);
}

}  // namespace
