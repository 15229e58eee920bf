// Vtable positions of every operation that crosses to the device manager or between the
// device-access client and its users. Each check calls a slot by its number through the
// raw vtable and expects the named operation of a strict mock to answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device/DeviceFileAccess.h"
#include "device/DeviceManager.h"

using ::testing::_;
using ::testing::Return;
using ::testing::StrictMock;

namespace {

// Calls COM slot `slot` (1-based, IUnknown's three first) with exactly the given argument types.
template <class I, class... A>
HRESULT CallComSlot(I* object, int slot, A... args)
{
    // The parameter types come from the arguments as the caller wrote them, so they must match the
    // real signature exactly. On 32-bit x86 a stdcall function removes its own arguments from the
    // stack, and a wrong size would corrupt it.
    typedef HRESULT(STDMETHODCALLTYPE * Fn)(I*, A...);
    // The first word of an interface pointer is the address of its vtable. That is why the tests
    // convert each mock to its interface type before calling.
    void** vtable = *reinterpret_cast<void***>(object);
    // Slots count from 1 and the array from 0: slot 4, the first after IUnknown's three, is
    // vtable[3]. The object goes in first as the this pointer.
    return reinterpret_cast<Fn>(vtable[slot - 1])(object, args...);
}

// C++ interfaces: a virtual destructor takes two vtable entries under the Itanium ABI
// (GCC, clang) and one under Microsoft's. Slots are numbered as if it took one.
#if defined(_MSC_VER)
const int kExtraDestructorEntries = 0;
#define VMO_MEMBER_CALL
#else
// The two entries are the complete-object destructor and the deleting destructor.
const int kExtraDestructorEntries = 1;
#if defined(__i386__)
// Here a member function may expect this in a register, which a plain function pointer would not
// arrange, so the pointer type has to name the convention.
#define VMO_MEMBER_CALL __attribute__((thiscall))
#else
#define VMO_MEMBER_CALL
#endif
#endif

template <class R, class I, class... A>
R CallCppSlot(I* object, int slot, int destructorSlot, A... args)
{
    // R cannot be deduced and is given by the caller. It must be the real return type, since it
    // decides how the result is read back.
    typedef R(VMO_MEMBER_CALL * Fn)(I*, A...);
    // Only slots after the destructor move. With the destructor at slot 3, slot 2 is index 1
    // everywhere, while slot 4 is index 4 with two destructor entries and index 3 with one.
    int index = slot - 1 + (slot > destructorSlot ? kExtraDestructorEntries : 0);
    void** vtable = *reinterpret_cast<void***>(object);
    return reinterpret_cast<Fn>(vtable[index])(object, args...);
}

// Calltype gives the mock method the calling convention of the interface, without which it would
// not override on 32-bit x86. With override, a signature that no longer matches the interface
// stops the build.
#define VMO_CT (Calltype(STDMETHODCALLTYPE), override)
// The last line has no semicolon, so the macro is used like a statement. These three are mocked so
// the classes can be instantiated; no test expects a call to them on a COM interface, and a strict
// mock fails if a wrong slot lands on one.
#define MOCK_IUNKNOWN()                                                \
    MOCK_METHOD(HRESULT, QueryInterface, (REFIID, void**), VMO_CT);    \
    MOCK_METHOD(ULONG, AddRef, (), VMO_CT);                            \
    MOCK_METHOD(ULONG, Release, (), VMO_CT)
// IDispatch adds four operations in slots 4 to 7, so the first operation of an interface built on
// it is slot 8.
#define MOCK_IDISPATCH()                                                                 \
    MOCK_IUNKNOWN();                                                                     \
    MOCK_METHOD(HRESULT, GetTypeInfoCount, (UINT*), VMO_CT);                             \
    MOCK_METHOD(HRESULT, GetTypeInfo, (UINT, LCID, ITypeInfo**), VMO_CT);                \
    MOCK_METHOD(HRESULT, GetIDsOfNames, (REFIID, LPOLESTR*, UINT, LCID, DISPID*), VMO_CT); \
    MOCK_METHOD(HRESULT, Invoke,                                                         \
                (DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*), VMO_CT)

// The order of the mock methods has no effect on the vtable: they override, so each takes the
// position the interface declaration gave it. Moving a line here changes nothing, while moving one
// in the interface makes the slot tests fail. The same holds for the mocks below.
struct MockManager : IDeviceManager {
    MOCK_IUNKNOWN();
    MOCK_METHOD(HRESULT, get_Devices, (IDevices**), VMO_CT);
    MOCK_METHOD(HRESULT, Advise, (IDeviceManagerEvents*, DWORD*), VMO_CT);
    MOCK_METHOD(HRESULT, Unadvise, (DWORD), VMO_CT);
};
struct MockDevices : IDevices {
    MOCK_IUNKNOWN();
    MOCK_METHOD(HRESULT, get_Count, (long*), VMO_CT);
    MOCK_METHOD(HRESULT, get_Item, (long, IDevice**), VMO_CT);
};
struct MockDevice : IDevice {
    MOCK_IUNKNOWN();
    MOCK_METHOD(HRESULT, get_Properties, (IDeviceProperties**), VMO_CT);
    MOCK_METHOD(HRESULT, OpenChannel, (BSTR, IChannelEvents*, IChannel**), VMO_CT);
};
// Reserved4 occupies slot 4 and so puts get_Item at 5. The tests set no expectation on reserved
// entries, so a call that strays into one fails under StrictMock.
struct MockProperties : IDeviceProperties {
    MOCK_IUNKNOWN();
    MOCK_METHOD(HRESULT, Reserved4, (), VMO_CT);
    MOCK_METHOD(HRESULT, get_Item, (VARIANT, IDeviceProperty**), VMO_CT);
};
struct MockProperty : IDeviceProperty {
    MOCK_IUNKNOWN();
    MOCK_METHOD(HRESULT, Reserved4, (), VMO_CT);
    MOCK_METHOD(HRESULT, get_Value, (VARIANT*), VMO_CT);
};
// Reserved5 separates GetPacketSizes at slot 4 from Poll at 6; the remaining operations follow up
// to GetPending at 9.
struct MockChannel : IChannelQueue {
    MOCK_IUNKNOWN();
    MOCK_METHOD(HRESULT, GetPacketSizes, (USHORT*, USHORT*), VMO_CT);
    MOCK_METHOD(HRESULT, Reserved5, (), VMO_CT);
    MOCK_METHOD(HRESULT, Poll, (ULONG*), VMO_CT);
    MOCK_METHOD(HRESULT, ReadPacket, (BYTE*, ULONG, ULONG*), VMO_CT);
    MOCK_METHOD(HRESULT, WritePacket, (const BYTE*, ULONG), VMO_CT);
    MOCK_METHOD(HRESULT, GetPending, (ULONG*, ULONG*), VMO_CT);
};
// OnChallengeEx, at slot 8, takes one LONG more than OnChallenge at slot 5, so mistaking one for
// the other would also shift the buffer argument.
struct MockChannelEvents : IChannelEventsEx {
    MOCK_IUNKNOWN();
    MOCK_METHOD(HRESULT, Reserved4, (), VMO_CT);
    MOCK_METHOD(HRESULT, OnChallenge, (LONG, BYTE*), VMO_CT);
    MOCK_METHOD(HRESULT, OnDataAvailable, (), VMO_CT);
    MOCK_METHOD(HRESULT, OnClose, (), VMO_CT);
    MOCK_METHOD(HRESULT, OnChallengeEx, (LONG, LONG, BYTE*), VMO_CT);
    MOCK_METHOD(HRESULT, Reserved9, (LONG), VMO_CT);
};
struct MockManagerEvents : IDeviceManagerEvents {
    MOCK_IUNKNOWN();
    MOCK_METHOD(HRESULT, DeviceConnect, (IDevice*), VMO_CT);
    MOCK_METHOD(HRESULT, DeviceDisconnect, (IDevice*), VMO_CT);
};
// Reserved13 and Reserved14 fill the gap between SetOption at 12 and GetDevicesEx at 15.
struct MockManagerEx2 : IDeviceManagerEx2 {
    MOCK_IDISPATCH();
    MOCK_METHOD(HRESULT, GetDevice, (long, IManagedDevice**), VMO_CT);
    MOCK_METHOD(HRESULT, EnablePort, (long, VARIANT_BOOL, long), VMO_CT);
    MOCK_METHOD(HRESULT, GetDevices, (IDeviceList**), VMO_CT);
    MOCK_METHOD(HRESULT, GetConfiguration, (IManagerConfiguration**), VMO_CT);
    MOCK_METHOD(HRESULT, SetOption, (long, VARIANT), VMO_CT);
    MOCK_METHOD(HRESULT, Reserved13, (), VMO_CT);
    MOCK_METHOD(HRESULT, Reserved14, (), VMO_CT);
    MOCK_METHOD(HRESULT, GetDevicesEx, (long, IDeviceList**), VMO_CT);
};
// Five reserved entries, 8 to 12, come before ConfigurePort at 13.
struct MockComPorts : IComPortConfiguration {
    MOCK_IDISPATCH();
    MOCK_METHOD(HRESULT, Reserved8, (), VMO_CT);
    MOCK_METHOD(HRESULT, Reserved9, (), VMO_CT);
    MOCK_METHOD(HRESULT, Reserved10, (), VMO_CT);
    MOCK_METHOD(HRESULT, Reserved11, (), VMO_CT);
    MOCK_METHOD(HRESULT, Reserved12, (), VMO_CT);
    MOCK_METHOD(HRESULT, ConfigurePort, (long, VARIANT_BOOL, long, VARIANT_BOOL), VMO_CT);
};
// GetNumber is at 8, and five reserved entries put GetItem at 14.
struct MockDeviceList : IDeviceList {
    MOCK_IDISPATCH();
    MOCK_METHOD(HRESULT, GetNumber, (BSTR, long*), VMO_CT);
    MOCK_METHOD(HRESULT, Reserved9, (), VMO_CT);
    MOCK_METHOD(HRESULT, Reserved10, (), VMO_CT);
    MOCK_METHOD(HRESULT, Reserved11, (), VMO_CT);
    MOCK_METHOD(HRESULT, Reserved12, (), VMO_CT);
    MOCK_METHOD(HRESULT, Reserved13, (), VMO_CT);
    MOCK_METHOD(HRESULT, GetItem, (long, IDeviceEntry**), VMO_CT);
};
struct MockEntry : IDeviceEntry {
    MOCK_IDISPATCH();
    MOCK_METHOD(HRESULT, GetNumber, (BSTR, long*), VMO_CT);
    MOCK_METHOD(HRESULT, GetText, (BSTR, BSTR*), VMO_CT);
};
// Has the same two signatures in the same slots as MockEntry, but it is a separate interface that
// could change on its own, so it is checked separately.
struct MockConfiguration : IManagerConfiguration {
    MOCK_IDISPATCH();
    MOCK_METHOD(HRESULT, GetNumber, (BSTR, long*), VMO_CT);
    MOCK_METHOD(HRESULT, GetText, (BSTR, BSTR*), VMO_CT);
};
struct MockManagedDevice : IManagedDevice {
    MOCK_IDISPATCH();
    MOCK_METHOD(HRESULT, GetEntry, (IDeviceEntry**), VMO_CT);
};
// Three reserved entries, 8 to 10, put SetBypass at 11.
struct MockBypass : IDeviceBypass {
    MOCK_IDISPATCH();
    MOCK_METHOD(HRESULT, Reserved8, (), VMO_CT);
    MOCK_METHOD(HRESULT, Reserved9, (), VMO_CT);
    MOCK_METHOD(HRESULT, Reserved10, (), VMO_CT);
    MOCK_METHOD(HRESULT, SetBypass, (VARIANT_BOOL), VMO_CT);
};

// Distinct answers, so a call that reaches the right mock method by chance is still caught.
const HRESULT kA = 0x20000001, kB = 0x20000002, kC = 0x20000003, kD = 0x20000004,
              kE = 0x20000005, kF = 0x20000006;

} // namespace

