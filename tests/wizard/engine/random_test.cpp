// Seeded random runs over random cards and faults. Whatever happens: nothing is written
// outside the backup folder, a success means the new card equals the old one file by
// file, and a run that met a fault never reports success.
#include "engine_fixture.h"

#include <cstdlib>
#include <random>

#include "wizard/LocalPath.h"

namespace {

struct RandomCard
{
    int files = 0;
    bool hostile = false;
};

void FillFolder(std::mt19937& random, const std::wstring& folder, int depth, RandomCard* card)
{
    // Every name fits the ANSI code page the suite runs under (1252): a name that does not
    // cannot be asked for and fails the backup by design.
    static const wchar_t* const names[] = {L"a", L"Bb", L"c d", L"e.txt", L"f-1.mp3", L"gé", L"h_h", L"\u00F8"};
    int files = static_cast<int>(random() % 4);
    for (int i = 0; i < files; ++i) {
        std::wstring name = std::wstring(names[random() % 8]) + std::to_wstring(i);
        std::string body(random() % 3000, static_cast<char>('a' + random() % 26));
        if (WriteTextFile(joinLocalPath(folder.c_str(), name.c_str()), body))
            ++card->files;
    }
    if (depth >= 3)
        return;
    int folders = static_cast<int>(random() % 3);
    for (int i = 0; i < folders; ++i) {
        std::wstring sub = joinLocalPath(folder.c_str(), (std::wstring(L"dir") + names[random() % 8] +
                                                          std::to_wstring(i)).c_str());
        CreateDirectoryW(sub.c_str(), nullptr);
        FillFolder(random, sub, depth + 1, card);
    }
}

bool IsUnder(const std::wstring& root, const std::wstring& path)
{
    return path.size() > root.size() + 1 && lstrcmpiW(path.substr(0, root.size()).c_str(), root.c_str()) == 0 &&
           path[root.size()] == L'\\';
}

unsigned SeedOf()
{
    const char* given = getenv("WIZARD_RANDOM_SEED");
    return given ? static_cast<unsigned>(strtoul(given, nullptr, 10)) : 20261216u;
}

}  // namespace

class RandomRun : public EngineTest
{
};

TEST_F(RandomRun, FaultsNeverPassAsSuccess)
{
    const unsigned seed = SeedOf();
    std::mt19937 random(seed);
    const int kRuns = 40;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " run " << run);
        TearDown();
        SetUp();
        RandomCard card;
        FillFolder(random, m_sourceCard, 0, &card);
        int fault = static_cast<int>(random() % 6);  // 0, 1: none; 2 read; 3 write; 4 cancel; 5 hostile name
        int at = card.files ? 1 + static_cast<int>(random() % card.files) : 1;
        if (fault == 5) {
            static const wchar_t* const hostile[] = {L"..", L"x\\..\\..\\y", L"C:z", L"AUX", L"dot."};
            m_device->extraEntries[L"/SDCard"].push_back(
                FolderDevice::MakeEntry(L"/SDCard", hostile[random() % 5], DFO_FILE));
        }
        Connect();
        bool faultMet = false;
        if (fault == 2 && card.files) {
            m_device->failGetAt = at;
            faultMet = true;
        }
        bool cancelled = false;
        if (fault == 4 && card.files) {
            m_device->beforeGet = [this, at](int n) {
                if (n == at)
                    m_engine->cancel();
            };
            cancelled = true;
        }
        if (fault == 5)
            faultMet = true;
        int backup = Backup();
        ASSERT_NE(-1, backup);
        std::wstring folder = m_engine->backupFolder();
        for (const std::wstring& written : m_device->localWrites)
            ASSERT_TRUE(IsUnder(folder, written));
        if (faultMet) {
            EXPECT_NE(MIGRATION_OK, backup);
            continue;
        }
        if (cancelled) {
            // Seen between files or, for the last file, once the walk is over.
            EXPECT_EQ(MIGRATION_CANCELLED, backup);
            continue;
        }
        ASSERT_EQ(MIGRATION_OK, backup);
        EXPECT_EQ(ReadTree(m_sourceCard), ReadTree(joinLocalPath(folder.c_str(), L"SDCard")));

        ExchangeCards();
        m_device->beforeGet = nullptr;
        if (fault == 3 && card.files)
            m_device->failPutAt = at;
        int restore = Restore();
        if (fault == 3 && card.files) {
            EXPECT_NE(MIGRATION_OK, restore);
            continue;
        }
        EXPECT_EQ(MIGRATION_OK, restore);
        if (restore == MIGRATION_OK) {
            EXPECT_EQ(ReadTree(m_sourceCard), ReadTree(m_targetCard));
        }
    }
}
