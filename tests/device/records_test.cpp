// Records of the device-access client.
#include <gtest/gtest.h>

#include "device/DeviceFileAccess.h"

// Checks a new record first, since the numbers and the FILETIME would hold garbage unless the
// record clears them, then sends a filled one through a copy and an assignment.
TEST(DeviceFileObject, StartsEmptyAndCopiesEveryField)
{
    device_file_object fresh;
    EXPECT_EQ(0, fresh.name.GetLength());
    EXPECT_EQ(0, fresh.parent.GetLength());
    EXPECT_EQ(0, fresh.full_path.GetLength());
    EXPECT_EQ(0, fresh.date_text.GetLength());
    EXPECT_EQ(0u, fresh.last_modified.dwLowDateTime);
    EXPECT_EQ(0u, fresh.last_modified.dwHighDateTime);
    EXPECT_EQ(0u, fresh.size);
    EXPECT_EQ(0u, fresh.flags);
    EXPECT_EQ(0u, fresh.total_size);
    EXPECT_EQ(0u, fresh.free_size);
    EXPECT_EQ(0u, fresh.max_file_size);

    // The numeric fields get different values, so a copy that mixes up two of them shows.
    device_file_object entry;
    entry.name = L"a.jpg";
    entry.parent = L"/SDCard/DCIM";
    entry.full_path = L"/SDCard/DCIM/a.jpg";
    entry.date_text = L"1/2/2003 4:05";
    entry.last_modified.dwLowDateTime = 7;
    entry.last_modified.dwHighDateTime = 8;
    // This is 2 to the power of 32, the first size that needs more than 32 bits; a narrower field
    // would give back 0.
    entry.size = 0x100000000ull;
    entry.flags = DFO_FILE | DFO_READONLY;
    entry.total_size = 11;
    entry.free_size = 12;
    entry.max_file_size = 13;

    std::vector<device_file_object> list;
    list.push_back(entry);
    device_file_object copy;
    // push_back above used the copy constructor; this line uses assignment, so both are covered.
    copy = list[0];
    entry.name = L"changed";  // copies own their text
    EXPECT_STREQ(L"a.jpg", copy.name.GetWide());
    EXPECT_STREQ(L"/SDCard/DCIM", copy.parent.GetWide());
    EXPECT_STREQ(L"/SDCard/DCIM/a.jpg", copy.full_path.GetWide());
    EXPECT_STREQ(L"1/2/2003 4:05", copy.date_text.GetWide());
    EXPECT_EQ(7u, copy.last_modified.dwLowDateTime);
    EXPECT_EQ(8u, copy.last_modified.dwHighDateTime);
    EXPECT_EQ(0x100000000ull, copy.size);
    EXPECT_EQ(DFO_FILE | DFO_READONLY, copy.flags);
    EXPECT_EQ(11u, copy.total_size);
    EXPECT_EQ(12u, copy.free_size);
    EXPECT_EQ(13u, copy.max_file_size);
}
