/*
 * A packet stream of DFTP requests is carried out against the card folder and answered through the
 * host. OnPacket either feeds bytes to the upload in progress or cuts off a request head;
 * HandleHead checks the head and Execute hands it to one method per verb. Each method resolves its
 * path first, replies once, and reports a changed item to the host after the reply. An upload is
 * the only state that spans packets: BeginUpload decides its outcome, OnPacket consumes the body,
 * FinishUpload replies. File operations that alter the card's byte count run inside
 * CardSpace::Change, so the free space stays right.
 */
#include "standins/devicemanager/DftpService.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "standins/devicemanager/CardPaths.h"
#include "standins/devicemanager/CardSpace.h"
#include "standins/devicemanager/DftpDetails.h"

namespace sim {

namespace {

const char kVersion[] = "DFTP/1.0";
const wchar_t kTempPrefix[] = L".dftp-";
const wchar_t kTempSuffix[] = L".part";

// Shared by every channel of the process, so that two uploads into one folder never
// pick the same temporary name.
volatile LONG g_tempCounter = 0;

// At least one character must stand between prefix and suffix, so ".dftp-.part" itself is not a
// temporary name. The comparison is case-sensitive.
bool IsTempName(const std::wstring& name)
{
    size_t p = wcslen(kTempPrefix), s = wcslen(kTempSuffix);
    return name.size() > p + s && name.compare(0, p, kTempPrefix) == 0 &&
           name.compare(name.size() - s, s, kTempSuffix) == 0;
}

std::string Lower(std::string text)
{
    // Only ASCII letters change, whatever the locale, so other bytes of a header name stay as they
    // are.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return text;
}

std::string Decimal(ULONGLONG value)
{
    char buffer[32];
    _snprintf(buffer, sizeof(buffer), "%I64u", value);
    // _snprintf writes no terminator when the text fills the buffer.
    buffer[sizeof(buffer) - 1] = 0;
    return buffer;
}

// Looks up "\nname: value\r" in the lowered header block built by HandleHead.
bool Header(const std::string& headers, const char* name, std::string* value)
{
    // The leading line feed and the colon tie the match to a whole name: "length" does not match
    // inside "content-length". The name must be given in lower case, and the first of several
    // equal headers wins.
    std::string key = std::string("\n") + name + ":";
    size_t at = headers.find(key);
    if (at == std::string::npos)
        return false;
    size_t start = at + key.size();
    size_t end = headers.find('\r', start);
    *value = headers.substr(start, end - start);
    return true;
}

bool ParseDecimal(const std::string& text, ULONGLONG* value)
{
    // Nineteen digits reach at most 9999999999999999999, which still fits 64 unsigned bits, so the
    // loop cannot overflow. Signs and blanks are refused too.
    if (text.empty() || text.size() > 19)
        return false;
    ULONGLONG v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (ULONGLONG)(c - '0');
    }
    *value = v;
    return true;
}

ULONGLONG FileTimeSeconds(const FILETIME& time)
{
    ULONGLONG ticks = ((ULONGLONG)time.dwHighDateTime << 32) | time.dwLowDateTime;
    const ULONGLONG epoch = 116444736000000000ull;
    // File times count steps of 100 nanoseconds, so 50,000,000 steps past the epoch give 5.
    // Earlier times give 0 rather than wrapping.
    return ticks > epoch ? (ticks - epoch) / 10000000ull : 0;
}

// The letters come in the fixed order R, H, A. A read-only card marks every item with R, and "N"
// stands for none of the three.
std::string AttribText(DWORD attributes, bool readOnlyCard)
{
    std::string text;
    if ((attributes & FILE_ATTRIBUTE_READONLY) || readOnlyCard)
        text += 'R';
    if (attributes & FILE_ATTRIBUTE_HIDDEN)
        text += 'H';
    if (attributes & FILE_ATTRIBUTE_ARCHIVE)
        text += 'A';
    return text.empty() ? "N" : text;
}

std::string Element(const char* name, const std::string& text)
{
    return std::string("<") + name + ">" + text + "</" + name + ">";
}

ULONGLONG FreeBytes(const SimDeviceSettings& s)
{
    // A negative setting means the space is worked out from the folder's files. Both ways the
    // result never exceeds totalSize, which List relies on when it subtracts it.
    if (s.freeSize >= 0)
        return std::min<ULONGLONG>((ULONGLONG)s.freeSize, s.totalSize);
    ULONGLONG used = s.cardFolder[0] ? CardSpaceOf(s.cardFolder)->Used() : 0;
    return used < s.totalSize ? s.totalSize - used : 0;
}

bool Attributes(const std::wstring& local, WIN32_FILE_ATTRIBUTE_DATA* data)
{
    return GetFileAttributesExW(local.c_str(), GetFileExInfoStandard, data) != FALSE;
}

bool Exists(const std::wstring& local) { return GetFileAttributesW(local.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsFolder(const std::wstring& local)
{
    DWORD a = GetFileAttributesW(local.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring ParentOf(const std::wstring& local)
{
    size_t slash = local.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : local.substr(0, slash);
}

// One request path, decoded, confined and mapped to the card folder.
struct Target
{
    CardPath path;
    // Stays empty for the device root, which has no folder on the PC.
    std::wstring local;
};

ULONG ResolveTarget(const std::string& escaped, const SimDeviceSettings& s, Target* t, ULONG* details)
{
    std::string bytes;
    if (!UnescapeRequestPath(escaped, &bytes)) {
        *details = DFTP_DETAIL_BAD_PATH;
        return 400;
    }
    // Without a card folder the name passed is empty, so every well-formed path but "/" comes back
    // as 404, and the details are then changed to say that no card is inserted.
    ULONG status = ResolveCardPath(bytes, s.cardFolder[0] ? s.cardName : L"", &t->path, details);
    if (status == 404 && !s.cardFolder[0])
        *details = DFTP_DETAIL_NO_CARD;
    if (status != 0)
        return status;
    if (t->path.kind != PATH_DEVICE_ROOT && !LocalPathOf(s.cardFolder, t->path, &t->local)) {
        *details = DFTP_DETAIL_BAD_PATH;
        return 400;
    }
    return 0;
}

// The name as listing text: characters of the PC's ANSI code page as its bytes, every other
// one as a numeric character reference, so that a card lists every entry it holds.
std::string EntryName(const std::wstring& name)
{
    std::string bytes;
    // The whole name is tried first; only if some character does not convert exactly is it built
    // up piece by piece.
    if (WideToAnsi(name, &bytes))
        return XmlEscape(bytes);
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        size_t length = 1;
        unsigned long code = name[i];
        // Two surrogates form one character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600, written as "&#x1F600;". A lone surrogate is written under its own code.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (name[i + 1] - 0xDC00);
            length = 2;
        }
        std::string one;
        if (length == 1 && WideToAnsi(name.substr(i, 1), &one)) {
            out += XmlEscape(one);
        } else {
            char ref[16];
            _snprintf(ref, sizeof(ref), "&#x%lX;", code);
            ref[sizeof(ref) - 1] = 0;
            out += ref;
        }
        // The loop adds one itself, so only the second half of a pair is skipped here.
        i += length - 1;
    }
    return out;
}

} // namespace

void ForEachListed(const std::wstring& local, const std::function<void(const WIN32_FIND_DATAW&)>& each)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((local + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = data.cFileName;
        // Temporary upload files are left out, so an item appears in listings only once its upload
        // is finished.
        if (name != L"." && name != L".." && !IsTempName(name))
            each(data);
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

std::string XmlEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

DftpService::DftpService(DftpHost* host) : m_host(host), m_rawPacketSize(0)
{
    m_upload.active = false;
    // AbandonUpload, which the destructor calls, closes any other value, so this must be set
    // before the first upload.
    m_upload.file = INVALID_HANDLE_VALUE;
    m_upload.raw = false;
    m_upload.written = 0;
}

DftpService::~DftpService()
{
    AbandonUpload();
}

void DftpService::OnPacket(const BYTE* data, size_t length)
{
    size_t pos = 0;
    // One packet may hold the end of a body and further requests, so the loop goes on until its
    // bytes are used up or the host stops.
    while (pos < length && !m_host->Stopped()) {
        if (m_upload.active) {
            // With 10 bytes of body remaining and 25 in the packet, 10 go to the upload and the
            // other 15 are read as the next head.
            size_t take = (size_t)std::min<ULONGLONG>(m_upload.remaining, length - pos);
            // A refused or raw upload has no file, yet its body is still consumed; otherwise those
            // bytes would be read as requests.
            if (m_upload.file != INVALID_HANDLE_VALUE) {
                DWORD written = 0;
                BOOL ok = FALSE;
                m_upload.space->Change([&]() -> LONGLONG {
                    ok = WriteFile(m_upload.file, data + pos, (DWORD)take, &written, nullptr);
                    m_upload.written += written;
                    // The bytes really written are counted, even when the write fell short,
                    // because they occupy the card until the file is deleted.
                    return written;
                });
                if (!ok || written != take) {
                    // AbandonUpload deletes the partial file and clears the active flag. The flag
                    // is set again so that the rest of the body is swallowed, and FinishUpload
                    // then sends the error kept here.
                    AbandonUpload();
                    m_upload.active = true;
                    m_upload.status = 500;
                    m_upload.details = DFTP_DETAIL_IO;
                }
            }
            m_upload.remaining -= take;
            pos += take;
            if (m_upload.remaining == 0)
                FinishUpload();
            continue;
        }
        // A request's head travels in one packet; a head cut off is refused with the
        // rest of its packet.
        const char* begin = reinterpret_cast<const char*>(data) + pos;
        std::string rest(begin, length - pos);
        size_t end = rest.find("\r\n\r\n");
        if (end == std::string::npos) {
            m_host->CountRequest();
            Reply(400, DFTP_DETAIL_BAD_REQUEST_LINE);
            return;
        }
        pos += end + 4;
        // The head keeps the CR LF of its last line but not the blank line, so every line
        // HandleHead splits off has an end to find.
        HandleHead(rest.substr(0, end + 2));
    }
}

void DftpService::HandleHead(const std::string& head)
{
    // Lines end in CR LF; a lone CR or LF breaks the head.
    std::vector<std::string> lines;
    size_t start = 0;
    bool broken = false;
    while (start < head.size()) {
        size_t crlf = head.find("\r\n", start);
        std::string line = head.substr(start, crlf - start);
        if (line.find_first_of("\r\n") != std::string::npos)
            broken = true;
        lines.push_back(line);
        start = crlf + 2;
    }
    if (lines.empty())
        lines.push_back(std::string());

    // No request verb starts with these letters, so such a head is taken as an answer from the PC:
    // it is not counted as a request and gets no reply. Only the exact line without headers counts
    // as a positive acknowledgement.
    if (lines[0].compare(0, 4, "DFTP") == 0) {
        // The PC's acknowledgement of a notice.
        m_host->Acknowledged(!broken && lines.size() == 1 && lines[0] == "DFTP/1.0 200");
        return;
    }

    m_host->CountRequest();
    const std::string& requestLine = lines[0];
    size_t blank1 = requestLine.find(' ');
    size_t blank2 = blank1 == std::string::npos ? std::string::npos : requestLine.find(' ', blank1 + 1);
    // Exactly two blanks must enclose a non-empty path after a non-empty verb. "GET /a DFTP/1.0"
    // has them at 3 and 6; a blank inside the path has to arrive as "%20".
    if (broken || blank1 == std::string::npos || blank2 == std::string::npos ||
        requestLine.find(' ', blank2 + 1) != std::string::npos || blank1 == 0 || blank2 == blank1 + 1) {
        Reply(400, DFTP_DETAIL_BAD_REQUEST_LINE);
        return;
    }
    std::string verb = requestLine.substr(0, blank1);
    std::string path = requestLine.substr(blank1 + 1, blank2 - blank1 - 1);
    std::string version = requestLine.substr(blank2 + 1);
    if (version != kVersion) {
        // Another version of the same protocol gets 505, any other word 400.
        Reply(version.compare(0, 5, "DFTP/") == 0 ? 505 : 400, DFTP_DETAIL_BAD_REQUEST_LINE);
        return;
    }
    // The block starts with a line feed so that Header finds the first name like all later ones.
    std::string headers = "\n";
    for (size_t i = 1; i < lines.size(); ++i) {
        size_t colon = lines[i].find(':');
        if (colon == std::string::npos || colon == 0) {
            Reply(400, DFTP_DETAIL_BAD_HEADER);
            return;
        }
        size_t value = lines[i].find_first_not_of(' ', colon + 1);
        // "Content-Length:  12" becomes "content-length:12" here. Only blanks before the value are
        // dropped, and its case is kept because it may be a path.
        headers += Lower(lines[i].substr(0, colon)) + ":" +
                   (value == std::string::npos ? std::string() : lines[i].substr(value)) + "\r\n";
    }
    static const char* const verbs[] = {"LIST", "STAT", "GET", "PUT", "MOVE", "COPY", "MKDIR", "DELETE"};
    bool known = false;
    for (const char* v : verbs)
        known = known || verb == v;
    if (!known) {
        Reply(501, DFTP_DETAIL_BAD_REQUEST_LINE);
        return;
    }
    // When the host takes the verb over, nothing is executed or answered here.
    if (m_host->InterceptVerb(verb))
        return;
    Execute(verb, path, headers);
}

void DftpService::Execute(const std::string& verb, const std::string& path, const std::string& headers)
{
    SimDeviceSettings s;
    m_host->Settings(&s);
    // An upload must consume its body before any reply, so BeginUpload asks for raw replies and
    // faults itself instead of using the code below.
    if (verb == "PUT") {
        BeginUpload(path, headers, s);
        return;
    }
    std::string raw;
    ULONG packetSize = 0;
    // A prepared raw reply wins over a fault, and either one replaces the verb: the card is not
    // touched.
    if (m_host->TakeRaw(&raw, &packetSize)) {
        if (s.responseDelayMs)
            Sleep(s.responseDelayMs);
        m_host->WriteRaw(raw, packetSize);
        return;
    }
    ULONG status = 0, details = 0;
    if (m_host->TakeFault(verb, &status, &details)) {
        Reply(status, details);
        return;
    }
    if (verb == "LIST")
        List(path, s);
    else if (verb == "STAT")
        Stat(path, s);
    else if (verb == "GET")
        Get(path, s);
    else if (verb == "MKDIR")
        MakeDirectory(path, s);
    else if (verb == "DELETE")
        Delete(path, s);
    else {
        // Only MOVE and COPY get here, as HandleHead has refused unknown verbs. The request path
        // is the target, and this header names the source.
        std::string source;
        if (!Header(headers, "original-filename", &source) || source.empty()) {
            Reply(400, DFTP_DETAIL_BAD_HEADER);
            return;
        }
        MoveOrCopy(verb == "MOVE", path, source, s);
    }
}

// Builds a reply without a body; for 404 with details 4 the text is "DFTP/1.0 404", then
// "Error-details: 4", then the blank line. Details of 0 leave their line out. The settings are
// read afresh, so the delay is the one in force at the moment of answering.
void DftpService::Reply(ULONG status, ULONG details)
{
    SimDeviceSettings s;
    m_host->Settings(&s);
    if (s.responseDelayMs)
        Sleep(s.responseDelayMs);
    std::string text = std::string(kVersion) + " " + Decimal(status) + "\r\n";
    if (details)
        text += "Error-details: " + Decimal(details) + "\r\n";
    text += "\r\n";
    m_host->Write(text.data(), text.size());
    m_host->EndMessage();
}

void DftpService::ReplyBody(const char* contentType, const std::string& body)
{
    SimDeviceSettings s;
    m_host->Settings(&s);
    if (s.responseDelayMs)
        Sleep(s.responseDelayMs);
    // The length counts the body's bytes, so the body must already be in its final encoding.
    std::string text = std::string(kVersion) + " 200\r\nContent-type: " + contentType +
                       "\r\nContent-length: " + Decimal(body.size()) + "\r\n\r\n" + body;
    m_host->Write(text.data(), text.size());
    m_host->EndMessage();
}

void DftpService::List(const std::string& escaped, const SimDeviceSettings& s)
{
    Target t;
    ULONG details = 0;
    ULONG status = ResolveTarget(escaped, s, &t, &details);
    if (status) {
        Reply(status, details);
        return;
    }
    ULONGLONG free = FreeBytes(s);
    // The used size is derived from the free size, so a fixed free size in the settings shows up
    // in both. FreeBytes never exceeds the total, so this cannot wrap.
    std::string used = Decimal(s.totalSize - free);
    if (t.path.kind == PATH_DEVICE_ROOT) {
        std::string body = "<list>";
        std::string name = s.cardFolder[0] ? EntryName(s.cardName) : std::string();
        // A card whose folder is missing is left out, and the reply is then an empty list with
        // status 200 rather than an error.
        if (s.cardFolder[0] && IsFolder(s.cardFolder))
            body += "<root>" + Element("name", name) + Element("totalsize", Decimal(s.totalSize)) +
                    Element("usedsize", used) + Element("maxfilesize", Decimal(s.maxFileSize)) + "</root>";
        body += "</list>";
        ReplyBody("text/xml", body);
        return;
    }
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!Attributes(t.local, &info)) {
        Reply(404, t.path.kind == PATH_CARD_ROOT ? DFTP_DETAIL_NO_CARD : DFTP_DETAIL_NOT_FOUND);
        return;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        Reply(409, DFTP_DETAIL_NOT_FOLDER);
        return;
    }
    std::vector<WIN32_FIND_DATAW> folders, files;
    // Entries are gathered before any text is built, so that folders come before files and each
    // group can be sorted by name without regard to case.
    ForEachListed(t.local, [&](const WIN32_FIND_DATAW& data) {
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? folders : files).push_back(data);
    });
    auto byName = [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
        return _wcsicmp(a.cFileName, b.cFileName) < 0;
    };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    std::string body = "<list>" + Element("totalsize", Decimal(s.totalSize)) + Element("usedsize", used);
    for (const WIN32_FIND_DATAW& f : folders) {
        std::string name = EntryName(f.cFileName);
        body += "<directory>" + Element("name", name) +
                Element("attrib", AttribText(f.dwFileAttributes, s.readOnly)) + "</directory>";
    }
    for (const WIN32_FIND_DATAW& f : files) {
        std::string name = EntryName(f.cFileName);
        body += "<file>" + Element("name", name) +
                Element("size", Decimal(((ULONGLONG)f.nFileSizeHigh << 32) | f.nFileSizeLow)) +
                Element("lastmod", Decimal(FileTimeSeconds(f.ftLastWriteTime))) +
                Element("attrib", AttribText(f.dwFileAttributes, s.readOnly)) + "</file>";
    }
    body += "</list>";
    ReplyBody("text/xml", body);
}

void DftpService::Stat(const std::string& escaped, const SimDeviceSettings& s)
{
    Target t;
    ULONG details = 0;
    ULONG status = ResolveTarget(escaped, s, &t, &details);
    // The device root resolves well but has no attributes to show, so it is refused like a bad
    // path.
    if (status == 0 && t.path.kind == PATH_DEVICE_ROOT) {
        status = 400;
        details = DFTP_DETAIL_BAD_PATH;
    }
    if (status) {
        Reply(status, details);
        return;
    }
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!Attributes(t.local, &info)) {
        Reply(404, t.path.kind == PATH_CARD_ROOT ? DFTP_DETAIL_NO_CARD : DFTP_DETAIL_NOT_FOUND);
        return;
    }
    // The name is the full device path, such as "/Card/a/b", not just the last segment as in List.
    std::string name = EntryName(t.path.devicePath);
    // The card itself shows only whether it is write-protected.
    DWORD shown = t.path.kind == PATH_CARD_ROOT ? info.dwFileAttributes & FILE_ATTRIBUTE_READONLY : info.dwFileAttributes;
    std::string attrib = Element("attrib", AttribText(shown, s.readOnly));
    std::string body;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        body = "<directory>" + Element("name", name) + attrib + "</directory>";
    else
        body = "<file>" + Element("name", name) +
               Element("size", Decimal(((ULONGLONG)info.nFileSizeHigh << 32) | info.nFileSizeLow)) +
               Element("lastmod", Decimal(FileTimeSeconds(info.ftLastWriteTime))) +
               Element("attrib", AttribText(info.dwFileAttributes, s.readOnly)) + "</file>";
    ReplyBody("text/xml", body);
}

void DftpService::Get(const std::string& escaped, const SimDeviceSettings& s)
{
    Target t;
    ULONG details = 0;
    ULONG status = ResolveTarget(escaped, s, &t, &details);
    // The device root and the card itself count as folders, so they get the same refusal as a
    // folder inside the card.
    if (status == 0 && t.path.kind != PATH_IN_CARD) {
        status = 409;
        details = DFTP_DETAIL_NOT_FILE;
    }
    if (status) {
        Reply(status, details);
        return;
    }
    if (!Exists(t.local)) {
        Reply(404, DFTP_DETAIL_NOT_FOUND);
        return;
    }
    if (IsFolder(t.local)) {
        Reply(409, DFTP_DETAIL_NOT_FILE);
        return;
    }
    // Others may read and write the file meanwhile, but without delete sharing it cannot be
    // deleted or renamed until the handle is closed.
    HANDLE file = CreateFileW(t.local.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER size;
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size)) {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        Reply(500, DFTP_DETAIL_IO);
        return;
    }
    if (s.responseDelayMs)
        Sleep(s.responseDelayMs);
    std::string head = std::string(kVersion) + " 200\r\nContent-type: application/octet-stream\r\nContent-length: " +
                       Decimal((ULONGLONG)size.QuadPart) + "\r\n\r\n";
    m_host->Write(head.data(), head.size());
    // The file goes out in blocks of up to 65536 bytes instead of through ReplyBody, so a large
    // one is never held in memory whole: 150000 bytes take blocks of 65536, 65536 and 18928.
    std::vector<char> buffer(0x10000);
    ULONGLONG left = (ULONGLONG)size.QuadPart;
    while (left > 0 && !m_host->Stopped()) {
        // Reading stops at the size taken earlier, so a file that grows meanwhile does not exceed
        // the promised length.
        DWORD want = (DWORD)std::min<ULONGLONG>(left, buffer.size()), got = 0;
        if (!ReadFile(file, buffer.data(), want, &got, nullptr) || got == 0) {
            // The length is promised already: a device that cannot keep it drops the link.
            CloseHandle(file);
            m_host->Drop();
            return;
        }
        m_host->Write(buffer.data(), got);
        left -= got;
    }
    CloseHandle(file);
    m_host->EndMessage();
}