// Every test here works the same way: an expectation names the operation and its answer, the raw
// call goes by number, and the answer shows which operation ran. WillOnce also requires exactly
// one call, so a slot that is never reached fails when the mock is destroyed.
TEST(DeviceManagerSlots, ManagerDevicesAndProperties)
{
    StrictMock<MockManager> manager;
    EXPECT_CALL(manager, get_Devices(_)).WillOnce(Return(kA));
    EXPECT_CALL(manager, Advise(_, _)).WillOnce(Return(kB));
    EXPECT_CALL(manager, Unadvise(7u)).WillOnce(Return(kC));
    IDeviceManager* m = &manager;
    // Null pointers will do because the mock only compares its arguments and returns. The casts
    // are needed, as a bare nullptr would be deduced as std::nullptr_t and give the function
    // pointer the wrong parameter types.
    EXPECT_EQ(kA, CallComSlot(m, 4, (IDevices**)nullptr));
    EXPECT_EQ(kB, CallComSlot(m, 5, (IDeviceManagerEvents*)nullptr, (DWORD*)nullptr));
    EXPECT_EQ(kC, CallComSlot(m, 6, (DWORD)7));

    StrictMock<MockDevices> devices;
    EXPECT_CALL(devices, get_Count(_)).WillOnce(Return(kA));
    EXPECT_CALL(devices, get_Item(3, _)).WillOnce(Return(kB));
    IDevices* d = &devices;
    EXPECT_EQ(kA, CallComSlot(d, 4, (long*)nullptr));
    // The L suffix makes the index a long, as get_Item declares it; a plain 3 would be deduced as
    // int.
    EXPECT_EQ(kB, CallComSlot(d, 5, 3L, (IDevice**)nullptr));

    StrictMock<MockDevice> device;
    EXPECT_CALL(device, get_Properties(_)).WillOnce(Return(kA));
    EXPECT_CALL(device, OpenChannel(_, _, _)).WillOnce(Return(kB));
    IDevice* dv = &device;
    EXPECT_EQ(kA, CallComSlot(dv, 4, (IDeviceProperties**)nullptr));
    EXPECT_EQ(kB, CallComSlot(dv, 5, (BSTR)nullptr, (IChannelEvents*)nullptr, (IChannel**)nullptr));

    StrictMock<MockProperties> properties;
    EXPECT_CALL(properties, get_Item(_, _)).WillOnce(Return(kA));
    VARIANT key;
    // The VARIANT is passed by value, so the whole structure is copied into the call and must be
    // initialised first.
    VariantInit(&key);
    IDeviceProperties* p = &properties;
    EXPECT_EQ(kA, CallComSlot(p, 5, key, (IDeviceProperty**)nullptr));

    StrictMock<MockProperty> property;
    EXPECT_CALL(property, get_Value(_)).WillOnce(Return(kA));
    IDeviceProperty* pv = &property;
    EXPECT_EQ(kA, CallComSlot(pv, 5, (VARIANT*)nullptr));
}

