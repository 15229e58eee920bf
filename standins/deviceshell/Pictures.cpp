// Icons and thumbnails of device items. Icons come from the system's own icon file, one
// index per kind of item; a picture's thumbnail is its bytes read from the device and
// scaled by GDI+ on the thread that asks (the file manager's thumbnail worker).
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <gdiplus.h>

#include <mutex>
#include <new>

#include "standins/deviceshell/ComBase.h"
#include "standins/deviceshell/DeviceFolder.h"
#include "standins/deviceshell/FolderOperations.h"

namespace deviceshell {

namespace {

// Pictures larger than this are not read for a thumbnail.
const size_t THUMBNAIL_SOURCE_LIMIT = 32u * 1024 * 1024;

enum IconKind { ICON_FILE = 0, ICON_PICTURE = 1, ICON_FOLDER = 3, ICON_CARD = 7 };

IconKind KindOf(const ItemRef& item)
{
    if (item.item.flags & ITEM_CARD)
        return ICON_CARD;
    if (item.folder())
        return ICON_FOLDER;
    return IsImageName(WideOf(item.item.name)) ? ICON_PICTURE : ICON_FILE;
}

// The system's own icon for a kind of item: the icon a local item of that name and kind
// would show, so that the device pane looks like the local one.
bool SystemIconOf(const std::wstring& name, DWORD attributes, std::wstring* file, int* index)
{
    SHFILEINFOW info = {};
    if (!SHGetFileInfoW(name.c_str(), attributes, &info, sizeof(info), SHGFI_ICONLOCATION | SHGFI_USEFILEATTRIBUTES) ||
        !info.szDisplayName[0])
        return false;
    *file = info.szDisplayName;
    *index = info.iIcon;
    return true;
}

class ExtractIcon : public ComObject<IExtractIconW>
{
public:
    ExtractIcon(IconKind kind, const std::wstring& name) : m_kind(kind), m_name(name) {}

    HRESULT STDMETHODCALLTYPE GetIconLocation(UINT, PWSTR file, UINT size, int* index, UINT* flags) override
    {
        if (!file || !index || !flags || size == 0)
            return E_INVALIDARG;
        std::wstring location;
        int at = 0;
        const bool folder = m_kind == ICON_FOLDER;
        if (m_kind == ICON_CARD ||
            !SystemIconOf(folder ? L"folder" : L"item" + ExtensionOf(m_name),
                          folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL, &location, &at)) {
            wchar_t system[MAX_PATH];
            const UINT n = GetSystemDirectoryW(system, MAX_PATH);
            if (n == 0 || n >= MAX_PATH - 12)
                return E_FAIL;
            location = std::wstring(system) + L"\\shell32.dll";
            at = m_kind;
        }
        lstrcpynW(file, location.c_str(), static_cast<int>(size));
        *index = at;
        *flags = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Extract(PCWSTR file, UINT index, HICON* large, HICON* small, UINT sizes) override
    {
        if (!file)
            return E_INVALIDARG;
        // S_FALSE leaves the extraction from the location to the caller.
        return SHDefExtractIconW(file, static_cast<int>(index), 0, large, small, sizes) == S_OK ? S_OK : S_FALSE;
    }

protected:
    bool Answers(REFIID iid) override { return iid == IID_IExtractIconW; }

private:
    static std::wstring ExtensionOf(const std::wstring& name)
    {
        const wchar_t* ext = PathFindExtensionW(name.c_str());
        return ext ? std::wstring(ext) : std::wstring();
    }

    IconKind m_kind;
    std::wstring m_name;
};

ULONG_PTR StartGdiplus()
{
    static std::once_flag once;
    static ULONG_PTR token = 0;
    std::call_once(once, [] {
        Gdiplus::GdiplusStartupInput input;
        // Never shut down: the module stays loaded and worker threads may still draw.
        Gdiplus::GdiplusStartup(&token, &input, nullptr);
    });
    return token;
}

// The picture scaled to fit the box, keeping its proportions, as a 32-bit bitmap.
HRESULT Thumbnail(const std::vector<BYTE>& bytes, SIZE box, HBITMAP* out)
{
    using namespace Gdiplus;
    using namespace Gdiplus::DllExports;
    if (!StartGdiplus())
        return E_FAIL;
    IStream* stream = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
    if (!stream)
        return E_OUTOFMEMORY;
    GpBitmap* source = nullptr;
    Status s = GdipCreateBitmapFromStream(stream, &source);
    stream->Release();
    if (s != Ok || !source)
        return E_FAIL;
    UINT width = 0, height = 0;
    GdipGetImageWidth(source, &width);
    GdipGetImageHeight(source, &height);
    HRESULT hr = E_FAIL;
    if (width > 0 && height > 0 && box.cx > 0 && box.cy > 0) {
        const double scale = (static_cast<double>(box.cx) / width < static_cast<double>(box.cy) / height)
                                 ? static_cast<double>(box.cx) / width
                                 : static_cast<double>(box.cy) / height;
        INT w = static_cast<INT>(width * scale + 0.5), h = static_cast<INT>(height * scale + 0.5);
        if (w < 1)
            w = 1;
        if (h < 1)
            h = 1;
        GpBitmap* target = nullptr;
        if (GdipCreateBitmapFromScan0(w, h, 0, PixelFormat32bppARGB, nullptr, &target) == Ok && target) {
            GpGraphics* graphics = nullptr;
            if (GdipGetImageGraphicsContext(target, &graphics) == Ok && graphics) {
                GdipSetInterpolationMode(graphics, InterpolationModeHighQualityBicubic);
                // Mirrored edges: the filter would otherwise blend the transparent outside
                // into the border of the picture.
                GpImageAttributes* edges = nullptr;
                if (GdipCreateImageAttributes(&edges) == Ok && edges &&
                    GdipSetImageAttributesWrapMode(edges, WrapModeTileFlipXY, 0, FALSE) == Ok &&
                    GdipDrawImageRectRectI(graphics, source, 0, 0, w, h, 0, 0, static_cast<INT>(width),
                                           static_cast<INT>(height), UnitPixel, edges, nullptr, nullptr) == Ok &&
                    GdipCreateHBITMAPFromBitmap(target, out, 0xFFFFFFFF) == Ok)
                    hr = S_OK;
                if (edges)
                    GdipDisposeImageAttributes(edges);
                GdipDeleteGraphics(graphics);
            }
            GdipDisposeImage(target);
        }
    }
    GdipDisposeImage(source);
    return hr;
}

class ExtractImage : public ComObject<IExtractImage>
{
public:
    ExtractImage(Folder* folder, const ItemRef& item) : m_folder(folder), m_item(item) { m_folder->AddRef(); }
    ~ExtractImage() override { m_folder->Release(); }