// Decides whether an upload is accepted, but as a rule does not reply: a refusal is stored in
// status and details and sent by FinishUpload once the body has passed. Only a missing or
// malformed length is answered at once, because the end of the body is then unknown.
void DftpService::BeginUpload(const std::string& escaped, const std::string& headers, const SimDeviceSettings& s)
{
    Upload& u = m_upload;
    u.active = true;
    u.file = INVALID_HANDLE_VALUE;
    u.status = 0;
    u.details = 0;
    u.raw = false;
    u.tempPath.clear();
    u.finalPath.clear();
    u.devicePath.clear();

    std::string lengthText;
    ULONGLONG length = 0;
    if (!Header(headers, "content-length", &lengthText)) {
        // Upload mode is left again, so whatever follows in the packet is taken as a new head.
        u.active = false;
        Reply(411, DFTP_DETAIL_BAD_HEADER);
        return;
    }
    if (!ParseDecimal(lengthText, &length)) {
        u.active = false;
        Reply(400, DFTP_DETAIL_BAD_HEADER);
        return;
    }
    u.remaining = length;

    ULONG packetSize = 0;
    std::string raw;
    Target t;
    // The first condition that holds settles the outcome: raw reply, fault, read-only card, path,
    // protected target, missing parent folder. The branch for a fault is empty because TakeFault
    // receives status and details directly, and the path branch stores its refusal within its
    // condition.
    if (m_host->TakeRaw(&raw, &packetSize)) {
        u.raw = true;
        m_rawBytes = raw;
        m_rawPacketSize = packetSize;
    } else if (m_host->TakeFault("PUT", &u.status, &u.details)) {
    } else if (s.readOnly) {
        u.status = 403;
        u.details = DFTP_DETAIL_READ_ONLY;
    } else if ((u.status = ResolveTarget(escaped, s, &t, &u.details)) != 0) {
    } else if (t.path.kind != PATH_IN_CARD) {
        u.status = 403;
        u.details = DFTP_DETAIL_PROTECTED;
    } else if (!IsFolder(ParentOf(t.local))) {
        u.status = 404;
        u.details = DFTP_DETAIL_NOT_FOUND;
    } else {
        WIN32_FILE_ATTRIBUTE_DATA old;
        bool exists = Attributes(t.local, &old);
        ULONGLONG oldSize = exists ? (((ULONGLONG)old.nFileSizeHigh << 32) | old.nFileSizeLow) : 0;
        if (exists && (old.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            u.status = 409;
            u.details = DFTP_DETAIL_NOT_FILE;
        } else if (exists && (old.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
            u.status = 403;
            u.details = DFTP_DETAIL_READ_ONLY;
        } else if (s.maxFileSize && length > s.maxFileSize) {
            u.status = 413;
            u.details = DFTP_DETAIL_TOO_LARGE;
        } else if (length > FreeBytes(s) + oldSize) {
            u.status = 507;
            u.details = DFTP_DETAIL_NO_SPACE;
        } else {
            wchar_t name[64];
            // Process number and counter take eight hexadecimal digits each, so the name has 6 +
            // 16 + 5 = 27 characters and fits the buffer. IsTempName recognises it by its two
            // ends.
            _snwprintf(name, 64, L"%s%08lX%08lX%s", kTempPrefix, GetCurrentProcessId(),
                       (unsigned long)InterlockedIncrement(&g_tempCounter), kTempSuffix);
            name[63] = 0;
            // The upload keeps this pointer, so its writes and its clean-up adjust the same
            // figure.
            u.space = CardSpaceOf(s.cardFolder);
            u.written = 0;
            // The temporary file lies in the target's own folder, so the final step is a rename,
            // and the old file stays whole until then.
            u.tempPath = ParentOf(t.local) + L"\\" + name;
            u.finalPath = t.local;
            u.devicePath = t.path.devicePath;
            // An existing file is never overwritten, and while the handle is open nobody else can
            // open this one.
            u.file = CreateFileW(u.tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_HIDDEN, nullptr);
            if (u.file == INVALID_HANDLE_VALUE) {
                u.status = 500;
                u.details = DFTP_DETAIL_IO;
                // With the path cleared, AbandonUpload will not delete a file this upload did not
                // create.
                u.tempPath.clear();
            }
        }
    }
    // An empty body brings no further bytes that would lead OnPacket to finish the upload, so it
    // is finished here.
    if (u.remaining == 0)
        FinishUpload();
}

// Runs when the last body byte is consumed, for accepted, refused and raw uploads alike, and sends
// the one reply of the request.
void DftpService::FinishUpload()
{
    Upload& u = m_upload;
    u.active = false;
    if (u.raw) {
        u.raw = false;
        SimDeviceSettings s;
        m_host->Settings(&s);
        if (s.responseDelayMs)
            Sleep(s.responseDelayMs);
        m_host->WriteRaw(m_rawBytes, m_rawPacketSize);
        m_rawBytes.clear();
        return;
    }
    if (u.status == 0) {
        // The file was opened without sharing, so it must be closed before it can be renamed. A
        // failed close counts as a failed upload.
        bool ok = CloseHandle(u.file) != FALSE;
        u.file = INVALID_HANDLE_VALUE;
        // The body's bytes are counted already; the file it replaces frees its own.
        u.space->Change([&]() -> LONGLONG {
            // Measured before the rename, since afterwards this path holds the new file. With 300
            // bytes written and 120 replaced, the figure has already risen by 300 and now falls by
            // 120, a net 180.
            ULONGLONG replaced = FileBytes(u.finalPath);
            // Clear the hidden mark the temporary name carried before it takes the real name.
            ok = ok && SetFileAttributesW(u.tempPath.c_str(), FILE_ATTRIBUTE_NORMAL) &&
                 MoveFileExW(u.tempPath.c_str(), u.finalPath.c_str(), MOVEFILE_REPLACE_EXISTING);
            if (ok)
                return -(LONGLONG)replaced;
            // After a failure the body's bytes are given back only if the temporary file is really
            // gone; otherwise they still occupy the card.
            return DeleteFileW(u.tempPath.c_str()) ? -(LONGLONG)u.written : 0;
        });
        if (!ok) {
            u.status = 500;
            u.details = DFTP_DETAIL_IO;
        }
        // Whichever way it went, the temporary file has been dealt with and its bytes settled, so
        // AbandonUpload must not count them off again.
        u.tempPath.clear();
    }
    if (u.status != 0) {
        AbandonUpload();
        Reply(u.status, u.details);
        return;
    }
    Reply(200, 0);
    // The host hears of the change only after a successful reply, and under the device path, not
    // the PC path.
    m_host->Changed(u.devicePath);
}

void DftpService::Abort()
{
    AbandonUpload();
}

// Drops the upload without replying. A second call finds neither handle nor path and changes
// nothing, so the destructor, Abort and the error paths can all use it.
void DftpService::AbandonUpload()
{
    Upload& u = m_upload;
    if (u.file != INVALID_HANDLE_VALUE) {
        // The handle goes first, because the file was opened without delete sharing and could not
        // be deleted while open.
        CloseHandle(u.file);
        u.file = INVALID_HANDLE_VALUE;
    }
    if (!u.tempPath.empty()) {
        u.space->Change([&]() -> LONGLONG { return DeleteFileW(u.tempPath.c_str()) ? -(LONGLONG)u.written : 0; });
        u.tempPath.clear();
    }
    u.active = false;
}

void DftpService::MoveOrCopy(bool move, const std::string& escaped, const std::string& source,
                             const SimDeviceSettings& s)
{
    Target to, from;
    ULONG details = 0;
    // The source is resolved before the target, so its refusal is the one reported when both are
    // bad.
    ULONG status = ResolveTarget(source, s, &from, &details);
    if (status == 0)
        status = ResolveTarget(escaped, s, &to, &details);
    // Unlike in BeginUpload, the paths are judged before the write protection, so a bad path gives
    // 400 even on a read-only card.
    if (status == 0 && s.readOnly) {
        status = 403;
        details = DFTP_DETAIL_READ_ONLY;
    }
    if (status == 0 && (from.path.kind != PATH_IN_CARD || to.path.kind != PATH_IN_CARD)) {
        status = 403;
        details = DFTP_DETAIL_PROTECTED;
    }
    if (status) {
        Reply(status, details);
        return;
    }
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!Attributes(from.local, &info)) {
        Reply(404, DFTP_DETAIL_NOT_FOUND);
        return;
    }
    bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    bool sameItem = _wcsicmp(from.local.c_str(), to.local.c_str()) == 0;
    // A move that changes only the case, such as "a.txt" to "A.txt", finds its own source as the
    // target and is let through. Moving an item to exactly the same name is refused as existing.
    if (Exists(to.local) && !(move && sameItem && from.local != to.local)) {
        Reply(409, DFTP_DETAIL_EXISTS);
        return;
    }
    if (!IsFolder(ParentOf(to.local))) {
        Reply(404, DFTP_DETAIL_NOT_FOUND);
        return;
    }
    if (folder && move) {
        // The trailing backslash limits the test to items really below: moving "a" to "a\b" is
        // refused, moving it to "ab" is not.
        std::wstring below = from.local + L"\\";
        if (_wcsnicmp(to.local.c_str(), below.c_str(), below.size()) == 0) {
            Reply(409, DFTP_DETAIL_INTO_ITSELF);
            return;
        }
    }
    if (!move) {
        ULONGLONG size = ((ULONGLONG)info.nFileSizeHigh << 32) | info.nFileSizeLow;
        if (folder) {
            Reply(409, DFTP_DETAIL_NOT_FILE);
            return;
        }
        if (s.maxFileSize && size > s.maxFileSize) {
            Reply(413, DFTP_DETAIL_TOO_LARGE);
            return;
        }
        // The target does not exist at this point, so the copy needs room for its full size. The
        // question is put before Change, because FreeBytes may lock the same mutex.
        if (size > FreeBytes(s)) {
            Reply(507, DFTP_DETAIL_NO_SPACE);
            return;
        }
    }
    // A move within the card frees nothing, but a walk must not see the item twice.
    BOOL done = FALSE;
    CardSpaceOf(s.cardFolder)->Change([&]() -> LONGLONG {
        if (move) {
            done = MoveFileW(from.local.c_str(), to.local.c_str());
            return 0;
        }
        // The last argument makes the copy fail if the target has appeared since the check above.
        done = CopyFileW(from.local.c_str(), to.local.c_str(), TRUE);
        return done ? (LONGLONG)FileBytes(to.local) : 0;
    });
    if (!done) {
        Reply(500, DFTP_DETAIL_IO);
        return;
    }
    Reply(200, 0);
    // A move alters two places, so the old path is reported as well, ahead of the new one.
    if (move)
        m_host->Changed(from.path.devicePath);
    m_host->Changed(to.path.devicePath);
}

// Each check runs only while status is still 0, so the first refusal stands and the folder is
// created only when all have passed. Change is not needed, since the card's figure counts file
// bytes and a new folder adds none.
void DftpService::MakeDirectory(const std::string& escaped, const SimDeviceSettings& s)
{
    Target t;
    ULONG details = 0;
    ULONG status = ResolveTarget(escaped, s, &t, &details);
    if (status == 0 && s.readOnly) {
        status = 403;
        details = DFTP_DETAIL_READ_ONLY;
    }
    if (status == 0 && t.path.kind != PATH_IN_CARD) {
        status = 403;
        details = DFTP_DETAIL_PROTECTED;
    }
    if (status == 0 && Exists(t.local)) {
        status = 409;
        details = DFTP_DETAIL_EXISTS;
    }
    if (status == 0 && !IsFolder(ParentOf(t.local))) {
        status = 404;
        details = DFTP_DETAIL_NOT_FOUND;
    }
    if (status == 0 && !CreateDirectoryW(t.local.c_str(), nullptr)) {
        status = 500;
        details = DFTP_DETAIL_IO;
    }
    // A status of 0 means success and goes out as 200.
    Reply(status ? status : 200, details);
    if (status == 0)
        m_host->Changed(t.path.devicePath);
}

void DftpService::Delete(const std::string& escaped, const SimDeviceSettings& s)
{
    Target t;
    ULONG details = 0;
    ULONG status = ResolveTarget(escaped, s, &t, &details);
    if (status == 0 && s.readOnly) {
        status = 403;
        details = DFTP_DETAIL_READ_ONLY;
    }
    if (status == 0 && t.path.kind != PATH_IN_CARD) {
        status = 403;
        details = DFTP_DETAIL_PROTECTED;
    }
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (status == 0 && !Attributes(t.local, &info)) {
        status = 404;
        details = DFTP_DETAIL_NOT_FOUND;
    }
    if (status == 0) {
        // The folder is searched directly rather than with ForEachListed, so the temporary file of
        // a running upload counts as content and keeps the folder from being removed.
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            bool empty = true;
            WIN32_FIND_DATAW data;
            HANDLE find = FindFirstFileW((t.local + L"\\*").c_str(), &data);
            if (find != INVALID_HANDLE_VALUE) {
                do {
                    if (wcscmp(data.cFileName, L".") && wcscmp(data.cFileName, L".."))
                        empty = false;
                } while (empty && FindNextFileW(find, &data));
                // The search handle keeps the folder in use, so it must be closed before the
                // removal.
                FindClose(find);
            }
            if (!empty) {
                status = 409;
                details = DFTP_DETAIL_NOT_EMPTY;
            } else if (!RemoveDirectoryW(t.local.c_str())) {
                status = 500;
                details = DFTP_DETAIL_IO;
            }
        } else if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
            status = 403;
            details = DFTP_DETAIL_READ_ONLY;
        } else {
            bool deleted = false;
            CardSpaceOf(s.cardFolder)->Change([&]() -> LONGLONG {
                // The size has to be read first, since a deleted file would give 0. A failed
                // deletion leaves the figure unchanged.
                ULONGLONG bytes = FileBytes(t.local);
                deleted = DeleteFileW(t.local.c_str()) != FALSE;
                return deleted ? -(LONGLONG)bytes : 0;
            });
            if (!deleted) {
                status = 500;
                details = DFTP_DETAIL_IO;
            }
        }
    }
    Reply(status ? status : 200, details);
    if (status == 0)
        m_host->Changed(t.path.devicePath);
}

} // namespace sim
