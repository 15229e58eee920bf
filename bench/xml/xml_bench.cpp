// A 0x80000-byte Windows-1252 directory listing (about 5000 entries) read the way device
// access reads it: load, check the first child's name, select the entries, then the text of
// each field. The XML layer, raw COM doing the same calls, and loading alone, in one run;
// then the layer 200 times over to watch memory and live objects.
#include "bench/BenchSupport.h"
#include "xml/vmoXML.h"
#include "xml/xmlPlatform.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace vmoXML;

namespace {

const size_t kListingBytes = 0x80000;
const wchar_t* const kFields[] = {L"name", L"size", L"lastmod", L"attrib"};

// Returns exactly kListingBytes bytes. An entry takes 107 to 110 bytes and is added only while
// more than 160 remain, so over 50 are left after the last one, enough for the closing tag.
std::string makeListing()
{
    std::string text = "<list><totalsize>2000000000</totalsize><usedsize>1500000000</usedsize>";
    char entry[256];
    for (int i = 0; text.size() + 160 < kListingBytes; ++i) {
        // Names with Windows-1252 letters above 0x7F, as a European card holds them.
        int n = _snprintf(entry, sizeof(entry),
                          "<file><name>Caf\xe9 n\xb0%05d \x80.jpg</name><size>%d</size>"
                          "<lastmod>%d</lastmod><attrib>%s</attrib></file>",
                          i, 1000 + i * 37, 1200000000 + i, (i % 7) ? "" : "R");
        // _snprintf returns a negative number when the text does not fit; nothing is appended
        // then. Passing the length means the terminator is not relied on.
        text.append(entry, n > 0 ? n : 0);
    }
    // The 7 is the length of the closing list tag, so the spaces fill the text up to just before
    // it.
    text.append(kListingBytes - text.size() - 7, ' ');
    text += "</list>";
    return text;
}

// Both readers add to these fields rather than set them, so the caller has to start from zeros to
// get the figures of one round.
struct Times { double load; double read; };

// The layer, as device access uses it. Returns the number of entries read.
size_t readWithLayer(const vmo::VMOString& listing, Times& times, size_t& checksum)
{
    double t0 = bench::Milliseconds();
    qi_ptr<xmlDocument> doc = createDocument();
    if (!doc || doc->loadXML(listing) != xmlOk)
        return 0;
    double t1 = bench::Milliseconds();
    // The listing has no XML declaration, so the document's first child is the list element
    // itself.
    qi_ptr<xmlNode> list = doc->firstChild();
    if (!list || list->nodeName().Compare("list", true) != 0)
        return 0;
    qi_ptr<xmlNodeList> entries = list->selectNodes(L"file");
    size_t count = 0;
    for (long i = 0;; ++i) {
        // The length is never asked for: the first index past the end gives a null entry, and that
        // ends the loop.
        qi_ptr<xmlElement> entry(entries->item(i));
        if (!entry)
            break;
        // Only the lengths of the texts are summed, which gives main a figure to print beside the
        // COM reader's sum over the same fields.
        for (const wchar_t* field : kFields)
            checksum += entry->childText(field).GetLength();
        ++count;
    }
    double t2 = bench::Milliseconds();
    times.load += t1 - t0;
    times.read += t2 - t1;
    return count;
}

// Makes the layer's sequence of calls by hand, with the same split between load and read time. It
// returns 0 if no document can be created, the load fails or the root is not the list element.
size_t readWithCom(const vmo::VMOString& listing, Times& times, size_t& checksum)
{
    double t0 = bench::Milliseconds();
    IXMLDOMDocument2* doc = nullptr;
    // The second class is tried only when the first cannot be created, and the function gives up
    // only when both fail.
    if (FAILED(CoCreateInstance(detail::CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER,
                                detail::IID_IXMLDOMDocument2, reinterpret_cast<void**>(&doc))) &&
        FAILED(CoCreateInstance(detail::CLSID_DOMDocument30, nullptr, CLSCTX_INPROC_SERVER,
                                detail::IID_IXMLDOMDocument2, reinterpret_cast<void**>(&doc))))
        return 0;
    doc->put_resolveExternals(VARIANT_FALSE);
    doc->put_validateOnParse(VARIANT_FALSE);
    BSTR property = SysAllocString(L"ProhibitDTD");
    VARIANT on;
    VariantInit(&on);
    V_VT(&on) = VT_BOOL;
    V_BOOL(&on) = VARIANT_TRUE;
    doc->setProperty(property, on);
    SysFreeString(property);
    // loadXML takes a BSTR, so the copy of the whole listing is made inside the load time.
    BSTR text = SysAllocString(listing.GetWide());
    VARIANT_BOOL loaded = VARIANT_FALSE;
    HRESULT hr = doc->loadXML(text, &loaded);
    SysFreeString(text);
    double t1 = bench::Milliseconds();
    size_t count = 0;
    IXMLDOMNode* list = nullptr;
    // Compares with S_OK instead of using SUCCEEDED, because MSXML answers S_FALSE, a success
    // code, when the text does not parse or there is no child.
    if (hr == S_OK && loaded && doc->get_firstChild(&list) == S_OK && list) {
        BSTR name = nullptr;
        list->get_nodeName(&name);
        bool isList = name && wcscmp(name, L"list") == 0;
        SysFreeString(name);
        BSTR query = SysAllocString(L"file");
        IXMLDOMNodeList* entries = nullptr;
        if (isList && list->selectNodes(query, &entries) == S_OK && entries) {
            // The field names are allocated once for all entries, so the loop does not pay for
            // them each time. Both breaks below lead to the code that frees them. The size 4 has
            // to match kFields.
            BSTR fields[4];
            for (int f = 0; f < 4; ++f)
                fields[f] = SysAllocString(kFields[f]);
            for (long i = 0;; ++i) {
                IXMLDOMNode* item = nullptr;
                IXMLDOMElement* entry = nullptr;
                if (entries->get_item(i, &item) != S_OK || !item)
                    break;
                HRESULT q = item->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&entry));
                // The element pointer holds a reference of its own, so the node can be released
                // before the result is checked, and the break below leaves nothing behind.
                item->Release();
                if (FAILED(q) || !entry)
                    break;
                for (int f = 0; f < 4; ++f) {
                    IXMLDOMNode* found = nullptr;
                    if (entry->selectSingleNode(fields[f], &found) == S_OK && found) {
                        IXMLDOMElement* element = nullptr;
                        if (SUCCEEDED(found->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&element))) &&
                            element) {
                            BSTR value = nullptr;
                            if (element->get_text(&value) == S_OK && value)
                                checksum += SysStringLen(value);
                            // The value may still be null here, which SysFreeString accepts.
                            SysFreeString(value);
                            element->Release();
                        }
                        found->Release();
                    }
                }
                entry->Release();
                ++count;
            }
            for (BSTR field : fields)
                SysFreeString(field);
            entries->Release();
        }
        SysFreeString(query);
        list->Release();
    }
    doc->Release();
    double t2 = bench::Milliseconds();
    times.load += t1 - t0;
    times.read += t2 - t1;
    return count;
}

