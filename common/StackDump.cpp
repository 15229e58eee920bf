/*
 * Turns the registers and stack of a thread into log text: a hex dump of the memory at the stack
 * and frame pointers, then the address, module, symbol and source line of the frames. It copies
 * first and interprets later: StackSnapshot::Take copies registers and bytes, StackWalkDump feeds
 * that copy to StackWalk64 through ReadFromSnapshot, and StackDumpText gathers the lines in one
 * block until Flush hands them to the logger. The DumpThreadStack overloads put the SymbolContext
 * lock around the walk, since the debugging library and g_walkSnapshot are shared by the whole
 * process; the entry points for exceptions, registers and running threads lead there.
 * CallStackToString stands apart: it walks live memory and appends to a string.
 */
#include "common/StackDump.h"

#include <dbghelp.h>

#include <cstdarg>
#include <cstdlib>
#include <cwchar>

#include "common/CodePageConversion.h"
#include "common/DebugLogger.h"
#include "common/SymbolContext.h"

namespace {

#if defined(_M_X64) || defined(__x86_64__)
// StackWalk64 interprets the CONTEXT by this machine type, so it has to change together with the
// register names used in the four functions after it.
const DWORD kMachine = IMAGE_FILE_MACHINE_AMD64;
DWORD64 Ip(const CONTEXT& c) { return c.Rip; }
DWORD64 Sp(const CONTEXT& c) { return c.Rsp; }
DWORD64 Fp(const CONTEXT& c) { return c.Rbp; }
// Replaces just the three registers a walk starts from; the rest of the context keeps what the
// caller put there.
void SetRegisters(CONTEXT& c, DWORD_PTR ip, DWORD_PTR sp, DWORD_PTR fp)
{
    c.Rip = ip;
    c.Rsp = sp;
    c.Rbp = fp;
}
#else
const DWORD kMachine = IMAGE_FILE_MACHINE_I386;
DWORD64 Ip(const CONTEXT& c) { return c.Eip; }
DWORD64 Sp(const CONTEXT& c) { return c.Esp; }
DWORD64 Fp(const CONTEXT& c) { return c.Ebp; }
void SetRegisters(CONTEXT& c, DWORD_PTR ip, DWORD_PTR sp, DWORD_PTR fp)
{
    c.Eip = static_cast<DWORD>(ip);
    c.Esp = static_cast<DWORD>(sp);
    c.Ebp = static_cast<DWORD>(fp);
}
#endif

// Addresses are written at the width of a pointer.
const int kAddressDigits = static_cast<int>(sizeof(void*) * 2);
// Characters in one line with its terminator; StackDumpText::Add cuts longer lines, and the walks
// use the same size for names and paths.
const size_t kLineChars = 1024;
// Bytes for a symbol record and the name that follows it in the same buffer, so the name gets what
// the structure leaves over.
const size_t kSymbolRecord = 0x200;
// Clears the low four bits, so that dump rows start on a multiple of 16: 0x12F7A8 becomes
// 0x12F7A0.
const DWORD64 kStackAlign = ~static_cast<DWORD64>(15);
// Limits of the range at the stack pointer, and the size of the one at the frame pointer. The
// StackSnapshot constructor sizes its buffers by the last two, so DumpRanges must not return more.
const DWORD64 kDumpMin = 0x400, kDumpMax = 0x1000, kFrameDump = 0x200;
// The smallest page of the machines served: page protection is the same throughout it.
const DWORD64 kSmallPage = 0x1000;

// Formats an address into its own buffer. As a temporary it lives until the end of the full
// expression, so Hex(x).text may be passed to a call but the pointer must not be kept.
struct Hex
{
    explicit Hex(DWORD64 value)
    {
        _snwprintf(text, 31, L"%0*I64X", kAddressDigits, static_cast<unsigned long long>(value));
        text[31] = 0;
    }
    wchar_t text[32];
};

// The system's text for an error, in a fixed buffer (nothing is allocated).
struct ErrorText
{
    explicit ErrorText(DWORD error)
    {
        text[0] = 0;
        // Inserts are ignored because no arguments are supplied for them. On failure the count is
        // 0 and the text stays empty.
        DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                 MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, 511, nullptr);
        // System messages end in a line break, which would split the log line.
        while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' '))
            --n;
        text[n] = 0;
    }
    wchar_t text[512];
};