TEST(DeviceManagerSlots, ChannelAndItsEvents)
{
    StrictMock<MockChannel> channel;
    EXPECT_CALL(channel, GetPacketSizes(_, _)).WillOnce(Return(kA));
    EXPECT_CALL(channel, Poll(_)).WillOnce(Return(kB));
    // The lengths 5 and 6 show that the arguments arrive in their places too, not just that the
    // right slot was reached.
    EXPECT_CALL(channel, ReadPacket(_, 5u, _)).WillOnce(Return(kC));
    EXPECT_CALL(channel, WritePacket(_, 6u)).WillOnce(Return(kD));
    EXPECT_CALL(channel, GetPending(_, _)).WillOnce(Return(kE));
    IChannelQueue* c = &channel;
    EXPECT_EQ(kA, CallComSlot(c, 4, (USHORT*)nullptr, (USHORT*)nullptr));
    EXPECT_EQ(kB, CallComSlot(c, 6, (ULONG*)nullptr));
    EXPECT_EQ(kC, CallComSlot(c, 7, (BYTE*)nullptr, (ULONG)5, (ULONG*)nullptr));
    EXPECT_EQ(kD, CallComSlot(c, 8, (const BYTE*)nullptr, (ULONG)6));
    EXPECT_EQ(kE, CallComSlot(c, 9, (ULONG*)nullptr, (ULONG*)nullptr));

    StrictMock<MockChannelEvents> events;
    EXPECT_CALL(events, OnChallenge(4, _)).WillOnce(Return(kA));
    EXPECT_CALL(events, OnDataAvailable()).WillOnce(Return(kB));
    EXPECT_CALL(events, OnClose()).WillOnce(Return(kC));
    // Two different numbers in neighbouring LONG parameters, so swapping them would fail the
    // match.
    EXPECT_CALL(events, OnChallengeEx(10, 9, _)).WillOnce(Return(kD));
    // A pointer to the extended interface reaches all four events, so one mock covers slots 5 to
    // 8.
    IChannelEventsEx* e = &events;
    EXPECT_EQ(kA, CallComSlot(e, 5, (LONG)4, (BYTE*)nullptr));
    EXPECT_EQ(kB, CallComSlot(e, 6));
    EXPECT_EQ(kC, CallComSlot(e, 7));
    EXPECT_EQ(kD, CallComSlot(e, 8, (LONG)10, (LONG)9, (BYTE*)nullptr));

    StrictMock<MockManagerEvents> managerEvents;
    EXPECT_CALL(managerEvents, DeviceConnect(_)).WillOnce(Return(kA));
    EXPECT_CALL(managerEvents, DeviceDisconnect(_)).WillOnce(Return(kB));
    // Connect and disconnect have identical signatures, so only the differing answers kA and kB
    // reveal a swap of slots 4 and 5.
    IDeviceManagerEvents* me = &managerEvents;
    EXPECT_EQ(kA, CallComSlot(me, 4, (IDevice*)nullptr));
    EXPECT_EQ(kB, CallComSlot(me, 5, (IDevice*)nullptr));
}