// The time is worked out before the local document pointer is destroyed, so releasing the document
// is not counted.
double loadOnly(const vmo::VMOString& listing)
{
    double t0 = bench::Milliseconds();
    qi_ptr<xmlDocument> doc = createDocument();
    if (doc)
        doc->loadXML(listing);
    return bench::Milliseconds() - t0;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 15;
    const int repeats = argc > 2 ? atoi(argv[2]) : 200;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    const std::string narrow = makeListing();
    const vmo::VMOString listing(narrow.c_str(), true);
    std::printf("listing: %u bytes, %d characters\n", static_cast<unsigned>(narrow.size()), listing.GetLength());

    std::vector<double> layerTotal, layerRead, comTotal, comRead, loads;
    size_t entries = 0, layerSum = 0, comSum = 0;
    for (int r = 0; r < rounds; ++r) {
        // Alternate the order so neither side always runs on a warmer heap.
        Times layer = {0, 0}, com = {0, 0};
        size_t a, b;
        if (r % 2) {
            b = readWithCom(listing, com, comSum);
            a = readWithLayer(listing, layer, layerSum);
        } else {
            a = readWithLayer(listing, layer, layerSum);
            b = readWithCom(listing, com, comSum);
        }
        // A reader returns 0 when it fails, so the test for zero also catches the case where both
        // fail and their counts agree.
        if (a != b || a == 0) {
            std::printf("entry counts differ or are zero: layer %u, COM %u\n", unsigned(a), unsigned(b));
            return 1;
        }
        entries = a;
        layerTotal.push_back(layer.load + layer.read);
        layerRead.push_back(layer.read);
        comTotal.push_back(com.load + com.read);
        comRead.push_back(com.read);
        loads.push_back(loadOnly(listing));
    }
    std::printf("entries per listing: %u (field text checksums: layer %u, COM %u)\n", unsigned(entries),
                unsigned(layerSum), unsigned(comSum));
    std::printf("median of %d rounds, ms:  loadXML alone %.1f\n", rounds, bench::Median(loads));
    std::printf("  layer  total %.1f  read %.1f\n", bench::Median(layerTotal), bench::Median(layerRead));
    std::printf("  COM    total %.1f  read %.1f\n", bench::Median(comTotal), bench::Median(comRead));
    // These are ratios of the medians, not medians of the ratios per round: 11.5 ms against 10.0
    // ms gives 1.150. They are only printed and do not affect the exit code.
    std::printf("  layer / COM: total %.3f, read %.3f (aim: at most 1.15)\n",
                bench::Median(layerTotal) / bench::Median(comTotal), bench::Median(layerRead) / bench::Median(comRead));

    SIZE_T early = 0;
    Times ignored = {0, 0};
    size_t sum = 0;
    for (int i = 0; i < repeats; ++i) {
        // Times and checksum are thrown away here; only the memory and the objects left behind
        // matter.
        readWithLayer(listing, ignored, sum);
        // Index 9 is the tenth repeat. Taking the first reading here keeps what the first calls
        // allocate once out of the growth, and it needs at least ten repeats.
        if (i == 9)
            early = bench::PrivateBytes();
    }
    const SIZE_T late = bench::PrivateBytes();
    // SIZE_T is unsigned, so the readings become doubles before the subtraction: going from 30 MB
    // to 28 MB prints -2.0 instead of wrapping to a huge number.
    std::printf("memory over %d repeats: private bytes %.1f MB after 10, %.1f MB after %d (%+.1f MB)\n", repeats,
                early / 1048576.0, late / 1048576.0, repeats, (double(late) - double(early)) / 1048576.0);
    std::printf("live XML objects after the repeats: %ld\n", detail::liveObjectCount());

    CoUninitialize();
    // The XML pointers are locals of the reading functions and gone by now, so a count other than
    // zero means a reference was kept, and the run fails.
    return detail::liveObjectCount() == 0 ? 0 : 1;
}