// Narrow text of the symbol handler, converted with the conversion code page into out.
void Widen(const char* text, wchar_t* out, int size)
{
    // With -1 the terminator is converted and counted too, so n - 1 is its place. A failed
    // conversion, which includes a text too long for out, returns 0 and leaves an empty text.
    int n = MultiByteToWideChar(vmo::ConversionCodePage(), 0, text, -1, out, size);
    out[n > 0 ? n - 1 : 0] = 0;
    out[size - 1] = 0;
}

// Returns a pointer into path, not a copy: "C:\src\a.cpp" gives "a.cpp", and a path without a
// separator comes back whole.
const wchar_t* AfterLastSeparator(const wchar_t* path)
{
    const wchar_t* leaf = path;
    for (const wchar_t* p = path; *p != 0; ++p)
        if (*p == L'\\' || *p == L'/')
            leaf = p + 1;
    return leaf;
}

// Committed and neither no-access nor a guard page. Asked before each read: a read
// through the process's own memory does not honour page protection everywhere.
bool IsReadable(const void* address)
{
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(address, &info, sizeof(info)) != sizeof(info))
        return false;
    return info.State == MEM_COMMIT && info.Protect != 0 &&
           (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) == 0;
}

// The page can change between the query and the read, so the byte is fetched with
// ReadProcessMemory, which reports failure where a plain access would fault.
bool ReadByte(const unsigned char* address, unsigned char& byte)
{
    if (!IsReadable(address))
        return false;
    SIZE_T read = 0;
    return ReadProcessMemory(GetCurrentProcess(), address, &byte, 1, &read) && read == 1;
}

// A walk failure with no error, or "invalid address", is the end of the stack.
bool IsEndOfStack(DWORD error)
{
    return error == 0 || error == ERROR_INVALID_ADDRESS;
}

// StackWalk64 wants its first frame primed with these three flat addresses; from then on it fills
// in the frame itself.
STACKFRAME64 FrameOf(const CONTEXT& context)
{
    STACKFRAME64 frame = {};
    frame.AddrPC.Offset = Ip(context);
    frame.AddrPC.Mode = AddrModeFlat;
    frame.AddrStack.Offset = Sp(context);
    frame.AddrStack.Mode = AddrModeFlat;
    frame.AddrFrame.Offset = Fp(context);
    frame.AddrFrame.Mode = AddrModeFlat;
    return frame;
}

bool WalkOne(HANDLE process, HANDLE thread, STACKFRAME64& frame, CONTEXT& context, DWORD& error,
             PREAD_PROCESS_MEMORY_ROUTINE64 read = nullptr)
{
    // StackWalk64 does not reliably set an error when it stops. Without this reset a stale code
    // would be taken as the reason and reported by the callers.
    SetLastError(0);
    // frame and context are both input and output: each call moves them on to the caller's frame,
    // so one pair must serve the whole walk. A null read routine makes the library read the live
    // process.
    BOOL ok = StackWalk64(kMachine, process, thread, &frame, &context, read, SymFunctionTableAccess64,
                          SymGetModuleBase64, nullptr);
    error = GetLastError();
    // A zero program counter ends the walk even when the call itself succeeded.
    return ok && frame.AddrPC.Offset != 0;
}

const void* AddressOf(DWORD64 address)
{
    return reinterpret_cast<const void*>(static_cast<DWORD_PTR>(address));
}

// The byte source of a memory dump: the live memory, or a snapshot taken before.
typedef bool (*ByteReader)(const void* source, DWORD64 address, unsigned char& byte);

bool LiveByte(const void*, DWORD64 address, unsigned char& byte)
{
    return ReadByte(static_cast<const unsigned char*>(AddressOf(address)), byte);
}

// The cast is unchecked: source must be a StackSnapshot whenever this reader is passed.
bool SnapshotByte(const void* source, DWORD64 address, unsigned char& byte)
{
    return static_cast<const StackSnapshot*>(source)->ReadByte(address, byte);
}

// The snapshot that the walk's reads come from; set and used under the SymbolContext
// lock only (the debugging library's read routine carries no context of its own).
const StackSnapshot* g_walkSnapshot = nullptr;