TEST(DeviceManagerSlots, DispatchStyleInterfaces)
{
    VARIANT value;
    // An empty VARIANT is enough for SetOption, whose expectation accepts any value but fixes the
    // option number.
    VariantInit(&value);

    StrictMock<MockManagerEx2> manager;
    EXPECT_CALL(manager, GetDevice(2, _)).WillOnce(Return(kA));
    EXPECT_CALL(manager, EnablePort(3, VARIANT_TRUE, 115200)).WillOnce(Return(kB));
    EXPECT_CALL(manager, GetDevices(_)).WillOnce(Return(kC));
    EXPECT_CALL(manager, GetConfiguration(_)).WillOnce(Return(kD));
    EXPECT_CALL(manager, SetOption(0x1001, _)).WillOnce(Return(kE));
    EXPECT_CALL(manager, GetDevicesEx(0, _)).WillOnce(Return(kF));
    IDeviceManagerEx2* m = &manager;
    EXPECT_EQ(kA, CallComSlot(m, 8, 2L, (IManagedDevice**)nullptr));
    // VARIANT_BOOL is 16 bits wide and stands between two longs. The cast keeps that width in the
    // deduced signature, since the constant alone need not have that type.
    EXPECT_EQ(kB, CallComSlot(m, 9, 3L, (VARIANT_BOOL)VARIANT_TRUE, 115200L));
    EXPECT_EQ(kC, CallComSlot(m, 10, (IDeviceList**)nullptr));
    EXPECT_EQ(kD, CallComSlot(m, 11, (IManagerConfiguration**)nullptr));
    // The call passes the named constant while the expectation has 0x1001 written out, so this
    // also pins the constant's value.
    EXPECT_EQ(kE, CallComSlot(m, 12, (long)VMO_MANAGER_OPTION_PORT_PAGE, value));
    EXPECT_EQ(kF, CallComSlot(m, 15, 0L, (IDeviceList**)nullptr));

    StrictMock<MockComPorts> ports;
    EXPECT_CALL(ports, ConfigurePort(1, VARIANT_TRUE, 2, VARIANT_FALSE)).WillOnce(Return(kA));
    IComPortConfiguration* cp = &ports;
    // The numbers 1 and 2 and the opposite flags differ on purpose: swapping either pair of
    // like-typed arguments fails the match.
    EXPECT_EQ(kA, CallComSlot(cp, 13, 1L, (VARIANT_BOOL)VARIANT_TRUE, 2L, (VARIANT_BOOL)VARIANT_FALSE));

    StrictMock<MockDeviceList> list;
    EXPECT_CALL(list, GetNumber(_, _)).WillOnce(Return(kA));
    EXPECT_CALL(list, GetItem(4, _)).WillOnce(Return(kB));
    IDeviceList* l = &list;
    EXPECT_EQ(kA, CallComSlot(l, 8, (BSTR)nullptr, (long*)nullptr));
    EXPECT_EQ(kB, CallComSlot(l, 14, 4L, (IDeviceEntry**)nullptr));

    StrictMock<MockEntry> entry;
    EXPECT_CALL(entry, GetNumber(_, _)).WillOnce(Return(kA));
    EXPECT_CALL(entry, GetText(_, _)).WillOnce(Return(kB));
    IDeviceEntry* en = &entry;
    EXPECT_EQ(kA, CallComSlot(en, 8, (BSTR)nullptr, (long*)nullptr));
    EXPECT_EQ(kB, CallComSlot(en, 9, (BSTR)nullptr, (BSTR*)nullptr));

    StrictMock<MockConfiguration> configuration;
    EXPECT_CALL(configuration, GetNumber(_, _)).WillOnce(Return(kA));
    EXPECT_CALL(configuration, GetText(_, _)).WillOnce(Return(kB));
    IManagerConfiguration* cf = &configuration;
    EXPECT_EQ(kA, CallComSlot(cf, 8, (BSTR)nullptr, (long*)nullptr));
    EXPECT_EQ(kB, CallComSlot(cf, 9, (BSTR)nullptr, (BSTR*)nullptr));

    StrictMock<MockManagedDevice> managed;
    EXPECT_CALL(managed, GetEntry(_)).WillOnce(Return(kA));
    IManagedDevice* md = &managed;
    EXPECT_EQ(kA, CallComSlot(md, 8, (IDeviceEntry**)nullptr));

    StrictMock<MockBypass> bypass;
    EXPECT_CALL(bypass, SetBypass(VARIANT_FALSE)).WillOnce(Return(kA));
    IDeviceBypass* b = &bypass;
    EXPECT_EQ(kA, CallComSlot(b, 11, (VARIANT_BOOL)VARIANT_FALSE));
}

