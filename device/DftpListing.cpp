/*
 * Turns the XML text of a device listing into file objects. read_dftp_listing loads the text,
 * insists on a "list" element at the top and lets a reader collect the entries, which reach the
 * caller's vector only once the whole listing has been accepted. The request decides the form: the
 * roots of the device, the content of a folder, or a stat answer about a single path. Names and
 * paths go through the device path functions, and times pass from Unix seconds to FILETIME and
 * then to display text.
 */
#include "device/DftpListing.h"

#include <string>

#include "common/CodePageConversion.h"
#include "device/DevicePath.h"
#include "xml/vmoXML.h"

using vmoXML::qi_ptr;
using vmoXML::xmlDocument;
using vmoXML::xmlElement;
using vmoXML::xmlNode;
using vmoXML::xmlNodeList;

namespace {

// Reads leading digits and stops at the first other character, so "12 KB" is 12, while a null text
// or one without digits is 0. A number too large for 64 bits gives UINT64_MAX.
uint64_t read_number(const vmo::VMOString& text)
{
    uint64_t value = 0;
    const wchar_t* p = text.GetWide();
    if (!p)
        return 0;
    // White space is kept in every text of the listing (names are exact); a number
    // written on a line of its own still reads as that number.
    while (*p == L' ' || *p == L'\t' || *p == L'\r' || *p == L'\n')
        ++p;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        const uint64_t digit = static_cast<uint64_t>(*p - L'0');
        // Tests before multiplying, so the product cannot wrap. With value 1844674407370955161 a
        // digit 5 still fits and gives exactly UINT64_MAX, while a digit 6 saturates.
        if (value > (UINT64_MAX - digit) / 10)
            return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

uint64_t number_of(xmlElement* element, const wchar_t* child)
{
    return read_number(element->childText(child));
}

// Tells a missing element from an empty one, which childText alone might not; the choice of the
// attribute source in read_entry depends on it.
bool has_child(xmlElement* element, const wchar_t* child)
{
    qi_ptr<xmlNode> node;
    return element->selectSingleNode(vmo::VMOString(child), node.put()) == vmoXML::xmlOk && node;
}

// The subtraction is unsigned: a device reporting 120 used of 100 would otherwise show a huge free
// size instead of 0.
uint64_t free_of(uint64_t total, uint64_t used)
{
    return used > total ? 0 : total - used;
}

// Gathers the entries of one listing in its own result, so a listing refused halfway leaves
// nothing with the caller. It keeps a reference to the request, which must outlive it.
struct reader
{
    const dftp_listing_request& request;
    std::vector<device_file_object> result;
    uint32_t dropped = 0;

    explicit reader(const dftp_listing_request& r) : request(r) {}

    // false: the listing breaks the form.
    bool read_kind(xmlElement* list, const wchar_t* element_name, uint32_t kind)
    {
        qi_ptr<xmlNodeList> nodes;
        // Having no elements of a kind is normal and is not a broken form; a selection that fails
        // is treated the same way.
        if (list->selectNodes(vmo::VMOString(element_name), nodes.put()) != vmoXML::xmlOk || !nodes)
            return true;
        long count = 0;
        if (nodes->length(&count) != vmoXML::xmlOk)
            return true;
        for (long i = 0; i < count; ++i) {
            qi_ptr<xmlNode> node;
            // A node that cannot be fetched ends this kind early, and the entries read so far
            // stay.
            if (nodes->item(i, node.put()) != vmoXML::xmlOk || !node)
                break;
            qi_ptr<xmlElement> element(node);
            if (!element)
                break;
            if (!read_entry(element.get(), kind))
                return false;
        }
        return true;
    }

    // False condemns the whole listing and is kept for unsafe names. An entry without a name or
    // with an overlong path is skipped with true, and only the latter is counted as dropped.
    bool read_entry(xmlElement* element, uint32_t kind)
    {
        const vmo::VMOString raw_name = element->childText(L"name");
        if (raw_name.GetLength() == 0)
            return true;
        device_file_object entry;
        // A stat answer may carry a path in its name, so the last part is taken; in a listing
        // slashes are simply removed.
        entry.name = request.stat_answer ? device_name_of(raw_name) : strip_slashes(raw_name);
        // The name becomes part of local paths: one that could step out of its folder or
        // name a device or stream must never be taken, nor passed over unnoticed.
        if (!is_safe_entry_name(entry.name))
            return false;

        uint64_t seconds = 0;
        bool has_time = false;
        // Directories get neither sizes nor a time from their own element.
        if (kind == DFO_FILE) {
            entry.size = number_of(element, L"size");
            seconds = number_of(element, L"lastmod");
            has_time = true;
        } else if (kind == DFO_ROOT) {
            entry.total_size = number_of(element, L"totalsize");
            entry.free_size = free_of(entry.total_size, number_of(element, L"usedsize"));
            entry.max_file_size = number_of(element, L"maxfilesize");
        }

        entry.parent = request.folder;
        entry.full_path = join_device_path(entry.parent, entry.name);

        uint32_t attributes = 0;
        // An attrib element wins even when it is empty. Only a root in a plain listing falls back
        // to the request's attributes source, if there is one.
        if (has_child(element, L"attrib")) {
            attributes = attribute_flags(element->childText(L"attrib"));
        } else if (kind == DFO_ROOT && !request.stat_answer && request.attributes) {
            uint32_t bits = 0;
            // The mask keeps bits from outside from changing the entry's kind, which shares the
            // same flags word.
            if (request.attributes->root_attribute_bits(entry.full_path, &bits))
                attributes = bits & (DFO_READONLY | DFO_HIDDEN);
        }
        entry.flags = kind | attributes;

        // The length is checked on the joined path, since the folder counts as well as the name. A
        // path of exactly DFTP_MAX_FULL_PATH characters is already too long.
        if (entry.full_path.GetLength() >= DFTP_MAX_FULL_PATH) {
            ++dropped;
            return true;
        }
        if (has_time && unix_seconds_to_filetime(seconds, &entry.last_modified) &&
            (entry.last_modified.dwLowDateTime != 0 || entry.last_modified.dwHighDateTime != 0))
            entry.date_text = format_device_date(entry.last_modified);
        result.push_back(entry);
        return true;
    }
};

} // namespace

// A FILETIME counts 100-nanosecond ticks from 1601, so 0 seconds becomes 11644473600 * 10000000 =
// 116444736000000000 ticks. Out of range, the time is left at zero.
bool unix_seconds_to_filetime(uint64_t seconds, FILETIME* time)
{
    time->dwLowDateTime = 0;
    time->dwHighDateTime = 0;
    const uint64_t kEpochSeconds = 11644473600ull;  // 1601-01-01 to 1970-01-01
    // The bound is the largest signed 64-bit tick count, brought back to Unix seconds:
    // 922337203685 - 11644473600 = 910692730085. Up to it, neither the sum nor the product below
    // can overflow.
    const uint64_t kLimit = 0x7FFFFFFFFFFFFFFFull / 10000000ull - kEpochSeconds;
    if (seconds > kLimit)
        return false;
    const uint64_t ticks = (seconds + kEpochSeconds) * 10000000ull;
    time->dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    time->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return true;
}

vmo::VMOString format_device_date(const FILETIME& utc)
{
    SYSTEMTIME universal = {};
    SYSTEMTIME local = {};
    // Converting through SYSTEMTIME applies the daylight saving rule in force on the date itself;
    // FileTimeToLocalFileTime would use today's offset.
    if (!FileTimeToSystemTime(&utc, &universal) || !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
        return vmo::VMOString(L"");
    wchar_t date[128] = {};
    wchar_t clock[128] = {};
    // Uses the system's locale and not the user's. If either half fails the text is empty, so half
    // a date is never shown.
    if (GetDateFormatW(LOCALE_SYSTEM_DEFAULT, DATE_SHORTDATE, &local, nullptr, date, 128) <= 0 ||
        GetTimeFormatW(LOCALE_SYSTEM_DEFAULT, TIME_NOSECONDS, &local, nullptr, clock, 128) <= 0)
        return vmo::VMOString(L"");
    vmo::VMOString text(date);
    text += L" ";
    text += clock;
    return text;
}

// Appends to entries without clearing them and leaves them alone on a bad response. dropped is
// zeroed first, so it is defined on every return.
device_file_access_error read_dftp_listing(const dftp_listing_request& request,
                                           std::vector<device_file_object>* entries, uint32_t* dropped)
{
    if (dropped)
        *dropped = 0;
    if (!request.text || !entries)
        return DFA_BAD_RESPONSE;
    try {
        qi_ptr<xmlDocument> document = vmoXML::createDocument();
        if (!document)
            return DFA_BAD_RESPONSE;
        const vmo::VMOString wide(request.text, vmo::IsAnsiCodePage1252());
        // Names on a card are exact: without this the parser would drop blanks at the ends
        // of every text, and " a.txt" would be listed as another file's name.
        if (document->setPreserveWhiteSpace(true) != vmoXML::xmlOk)
            return DFA_BAD_RESPONSE;
        // White space handling is settled during parsing, so the setting above has to come before
        // this call.
        if (document->loadXML(wide) != vmoXML::xmlOk)
            return DFA_BAD_RESPONSE;
        qi_ptr<xmlNode> first;
        if (document->firstChild(first.put()) != vmoXML::xmlOk || !first)
            return DFA_BAD_RESPONSE;
        // The first child must be the element itself: a DOCTYPE or anything else that
        // merely carries the name "list" does not do.
        vmoXML::xmlNodeType type = vmoXML::xmlOtherNode;
        if (first->nodeType(&type) != vmoXML::xmlOk || type != vmoXML::xmlElementNode)
            return DFA_BAD_RESPONSE;
        if (first->nodeName().Compare(L"list") != 0)
            return DFA_BAD_RESPONSE;
        qi_ptr<xmlElement> list(first);
        if (!list)
            return DFA_BAD_RESPONSE;

        reader r(request);
        const bool device_root = request.folder.Compare(L"/") == 0;
        // Only a plain listing of "/" holds root elements; a stat answer about "/" takes the other
        // branch.
        if (device_root && !request.stat_answer) {
            if (!r.read_kind(list.get(), L"root", DFO_ROOT))
                return DFA_BAD_RESPONSE;
        } else {
            // The card's sizes stand on the list element. For a stat answer they stay 0, which
            // also disables the copying below.
            uint64_t card_total = 0;
            uint64_t card_free = 0;
            if (!request.stat_answer) {
                card_total = number_of(list.get(), L"totalsize");
                card_free = free_of(card_total, number_of(list.get(), L"usedsize"));
            }
            // Directories are read before files, and result keeps that order.
            if (!r.read_kind(list.get(), L"directory", DFO_DIRECTORY) || !r.read_kind(list.get(), L"file", DFO_FILE))
                return DFA_BAD_RESPONSE;
            // The device root is described as a directory in a stat answer, so its kind is changed
            // to DFO_ROOT while the attribute bits stay.
            if (request.stat_answer && device_root) {
                for (device_file_object& entry : r.result)
                    entry.flags = (entry.flags | DFO_ROOT) & ~DFO_DIRECTORY;
            }
            // Each entry of a folder gets the card's total and free size, so the space can be told
            // from any one of them.
            if (!device_root && (card_total != 0 || card_free != 0)) {
                for (device_file_object& entry : r.result) {
                    entry.total_size = card_total;
                    entry.free_size = card_free;
                }
            }
        }
        entries->insert(entries->end(), r.result.begin(), r.result.end());
        if (dropped)
            *dropped = r.dropped;
        return DFA_OK;
    } catch (...) {
        // The XML layer throws when it cannot allocate a text for the platform.
        return DFA_OUT_OF_MEMORY;
    }
}