// Memory callback for StackWalk64. The process handle is ignored, and with no snapshot set the
// read fails instead of falling back to live memory.
BOOL CALLBACK ReadFromSnapshot(HANDLE, DWORD64 address, PVOID buffer, DWORD size, LPDWORD read)
{
    DWORD n = 0;
    bool ok = g_walkSnapshot != nullptr && g_walkSnapshot->ReadForWalk(address, buffer, size, n);
    if (read != nullptr)
        *read = n;
    return ok ? TRUE : FALSE;
}

void DumpLines(DWORD64 base, size_t length, ByteReader read, const void* source, StackDumpText& text);

}  // namespace

// ---- StackSnapshot ------------------------------------------------------------------

StackSnapshot::StackSnapshot()
    : m_stack(new unsigned char[kStackSnapshotMax]), m_stackBase(0), m_stackLength(0), m_regionStart(0),
      m_regionEnd(0)
{
    ZeroMemory(&m_context, sizeof(m_context));
    m_first.address = m_second.address = 0;
    m_first.length = m_second.length = 0;
    // The buffers are reserved here at their largest size so that Take allocates nothing: a thread
    // suspended inside the heap could hold the heap lock, and an allocation would then wait for it
    // without end.
    m_first.bytes = new unsigned char[kDumpMax];
    m_first.readable = new bool[kDumpMax];
    m_second.bytes = new unsigned char[kFrameDump];
    m_second.readable = new bool[kFrameDump];
}

StackSnapshot::~StackSnapshot()
{
    delete[] m_stack;
    delete[] m_first.bytes;
    delete[] m_first.readable;
    delete[] m_second.bytes;
    delete[] m_second.readable;
}

// Chooses what to dump. With s = 0x1000 and f = 0x1100 the length 0x300 is raised to 0x400, which
// already covers f, so second is empty. With f = 0x3000 the length 0x2200 is cut to 0x1000 and
// second takes 0x200 bytes at 0x3000. The frame register can hold any value when code uses it for
// other purposes, hence the separate range, which also serves f below s.
void StackSnapshot::DumpRanges(DWORD64 stackPointer, DWORD64 framePointer, DumpRange& first, DumpRange& second)
{
    const DWORD64 s = stackPointer & kStackAlign;
    const DWORD64 f = framePointer & kStackAlign;
    DWORD64 length = f > s ? f - s + kFrameDump : kDumpMin;
    if (length < kDumpMin)
        length = kDumpMin;
    if (length > kDumpMax)
        length = kDumpMax;
    first.address = s;
    first.length = static_cast<size_t>(length);
    second.address = f;
    second.length = s + length < f || f < s ? static_cast<size_t>(kFrameDump) : 0;
}

void StackSnapshot::TakeBytes(Bytes& into, const DumpRange& range)
{
    into.address = range.address;
    into.length = range.length;
    // A piece at a time within one small page: it is readable as a whole or not at all,
    // and one read of it is far shorter for the suspended thread than a read per byte.
    for (size_t i = 0; i < range.length;) {
        const DWORD64 at = range.address + i;
        // Bytes left in this page: at 0x12FF20 the offset is 0xF20, so the piece has at most 0xE0
        // bytes and the next one starts at 0x130000.
        const size_t rest = static_cast<size_t>(kSmallPage - (at & (kSmallPage - 1)));
        const size_t n = rest < range.length - i ? rest : range.length - i;
        const bool readable = IsReadable(AddressOf(at));
        SIZE_T read = 0;
        if (readable && ReadProcessMemory(GetCurrentProcess(), AddressOf(at), into.bytes + i, n, &read) && read == n) {
            for (size_t k = 0; k < n; ++k)
                into.readable[i + k] = true;
        } else {
            // When the page is unreadable, its bytes are marked so without being read. When just
            // the block read failed or came up short, the bytes are tried singly. Either way each
            // flag of the range is rewritten, so nothing remains from an earlier Take.
            for (size_t k = 0; k < n; ++k)
                into.readable[i + k] = readable && LiveByte(nullptr, at + k, into.bytes[i + k]);
        }
        i += n;
    }
}