namespace {

// AddRef and Release carry the COM calling convention and the other operations the ordinary member
// one, hence two kinds of specifier. There is no QueryInterface, so AddRef is slot 1. The two
// get_file overloads differ only in their parameters, and the slot test fixes which comes first:
// the stream form at 9, the local file form at 10.
struct MockAccess : device_file_access {
    MOCK_METHOD(ULONG, AddRef, (), VMO_CT);
    MOCK_METHOD(ULONG, Release, (), VMO_CT);
    MOCK_METHOD(bool, is_connected, (), (override));
    MOCK_METHOD(device_file_access_error, connect, (vmo::VMOString, int32_t), (override));
    MOCK_METHOD(void, disconnect, (), (override));
    MOCK_METHOD(device_file_access_error, get_file_stat, (vmo::VMOString, device_file_object&), (override));
    MOCK_METHOD(device_file_access_error, put_file, (vmo::VMOString, vmo::VMOString, device_file_progress*), (override));
    MOCK_METHOD(device_file_access_error, get_file, (vmo::VMOString, device_rfstream**), (override));
    MOCK_METHOD(device_file_access_error, get_file, (vmo::VMOString, vmo::VMOString, device_file_progress*), (override));
    MOCK_METHOD(device_file_access_error, move_file, (vmo::VMOString, vmo::VMOString), (override));
    MOCK_METHOD(device_file_access_error, copy_file, (vmo::VMOString, vmo::VMOString), (override));
    MOCK_METHOD(device_file_access_error, list_directory, (vmo::VMOString, std::vector<device_file_object>*), (override));
    MOCK_METHOD(int32_t, register_change_notification, (vmo::VMOString, device_change_listener*), (override));
    MOCK_METHOD(int32_t, revoke_change_notification, (device_change_cookie), (override));
    MOCK_METHOD(device_file_access_error, create_directory, (vmo::VMOString), (override));
    MOCK_METHOD(device_file_access_error, delete_file, (vmo::VMOString), (override));
    MOCK_METHOD(device_file_access_last_error, get_last_error, (), (override));
    MOCK_METHOD(HRESULT, get_last_hresult, (), (override));
};

// The destructor comes first in this interface, as in the three callback interfaces below, so the
// first operation of each is slot 2.
struct MockStream : device_file_access::device_rfstream {
    MOCK_METHOD(uint32_t, length, (), (override));
    MOCK_METHOD(uint32_t, position, (), (override));
    MOCK_METHOD(device_file_access_error, read, (void*, uint32_t, uint32_t*), (override));
};

struct MockNotify : device_file_access_notify {
    MOCK_METHOD(void, on_close, (), (override));
    MOCK_METHOD(bool, get_password, (vmo::VMOString, int32_t, int32_t, vmo::VMOString*), (override));
};

struct MockProgress : device_file_progress {
    MOCK_METHOD(void, on_progress, (uint32_t, uint32_t), (override));
};

struct MockListener : device_change_listener {
    MOCK_METHOD(void, on_change, (), (override));
};

// Short names for the pointer casts in the expectations and calls below.
typedef std::vector<device_file_object> Entries;
typedef device_file_access::device_rfstream Stream;

} // namespace