    HRESULT STDMETHODCALLTYPE GetLocation(LPWSTR location, DWORD size, DWORD* priority, const SIZE* box, DWORD,
                                          DWORD* flags) override
    {
        if (!location || size == 0 || !box)
            return E_INVALIDARG;
        m_box = *box;
        // The key changes with the file, so a cached picture of an older one is not reused.
        wchar_t stamp[64];
        wsprintfW(stamp, L"|%I64x|%I64x|%ldx%ld", m_item.item.size, m_item.item.modified, box->cx, box->cy);
        const std::wstring key = L"vmo-device:" + m_item.path + stamp;
        if (key.size() >= size)
            return E_INVALIDARG;
        lstrcpynW(location, key.c_str(), static_cast<int>(size));
        if (priority)
            *priority = IEIT_PRIORITY_NORMAL;
        const bool async = flags && (*flags & IEIFLAG_ASYNC);
        if (flags)
            *flags = IEIFLAG_CACHE;
        return async ? E_PENDING : S_OK;
    }

    HRESULT STDMETHODCALLTYPE Extract(HBITMAP* bitmap) override
    {
        if (!bitmap)
            return E_POINTER;
        *bitmap = nullptr;
        ConnectionRef c = m_folder->connection();
        std::vector<BYTE> bytes;
        HRESULT hr = ReadDeviceFile(c.get(), m_item.path, THUMBNAIL_SOURCE_LIMIT, &bytes);
        if (FAILED(hr))
            return hr;
        return Thumbnail(bytes, m_box, bitmap);
    }

protected:
    bool Answers(REFIID iid) override { return iid == IID_IExtractImage; }

private:
    Folder* m_folder;
    ItemRef m_item;
    SIZE m_box = {100, 100};
};

} // namespace

bool IsImageName(const std::wstring& name)
{
    static const wchar_t* const extensions[] = {L".jpg", L".jpeg", L".png", L".gif", L".bmp"};
    const wchar_t* ext = PathFindExtensionW(name.c_str());
    for (const wchar_t* e : extensions) {
        if (lstrcmpiW(ext, e) == 0)
            return true;
    }
    return false;
}

HRESULT CreateExtractIcon(const ItemRef& item, REFIID iid, void** out)
{
    return HandOut(new (std::nothrow) ExtractIcon(KindOf(item), WideOf(item.item.name)), iid, out);
}

HRESULT CreateExtractImage(Folder* folder, const ItemRef& item, REFIID iid, void** out)
{
    if (item.folder() || !IsImageName(WideOf(item.item.name)))
        return E_NOINTERFACE;
    return HandOut(new (std::nothrow) ExtractImage(folder, item), iid, out);
}

} // namespace deviceshell