// Runs while the thread may be suspended, so it must neither allocate, log nor wait for a lock. It
// replaces the whole former content of the snapshot.
void StackSnapshot::Take(const CONTEXT& context)
{
    m_context = context;
    DumpRange first, second;
    DumpRanges(Sp(context), Fp(context), first, second);
    TakeBytes(m_first, first);
    TakeBytes(m_second, second);

    // The stack from the stack pointer to the end of its region: the frames of the walk.
    m_stackBase = Sp(context) & kStackAlign;
    // Cleared before the checks: after an early return the walk must not find the stack of an
    // earlier Take.
    m_stackLength = 0;
    m_regionStart = m_regionEnd = 0;
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(AddressOf(m_stackBase), &info, sizeof(info)) != sizeof(info) || info.State != MEM_COMMIT)
        return;
    // AllocationBase is the start of the whole stack reservation, so the region includes the pages
    // below the stack pointer. It is set before the readability test, so ReadForWalk refuses live
    // reads there even when nothing could be copied.
    m_regionStart = reinterpret_cast<DWORD_PTR>(info.AllocationBase);
    m_regionEnd = reinterpret_cast<DWORD_PTR>(info.BaseAddress) + info.RegionSize;
    if (!IsReadable(AddressOf(m_stackBase)))
        return;
    // Counted from the aligned stack pointer towards the higher addresses, where the callers'
    // frames lie; when the limit cuts it, the outermost frames are lost.
    DWORD64 length = m_regionEnd - m_stackBase;
    if (length > kStackSnapshotMax)
        length = kStackSnapshotMax;
    SIZE_T read = 0;
    ReadProcessMemory(GetCurrentProcess(), AddressOf(m_stackBase), m_stack, static_cast<SIZE_T>(length), &read);
    // The number of bytes really copied decides, so ReadForWalk serves no part of the buffer that
    // was not filled.
    m_stackLength = read;
}

bool StackSnapshot::ByteOf(const Bytes& from, DWORD64 address, unsigned char& byte)
{
    // The order matters: the first test keeps the unsigned subtraction from wrapping, the second
    // keeps the index inside the readable array.
    if (address < from.address || address - from.address >= from.length || !from.readable[address - from.address])
        return false;
    byte = from.bytes[address - from.address];
    return true;
}

bool StackSnapshot::ReadByte(DWORD64 address, unsigned char& byte) const
{
    return ByteOf(m_first, address, byte) || ByteOf(m_second, address, byte);
}

// Answers a walk's read from the copied stack, refuses the rest of the stack's region, and reads
// other addresses live.
bool StackSnapshot::ReadForWalk(DWORD64 address, void* buffer, DWORD size, DWORD& read) const
{
    read = 0;
    const DWORD64 end = address + size;
    // A range that wraps past the top of the address space would pass the comparisons below.
    if (end < address)
        return false;
    // The request must lie wholly in the copy: with base 0x12F000 and length 0x1000, 8 bytes at
    // 0x12FFF8 end at 0x130000 and are served, 8 bytes at 0x12FFFC are not.
    if (address >= m_stackBase && end <= m_stackBase + m_stackLength) {
        memcpy(buffer, m_stack + (address - m_stackBase), size);
        read = size;
        return true;
    }
    // The rest of the stack has changed since: never mixed with the copy.
    if (address < m_regionEnd && end > m_regionStart)
        return false;
    // Outside the stack the walk needs code and unwind data of the modules, which are not in the
    // snapshot.
    SIZE_T n = 0;
    BOOL ok = ReadProcessMemory(GetCurrentProcess(), AddressOf(address), buffer, size, &n);
    read = static_cast<DWORD>(n);
    return ok && n == size;
}

// ---- StackDumpText ------------------------------------------------------------------

StackDumpText::StackDumpText(size_t capacity)
    : m_block(new wchar_t[capacity + 1]), m_capacity(capacity), m_used(0), m_lines(0), m_full(false)
{
}

StackDumpText::~StackDumpText()
{
    delete[] m_block;
}