// AddRef and Release are called like COM slots; the rest with the member calling
// convention. get_last_error (18) returns a record, which ABIs return differently for
// members; its place is fixed by its neighbours 17 and 19.
TEST(DeviceAccessSlots, ClientInterfaceInItsOrder)
{
    StrictMock<MockAccess> access;
    ::testing::InSequence order;
    // With the sequence object above, the expectations must be met in the order written, which is
    // slot order. The counts 2 and 1 are canned answers: the mock counts no references, so Release
    // does not delete this stack object.
    EXPECT_CALL(access, AddRef()).WillOnce(Return(2u));
    EXPECT_CALL(access, Release()).WillOnce(Return(1u));
    EXPECT_CALL(access, is_connected()).WillOnce(Return(true));
    // Nearly every call that returns an error code gets a different one, so the result identifies
    // the operation as the kA to kF answers do for COM.
    EXPECT_CALL(access, connect(vmo::VMOString(L"0x12"), 5)).WillOnce(Return(DFA_NO_DEVICE));
    EXPECT_CALL(access, disconnect());
    EXPECT_CALL(access, get_file_stat(vmo::VMOString(L"/s"), _)).WillOnce(Return(DFA_BUSY));
    EXPECT_CALL(access, put_file(vmo::VMOString(L"l"), vmo::VMOString(L"/d"), nullptr)).WillOnce(Return(DFA_NO_SPACE));
    EXPECT_CALL(access, get_file(vmo::VMOString(L"/g"), (Stream**)nullptr)).WillOnce(Return(DFA_TIMEOUT));
    EXPECT_CALL(access, get_file(vmo::VMOString(L"/g"), vmo::VMOString(L"l"), nullptr)).WillOnce(Return(DFA_CLOSED));
    EXPECT_CALL(access, move_file(vmo::VMOString(L"/a"), vmo::VMOString(L"/b"))).WillOnce(Return(DFA_BAD_RESPONSE));
    EXPECT_CALL(access, copy_file(vmo::VMOString(L"/a"), vmo::VMOString(L"/b"))).WillOnce(Return(DFA_BAD_VERSION));
    EXPECT_CALL(access, list_directory(vmo::VMOString(L"/"), nullptr)).WillOnce(Return(DFA_CHANNEL_ERROR));
    EXPECT_CALL(access, register_change_notification(vmo::VMOString(L"/r"), nullptr)).WillOnce(Return(0));
    EXPECT_CALL(access, revoke_change_notification(9u)).WillOnce(Return(1));
    EXPECT_CALL(access, create_directory(vmo::VMOString(L"/m"))).WillOnce(Return(DFA_LOCAL_FILE));
    EXPECT_CALL(access, delete_file(vmo::VMOString(L"/x"))).WillOnce(Return(DFA_FILE_TOO_LARGE));
    EXPECT_CALL(access, get_last_hresult()).WillOnce(Return(E_ABORT));

    device_file_access* a = &access;
    // AddRef is 1 and Release 2, so the destructor is 3 and every later slot shifts by one entry
    // where it takes two.
    const int dtor = 3;
    // CallComSlot returns an HRESULT, which has the same 32 bits as the ULONG really returned, so
    // casting back loses nothing.
    EXPECT_EQ(2u, (ULONG)CallComSlot(a, 1));
    EXPECT_EQ(1u, (ULONG)CallComSlot(a, 2));
    // R has to be bool: a callee may set only the low byte of the return register, and reading it
    // as an int could pick up leftover bits.
    EXPECT_TRUE((CallCppSlot<bool>(a, 4, dtor)));
    EXPECT_EQ(DFA_NO_DEVICE, (CallCppSlot<device_file_access_error>(a, 5, dtor, vmo::VMOString(L"0x12"), (int32_t)5)));
    // A void operation has no answer to compare, so the expectation on disconnect is the whole
    // check.
    CallCppSlot<void>(a, 6, dtor);
    device_file_object entry;
    // The types are written out because deduction would turn entry into a parameter by value,
    // while the operation takes a reference. The commas between the angle brackets are also why
    // the whole call needs its own parentheses inside the macro.
    EXPECT_EQ(DFA_BUSY, (CallCppSlot<device_file_access_error, device_file_access, vmo::VMOString, device_file_object&>(
                            a, 7, dtor, vmo::VMOString(L"/s"), entry)));
    EXPECT_EQ(DFA_NO_SPACE, (CallCppSlot<device_file_access_error>(a, 8, dtor, vmo::VMOString(L"l"), vmo::VMOString(L"/d"),
                                                                   (device_file_progress*)nullptr)));
    // The cast to Stream** has to match this overload; the next call passes a second string and a
    // progress pointer for the other one.
    EXPECT_EQ(DFA_TIMEOUT, (CallCppSlot<device_file_access_error>(a, 9, dtor, vmo::VMOString(L"/g"), (Stream**)nullptr)));
    EXPECT_EQ(DFA_CLOSED, (CallCppSlot<device_file_access_error>(a, 10, dtor, vmo::VMOString(L"/g"), vmo::VMOString(L"l"),
                                                                 (device_file_progress*)nullptr)));
    EXPECT_EQ(DFA_BAD_RESPONSE, (CallCppSlot<device_file_access_error>(a, 11, dtor, vmo::VMOString(L"/a"), vmo::VMOString(L"/b"))));
    EXPECT_EQ(DFA_BAD_VERSION, (CallCppSlot<device_file_access_error>(a, 12, dtor, vmo::VMOString(L"/a"), vmo::VMOString(L"/b"))));
    EXPECT_EQ(DFA_CHANNEL_ERROR, (CallCppSlot<device_file_access_error>(a, 13, dtor, vmo::VMOString(L"/"), (Entries*)nullptr)));
    EXPECT_EQ(0, (CallCppSlot<int32_t>(a, 14, dtor, vmo::VMOString(L"/r"), (device_change_listener*)nullptr)));
    // The cast gives the argument the cookie's own type, so the call passes the width the
    // operation declares.
    EXPECT_EQ(1, (CallCppSlot<int32_t>(a, 15, dtor, (device_change_cookie)9)));
    EXPECT_EQ(DFA_LOCAL_FILE, (CallCppSlot<device_file_access_error>(a, 16, dtor, vmo::VMOString(L"/m"))));
    EXPECT_EQ(DFA_FILE_TOO_LARGE, (CallCppSlot<device_file_access_error>(a, 17, dtor, vmo::VMOString(L"/x"))));
    // Slot 18 is skipped, so this is index 19 with two destructor entries and index 18 with one.
    EXPECT_EQ(E_ABORT, (CallCppSlot<HRESULT>(a, 19, dtor)));
}

