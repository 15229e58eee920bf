/*
 * Finds resources in the module's resource instance and turns them into strings, icons and
 * bitmaps. The loaders share one path: the instance falls back to the program file when none is
 * set, and the lookup tries the wanted language before the platform's default order. The overloads
 * without a language pass on the chosen one. The instances, the language and the pointer to the
 * process's module are atomics, so threads can read them without a lock. Missing or malformed data
 * gives an empty result.
 */
#include "winui/AppModule.h"

namespace winui {

namespace {

// Set by the first module constructed and cleared by that module's destructor; the pointer does
// not own the object.
std::atomic<CAppModule*> g_current{nullptr};

// Bytes of a resource in an explicit language; a language of 0, or one that lacks the
// resource, falls back to the platform's default order (neutral, thread, user, system).
const BYTE* FindResourceBytes(HINSTANCE instance, LPCWSTR type, LPCWSTR name, LANGID language,
                              DWORD* size)
{
    HRSRC found = nullptr;
    if (language != 0)
        found = ::FindResourceExW(instance, type, name, language);
    if (!found)
        found = ::FindResourceExW(instance, type, name, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    if (!found)
        return nullptr;
    // The bytes belong to the loaded module: callers must not free or change them, and they stay
    // valid only while that module is loaded. The size is written on success alone.
    HGLOBAL loaded = ::LoadResource(instance, found);
    const BYTE* bytes = loaded ? static_cast<const BYTE*>(::LockResource(loaded)) : nullptr;
    if (!bytes)
        return nullptr;
    *size = ::SizeofResource(instance, found);
    return bytes;
}

// An uninitialised module loads from the program file.
HINSTANCE ResourceInstanceOr(HINSTANCE instance)
{
    return instance ? instance : ::GetModuleHandleW(nullptr);
}

}  // namespace

CAppModule::CAppModule() : m_instance(nullptr), m_resourceInstance(nullptr), m_uiLanguage(0)
{
    CAppModule* none = nullptr;
    // The exchange succeeds only while no module is registered, so a second module does not
    // displace the first.
    g_current.compare_exchange_strong(none, this);
}

CAppModule::~CAppModule()
{
    // A copy of this is needed because a failed exchange overwrites its first argument. A module
    // that is not the registered one leaves g_current alone.
    CAppModule* self = this;
    g_current.compare_exchange_strong(self, nullptr);
}

HRESULT CAppModule::Init(HINSTANCE instance)
{
    if (!instance)
        return E_INVALIDARG;
    m_instance.store(instance);
    HINSTANCE none = nullptr;
    // Stored only when still null, so a resource library named before Init stays in force.
    m_resourceInstance.compare_exchange_strong(none, instance);
    return S_OK;
}

void CAppModule::Term()
{
    // Later loads fall back to the program file; the chosen language is kept.
    m_instance.store(nullptr);
    m_resourceInstance.store(nullptr);
}

HINSTANCE CAppModule::SetResourceInstance(HINSTANCE instance)
{
    return m_resourceInstance.exchange(instance);
}

CAppModule* CAppModule::Current()
{
    return g_current.load();
}

HINSTANCE ResourceInstance()
{
    CAppModule* module = CAppModule::Current();
    return ResourceInstanceOr(module ? module->GetResourceInstance() : nullptr);
}

std::wstring CAppModule::LoadString(UINT id) const
{
    return LoadString(id, GetUiLanguage());
}

std::wstring CAppModule::LoadString(UINT id, LANGID language) const
{
    HINSTANCE instance = ResourceInstanceOr(GetResourceInstance());
    // Strings are stored sixteen to a block, block n + 1 holding ids 16n to 16n + 15; each
    // entry is a 16-bit length followed by that many characters, without terminator.
    DWORD size = 0;
    // Id 37 lies in block (37 >> 4) + 1 = 3, as entry 37 & 15 = 5.
    const BYTE* bytes = FindResourceBytes(instance, RT_STRING, MAKEINTRESOURCEW((id >> 4) + 1),
                                          language, &size);
    if (!bytes)
        return std::wstring();
    const WCHAR* p = reinterpret_cast<const WCHAR*>(bytes);
    const WCHAR* end = p + size / sizeof(WCHAR);
    for (UINT i = 0; i < (id & 15); ++i) {
        if (p >= end)
            return std::wstring();
        // Steps over the length and its characters; an unused id is a lone zero length, so it
        // moves on by one.
        p += 1 + *p;
    }
    // Checks the length itself before reading it, then that the whole text lies inside the block.
    if (p >= end || p + 1 + *p > end)
        return std::wstring();
    return std::wstring(p + 1, *p);
}

UniqueIcon CAppModule::LoadIcon(UINT id, int cx, int cy) const
{
    return LoadIcon(id, cx, cy, GetUiLanguage());
}

UniqueIcon CAppModule::LoadIcon(UINT id, int cx, int cy, LANGID language) const
{
    HINSTANCE instance = ResourceInstanceOr(GetResourceInstance());
    DWORD size = 0;
    const BYTE* group = FindResourceBytes(instance, RT_GROUP_ICON, MAKEINTRESOURCEW(id), language,
                                          &size);
    if (!group)
        return UniqueIcon();
    // The group is a directory of sizes and depths without pixels; this picks the id of the
    // closest image, which is a resource of its own.
    int imageId = ::LookupIconIdFromDirectoryEx(const_cast<BYTE*>(group), TRUE, cx, cy,
                                                LR_DEFAULTCOLOR);
    if (imageId == 0)
        return UniqueIcon();
    // Reuses size, which from here on is the length of the image, as the icon's creation needs.
    const BYTE* image = FindResourceBytes(instance, RT_ICON, MAKEINTRESOURCEW(imageId), language,
                                          &size);
    if (!image)
        return UniqueIcon();
    return UniqueIcon(::CreateIconFromResourceEx(const_cast<BYTE*>(image), size, TRUE, 0x00030000,
                                                 cx, cy, LR_DEFAULTCOLOR));
}

UniqueBitmap CAppModule::LoadBitmap(UINT id) const
{
    return LoadBitmap(id, GetUiLanguage());
}

UniqueBitmap CAppModule::LoadBitmap(UINT id, LANGID language) const
{
    HINSTANCE instance = ResourceInstanceOr(GetResourceInstance());
    DWORD size = 0;
    const BYTE* bytes = FindResourceBytes(instance, RT_BITMAP, MAKEINTRESOURCEW(id), language, &size);
    if (!bytes || size < sizeof(BITMAPINFOHEADER))
        return UniqueBitmap();
    // A bitmap resource is a BITMAPINFO (header, then masks or colour table) and its pixels.
    const BITMAPINFOHEADER* header = reinterpret_cast<const BITMAPINFOHEADER*>(bytes);
    if (header->biSize < sizeof(BITMAPINFOHEADER) || header->biSize > size || header->biWidth <= 0 ||
        header->biHeight == 0 || header->biPlanes != 1)
        return UniqueBitmap();
    if (header->biCompression != BI_RGB && header->biCompression != BI_BITFIELDS)
        return UniqueBitmap();
    DWORD colours = header->biClrUsed;
    // Zero means the full table for the depth: 8 bits give 256 entries, or 1024 bytes.
    if (colours == 0 && header->biBitCount <= 8)
        colours = 1u << header->biBitCount;
    DWORD tableBytes = colours * sizeof(RGBQUAD);
    // The three masks follow the header only when it is the basic one; longer headers contain
    // them.
    if (header->biCompression == BI_BITFIELDS && header->biSize == sizeof(BITMAPINFOHEADER))
        tableBytes += 3 * sizeof(DWORD);
    // Rows are padded to 4 bytes: 10 pixels of 24 bits are 30 bytes, and (240 + 31) / 32 * 4 gives
    // 32.
    ULONGLONG stride = ((ULONGLONG(header->biWidth) * header->biBitCount + 31) / 32) * 4;
    // A negative height marks rows stored from the top down; the size needs its magnitude.
    LONG height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    ULONGLONG pixelBytes = stride * ULONGLONG(height);
    ULONGLONG offset = ULONGLONG(header->biSize) + tableBytes;
    // The copy below reads exactly this range, so a truncated resource is turned away here.
    if (offset + pixelBytes > size)
        return UniqueBitmap();
    void* pixels = nullptr;
    // The section gets pixel memory of its own, so the bitmap does not depend on the resource
    // staying loaded.
    UniqueBitmap bitmap(::CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(bytes),
                                           DIB_RGB_COLORS, &pixels, nullptr, 0));
    if (!bitmap || !pixels)
        return UniqueBitmap();
    ::CopyMemory(pixels, bytes + offset, static_cast<SIZE_T>(pixelBytes));
    ::GdiFlush();
    return bitmap;
}

}  // namespace winui