// Appends one formatted line to the block, where lines stand one after another, each with its
// terminator. It allocates nothing; once the block is full, further lines are dropped until Flush.
void StackDumpText::Add(const wchar_t* format, ...)
{
    if (m_full)
        return;
    wchar_t line[kLineChars];
    va_list args;
    va_start(args, format);
    int n = _vsnwprintf(line, kLineChars - 1, format, args);
    va_end(args);
    // A negative count means the line did not fit and was cut. The terminator is set by hand
    // because _vsnwprintf omits it when the text fills the buffer.
    size_t length = n < 0 ? kLineChars - 1 : static_cast<size_t>(n);
    line[length] = 0;
    static const wchar_t kCut[] = L"(stack dump cut: no room for more lines)";
    const size_t reserve = sizeof(kCut) / sizeof(wchar_t);
    // Room for the notice is held back with each accepted line, so it still fits later. The notice
    // takes 41 characters with its terminator: with a capacity of 1000 and 900 used, a line of 58
    // is accepted (900 + 58 + 1 + 41 = 1000), one of 59 brings the notice.
    if (m_used + length + 1 + reserve > m_capacity) {
        wmemcpy(m_block + m_used, kCut, reserve);
        m_used += reserve;
        ++m_lines;
        m_full = true;
        return;
    }
    wmemcpy(m_block + m_used, line, length + 1);
    m_used += length + 1;
    ++m_lines;
}

// Empties the block and lifts the full mark, so the object can be filled again. It calls the
// logger, so it must not run while another thread is held suspended.
void StackDumpText::Flush()
{
    for (size_t pos = 0; pos < m_used;) {
        const wchar_t* line = m_block + pos;
        // The line goes in as an argument, never as the format, since symbol names and dumped
        // characters can contain "%".
        DebugLogPrint(3, L"%s", line);
        pos += wcslen(line) + 1;
    }
    m_used = 0;
    m_lines = 0;
    m_full = false;
}

// Joins the lines with line breaks and leaves the block as it is, so Flush can still follow.
std::wstring StackDumpText::Text() const
{
    std::wstring text;
    for (size_t pos = 0; pos < m_used;) {
        const wchar_t* line = m_block + pos;
        text += line;
        text += L'\n';
        pos += wcslen(line) + 1;
    }
    return text;
}

// ---- Memory dump --------------------------------------------------------------------

namespace {

// Writes rows of 16 bytes; a length that is not a multiple of 16 is rounded down, so 40 gives two
// rows. The heading states the rounded length even when unreadable memory ends the dump sooner.
void DumpLines(DWORD64 base, size_t length, ByteReader read, const void* source, StackDumpText& text)
{
    const size_t lines = length / 16;
    text.Add(L"Memory dump %s, length %d", Hex(base).text, static_cast<int>(lines * 16));
    for (size_t l = 0; l < lines; ++l) {
        const DWORD64 at = base + l * 16;
        wchar_t line[128];
        int n = _snwprintf(line, 127, L"%s: ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ??  *................*",
                           Hex(at).text);
        line[127] = 0;
        const int hexStart = kAddressDigits + 2;
        // Steps back over the closing star and 16 dots. With 8 address digits the row has 77
        // characters: hex starts at 10, the dots at 60, and byte 2 is written at 10 + 2 * 3 = 16.
        const int charStart = n - 17;
        for (int i = 0; i < 16; ++i) {
            unsigned char byte = 0;
            if (!read(source, at + i, byte))
                break;
            static const wchar_t kDigits[] = L"0123456789ABCDEF";
            line[hexStart + i * 3] = kDigits[byte >> 4];
            line[hexStart + i * 3 + 1] = kDigits[byte & 15];
            // Printable ASCII alone is shown; a control character could break the log line.
            if (byte >= 0x20 && byte < 0x7F)
                line[charStart + i] = static_cast<wchar_t>(byte);
        }
        text.Add(L"  %s", line);
        unsigned char next = 0;
        if (!read(source, at + 16, next))
            break;
    }
}

}  // namespace

void MemoryDump(const void* address, size_t length, StackDumpText& text)
{
    DumpLines(reinterpret_cast<DWORD_PTR>(address), length, LiveByte, nullptr, text);
}

void MemoryDump(const void* address, size_t length)
{
    StackDumpText text;
    MemoryDump(address, length, text);
    text.Flush();
}

// ---- Stack walk ---------------------------------------------------------------------

int StackWalkDump(HANDLE thread, const CONTEXT& context, StackDumpText& text)
{
    StackSnapshot snapshot;
    snapshot.Take(context);
    return StackWalkDump(thread, snapshot, text);
}