TEST(DeviceAccessSlots, StreamAndCallbacks)
{
    StrictMock<MockStream> stream;
    EXPECT_CALL(stream, length()).WillOnce(Return(11u));
    EXPECT_CALL(stream, position()).WillOnce(Return(12u));
    EXPECT_CALL(stream, read(nullptr, 13u, nullptr)).WillOnce(Return(DFA_TIMEOUT));
    Stream* s = &stream;
    // The destructor is slot 1 here, so slot 2 is index 2 where it takes two entries and index 1
    // where it takes one.
    EXPECT_EQ(11u, (CallCppSlot<uint32_t>(s, 2, 1)));
    EXPECT_EQ(12u, (CallCppSlot<uint32_t>(s, 3, 1)));
    // The count 13 between two null pointers shows that the middle argument arrives in its place.
    EXPECT_EQ(DFA_TIMEOUT, (CallCppSlot<device_file_access_error>(s, 4, 1, (void*)nullptr, (uint32_t)13, (uint32_t*)nullptr)));

    StrictMock<MockNotify> notify;
    EXPECT_CALL(notify, on_close());
    EXPECT_CALL(notify, get_password(vmo::VMOString(L"4660"), 10, 9, nullptr)).WillOnce(Return(true));
    device_file_access_notify* n = &notify;
    CallCppSlot<void>(n, 2, 1);
    // The numbers 10 and 9 differ, so the two int32_t parameters cannot be swapped unnoticed.
    EXPECT_TRUE((CallCppSlot<bool>(n, 3, 1, vmo::VMOString(L"4660"), (int32_t)10, (int32_t)9, (vmo::VMOString*)nullptr)));

    StrictMock<MockProgress> progress;
    EXPECT_CALL(progress, on_progress(5u, 6u));
    device_file_progress* p = &progress;
    // Nothing is returned, so the check rests on the expectation: the mock must get 5 and then 6
    // in exactly one call.
    CallCppSlot<void>(p, 2, 1, (uint32_t)5, (uint32_t)6);

    StrictMock<MockListener> listener;
    EXPECT_CALL(listener, on_change());
    device_change_listener* l = &listener;
    // Without arguments or a result, only the expected call itself proves that slot 2 is
    // on_change; a strict mock accepts no other.
    CallCppSlot<void>(l, 2, 1);
}