// Expects the caller to hold the SymbolContext lock, initialized, because it sets g_walkSnapshot
// and calls the debugging library. The result is 0 without a symbol context and otherwise 1, even
// when the walk stopped on an error; the text tells of that.
int StackWalkDump(HANDLE thread, const StackSnapshot& snapshot, StackDumpText& text)
{
    SymbolContext* symbols = SymbolContext::Process();
    if (symbols == nullptr)
        return 0;
    HANDLE process = symbols->ProcessHandle();
    // A copy, because StackWalk64 changes the context as it goes and the snapshot has to stay as
    // taken.
    CONTEXT walkContext = snapshot.Context();
    STACKFRAME64 frame = FrameOf(walkContext);

    text.Add(L"Stack Frame Context: ESP=%s  EBP=%s", Hex(frame.AddrStack.Offset).text,
             Hex(frame.AddrFrame.Offset).text);
    StackSnapshot::DumpRange first, second;
    StackSnapshot::DumpRanges(frame.AddrStack.Offset, frame.AddrFrame.Offset, first, second);
    DumpLines(first.address, first.length, SnapshotByte, &snapshot, text);
    if (second.length > 0)
        DumpLines(second.address, second.length, SnapshotByte, &snapshot, text);

    // The former value is put back after the loop, so a walk nested in another returns the outer
    // one its snapshot. The loop is therefore left by break, not by return.
    const StackSnapshot* previous = g_walkSnapshot;
    g_walkSnapshot = &snapshot;
    alignas(8) unsigned char symbolBuffer[kSymbolRecord];
    wchar_t wide[kLineChars];
    for (int number = 1;; ++number) {
        // A damaged stack can link frames in a circle, so the walk needs a fixed end. The test
        // stands before the step: the permitted number of frames is written, then this line.
        if (number > kStackDumpMaxFrames) {
            text.Add(L"Quitting StackWalkDump after %d iterations", kStackDumpMaxFrames);
            break;
        }
        DWORD error = 0;
        if (!WalkOne(process, thread, frame, walkContext, error, ReadFromSnapshot)) {
            if (!IsEndOfStack(error))
                text.Add(L"StackWalk failed with error code <%x> - %s", error, ErrorText(error).text);
            break;
        }
        text.Add(L"PC Address: %s, ESP=%s EBP=%s, Parameters (1-4):(0x%s 0x%s 0x%s 0x%s)",
                 Hex(frame.AddrPC.Offset).text, Hex(frame.AddrStack.Offset).text, Hex(frame.AddrFrame.Offset).text,
                 Hex(frame.Params[0]).text, Hex(frame.Params[1]).text, Hex(frame.Params[2]).text,
                 Hex(frame.Params[3]).text);
        SetLastError(0);
        DWORD64 moduleBase = SymGetModuleBase64(process, frame.AddrPC.Offset);
        if (moduleBase == 0) {
            DWORD e = GetLastError();
            text.Add(L"  SymGetModuleBase failed with error code <%x> - %s", e, ErrorText(e).text);
        } else {
            // The walk concerns this very process, so the module's base address can serve as its
            // HMODULE.
            DWORD n = GetModuleFileNameW(reinterpret_cast<HMODULE>(static_cast<DWORD_PTR>(moduleBase)), wide,
                                         static_cast<DWORD>(kLineChars));
            if (n == 0) {
                DWORD e = GetLastError();
                text.Add(L"  GetModuleFileName failed with error code <%x> - %s", e, ErrorText(e).text);
                break;
            }
            // A path cut to the buffer size may come back without a terminator.
            wide[kLineChars - 1] = 0;
            text.Add(L"  Module Name: %s", AfterLastSeparator(wide));
        }
        IMAGEHLP_SYMBOL64* symbol = reinterpret_cast<IMAGEHLP_SYMBOL64*>(symbolBuffer);
        // The buffer is used again for each frame; clearing it keeps the previous name out. The
        // structure size and name limit must be set before the look-up, which relies on them.
        ZeroMemory(symbolBuffer, sizeof(symbolBuffer));
        symbol->SizeOfStruct = sizeof(IMAGEHLP_SYMBOL64);
        symbol->MaxNameLength = static_cast<DWORD>(kSymbolRecord - sizeof(IMAGEHLP_SYMBOL64));
        DWORD64 symbolDisplacement = 0;
        // Without a symbol the frame keeps its address and module lines, and the walk goes on.
        if (!SymGetSymFromAddr64(process, frame.AddrPC.Offset, &symbolDisplacement, symbol))
            continue;
        Widen(symbol->Name, wide, static_cast<int>(kLineChars));
        text.Add(L"  Symbol Information: %s", wide);
        IMAGEHLP_LINE64 line = {};
        line.SizeOfStruct = sizeof(line);
        DWORD displacement = 0;
        if (!SymGetLineFromAddr64(process, frame.AddrPC.Offset, &displacement, &line) || line.FileName == nullptr)
            continue;
        Widen(line.FileName, wide, static_cast<int>(kLineChars));
        if (displacement > 0)
            text.Add(L"  Source File: %s, line %04d+%04d byte(s)", AfterLastSeparator(wide),
                     static_cast<int>(line.LineNumber), static_cast<int>(displacement));
        else
            text.Add(L"  Source File: %s, line %04d", AfterLastSeparator(wide), static_cast<int>(line.LineNumber));
    }
    g_walkSnapshot = previous;
    return 1;
}

// Holds the symbol lock for the walk and the look-ups. A result of 0 also means that the lock or
// the initialization failed, and then no line was added.
int DumpThreadStack(HANDLE thread, const StackSnapshot& snapshot, StackDumpText& text)
{
    SymbolContext* symbols = SymbolContext::Process();
    if (symbols == nullptr || !symbols->LockAndInitialize())
        return 0;
    int result = StackWalkDump(thread, snapshot, text);
    symbols->Unlock();
    return result;
}

int DumpThreadStack(HANDLE thread, const CONTEXT& context, StackDumpText& text)
{
    StackSnapshot snapshot;
    // The copy is made before waiting for the lock, so the wait cannot make it any older than the
    // context.
    snapshot.Take(context);
    return DumpThreadStack(thread, snapshot, text);
}

int DumpThreadStack(HANDLE thread, const CONTEXT& context)
{
    StackDumpText text;
    int result = DumpThreadStack(thread, context, text);
    // Written after DumpThreadStack has released its lock, so the logger is not called under it.
    text.Flush();
    return result;
}

int DumpThreadStackNow(HANDLE thread, DWORD threadId, StackDumpText& text)
{
    SymbolContext* symbols = SymbolContext::Process();
    if (thread == nullptr || symbols == nullptr)
        return 0;
    // The blocks are reserved and the symbol lock taken before the thread stops: the walk,
    // the look-ups and the text run once it runs again.
    StackSnapshot snapshot;
    // Taken before the suspension because the target itself might hold this lock, and waiting for
    // it afterwards would never end. DumpThreadStack takes it again below, so the lock has to
    // permit nesting by its owner.
    if (!symbols->LockAndInitialize())
        return 0;
    CONTEXT context;
    ZeroMemory(&context, sizeof(context));
    bool taken = false;
    if (GetCurrentThreadId() == threadId) {
        // This thread itself: it cannot be suspended, its own context is taken instead.
        RtlCaptureContext(&context);
        snapshot.Take(context);
        taken = true;
    } else if (SuspendThread(thread) != static_cast<DWORD>(-1)) {
        // The flags must be set before the call, as they select the registers to fetch. On x64 the
        // control group brings Rip and Rsp, while Rbp comes with the integer group.
        context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;
        if (GetThreadContext(thread, &context)) {
            snapshot.Take(context);
            taken = true;
        }
        // Reached whether or not the context could be read, so the thread does not stay suspended.
        ResumeThread(thread);
    }
    const int result = taken ? DumpThreadStack(thread, snapshot, text) : 0;
    symbols->Unlock();
    return result;
}

// The context describes the point of the exception, not the handler. It is paired with the current
// thread, so this has to be called on the thread that raised it.
int DumpStackFromException(const EXCEPTION_POINTERS& exception)
{
    if (exception.ContextRecord == nullptr)
        return 0;
    return DumpThreadStack(GetCurrentThread(), *exception.ContextRecord);
}

int DumpStackFromRegisters(DWORD_PTR instructionPointer, DWORD_PTR stackPointer, DWORD_PTR framePointer)
{
    // The walk needs the other registers of a context too on x64; they come from here.
    CONTEXT context;
    ZeroMemory(&context, sizeof(context));
    RtlCaptureContext(&context);
    // Comes after the capture, which would otherwise overwrite the three given values.
    SetRegisters(context, instructionPointer, stackPointer, framePointer);
    return DumpThreadStack(GetCurrentThread(), context);
}

// ---- Call stack as text -------------------------------------------------------------

DWORD CallStackToString(HANDLE thread, const CONTEXT& context, vmo::VMOString& out)
{
    // Appended before any check, so the heading is there even when an error code is returned.
    out += L"#-----    Call Stack   -----\n";
    SymbolContext* symbols = SymbolContext::Process();
    if (symbols == nullptr)
        return ERROR_INVALID_HANDLE;
    if (!symbols->LockAndInitialize())
        return GetLastError();
    // These options hold for the whole process and are not put back. Line loading is what lets
    // SymGetLineFromAddr64 find source lines; deferred loading postpones a module's symbols until
    // they are needed.
    SymSetOptions(SymGetOptions() | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
    HANDLE process = symbols->ProcessHandle();
    CONTEXT walkContext = context;
    STACKFRAME64 frame = FrameOf(context);
    const size_t recordSize = 536;
    IMAGEHLP_SYMBOL64* symbol = static_cast<IMAGEHLP_SYMBOL64*>(std::calloc(1, recordSize + sizeof(IMAGEHLP_SYMBOL64)));
    IMAGEHLP_MODULE64 module = {};
    module.SizeOfStruct = sizeof(module);
    DWORD result = 0;
    wchar_t moduleName[64] = L"", name[kLineChars], file[kLineChars], line[3 * kLineChars];
    for (int number = 1; symbol != nullptr && number <= kStackDumpMaxFrames + 1; ++number) {
        DWORD error = 0;
        // No read routine is passed, so the stack is read live: the thread must not run on through
        // these frames during the walk.
        if (!WalkOne(process, thread, frame, walkContext, error)) {
            result = IsEndOfStack(error) ? 0 : error;
            break;
        }
        if (SymGetModuleBase64(process, frame.AddrPC.Offset) != 0) {
            IMAGEHLP_MODULE64 read = {};
            read.SizeOfStruct = sizeof(read);
            if (SymGetModuleInfo64(process, frame.AddrPC.Offset, &read)) {
                module = read;
                Widen(module.ModuleName, moduleName, 64);
            }
        }
        ZeroMemory(symbol, recordSize);
        symbol->SizeOfStruct = sizeof(IMAGEHLP_SYMBOL64);
        symbol->MaxNameLength = 256;
        DWORD64 symbolDisplacement = 0;
        SetLastError(0);
        if (!SymGetSymFromAddr64(process, frame.AddrPC.Offset, &symbolDisplacement, symbol)) {
            result = GetLastError();
            // A frame without a symbol is passed over in silence but still counted, so the numbers
            // can jump from 1 to 3. Another error ends the walk and becomes the result.
            if (IsEndOfStack(result)) {
                result = 0;
                continue;
            }
            break;
        }
        Widen(symbol->Name, name, static_cast<int>(kLineChars));
        _snwprintf(line, 3 * kLineChars - 1, L"#\t%d:\t%s!%s\n", number, moduleName, name);
        line[3 * kLineChars - 1] = 0;
        out += line;
        OutputDebugStringW(line);
        IMAGEHLP_LINE64 source = {};
        source.SizeOfStruct = sizeof(source);
        DWORD displacement = 0;
        SetLastError(0);
        if (SymGetLineFromAddr64(process, frame.AddrPC.Offset, &displacement, &source) && source.FileName != nullptr) {
            Widen(source.FileName, file, static_cast<int>(kLineChars));
            // The plus flag writes the sign as well, so a displacement of 7 reads "+7 bytes".
            _snwprintf(line, 3 * kLineChars - 1, L"#\t\t%s(%lu) %+ld bytes\n", file,
                       static_cast<unsigned long>(source.LineNumber), static_cast<long>(displacement));
            line[3 * kLineChars - 1] = 0;
            out += line;
            OutputDebugStringW(line);
        } else {
            result = GetLastError();
            // Missing line information is normal and resets the result to 0; another error ends
            // the walk, with this frame's symbol line already in the string.
            if (!IsEndOfStack(result))
                break;
            result = 0;
        }
    }
    // The loop is left by break or by its condition, never by return, so the record is freed and
    // the lock released on each way out.
    std::free(symbol);
    symbols->Unlock();
    return result;
}
