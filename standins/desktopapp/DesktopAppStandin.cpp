// Stand-in for the desktop application's end of the desktop link (see README.md).
//   DesktopAppStandin provision | unprovision
//   DesktopAppStandin serve <mode> <password file> <program> [program arguments...]
// serve listens, starts the program with "/pin 0x…" and "/desktopCommV2 <connect string>"
// (then its own arguments), answers its "sc_request_1" as the mode says, waits for the
// program with a limit and ends only that process. Exit codes are listed in kExit*.
#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "common/CodePageConversion.h"
#include "common/StringBlock.h"
#include "desktoplink/DesktopLinkSecret.h"
#include "desktoplink/SecureChannel.h"
#include "desktoplink/SecureMessages.h"
#include "desktoplink/StringTagPacket.h"
#include "standins/desktopapp/RawLinkEnd.h"

namespace {

enum Exit
{
    kExitServed = 0,          // the mode's answer was given and the program ended
    kExitBadArguments = 2,
    kExitNoSecret = 3,        // provision failed, or serve found no stored value
    kExitListenFailed = 4,
    kExitStartFailed = 5,
    kExitNoPeer = 6,          // no handshake from the program
    kExitNoRequest = 7,       // no request, or one the responder refused
    kExitAnswerFailed = 8,
    kExitProgramKilled = 9,   // the program outlived the limit and was ended
    kExitPasswordFile = 10,
};

// How long the program may take to connect and ask, and to end after the answer.
const DWORD kPeerWaitMs = 20000;
const DWORD kProgramLimitMs = 40000;
const char kDevicePin[] = "0x1234abcd";

enum class Mode { Ok, Silent, WrongType, Tampered, WrongSecret, Oversized, Garbage, CloseEarly };

bool ParseMode(const wchar_t* text, Mode& mode)
{
    const struct
    {
        const wchar_t* name;
        Mode mode;
    } modes[] = {{L"ok", Mode::Ok},           {L"silent", Mode::Silent},       {L"wrongtype", Mode::WrongType},
                 {L"tampered", Mode::Tampered}, {L"wrongsecret", Mode::WrongSecret}, {L"oversized", Mode::Oversized},
                 {L"garbage", Mode::Garbage}, {L"closeearly", Mode::CloseEarly}};
    for (const auto& m : modes)
        if (wcscmp(text, m.name) == 0)
        {
            mode = m.mode;
            return true;
        }
    return false;
}

// The device password: the file's first line, as wide text. Never printed. The file holds
// it in the conversion code page, the one the link narrows the answer with and the program
// receives it in, so the bytes come back unchanged at the other end.
bool ReadPassword(const wchar_t* path, std::wstring& password)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    char bytes[4096];
    DWORD read = 0;
    const BOOL ok = ReadFile(file, bytes, sizeof bytes - 1, &read, nullptr);
    CloseHandle(file);
    if (!ok)
        return false;
    DWORD end = 0;
    while (end < read && bytes[end] != '\r' && bytes[end] != '\n')
        ++end;
    bool widened = true;
    password.clear();
    if (end > 0)
    {
        wchar_t* wide = vmo::CodePageToWideBlock(bytes, static_cast<int>(end), vmo::ConversionCodePage());
        widened = wide != nullptr;
        if (widened)
            password.assign(wide);
        vmo::FreeStringBlock(wide);
    }
    SecureZeroMemory(bytes, sizeof bytes);
    return widened;
}

std::wstring Quoted(const std::wstring& argument)
{
    return L"\"" + argument + L"\"";
}

// Starts the program with the device's options; its output goes where ours goes.
bool StartProgram(const std::wstring& program, const std::string& connect, int argc, wchar_t** argv, int first,
                  PROCESS_INFORMATION& process)
{
    std::wstring line = Quoted(program) + L" /pin " + std::wstring(kDevicePin, kDevicePin + sizeof kDevicePin - 1) +
                        L" /desktopCommV2 " + std::wstring(connect.begin(), connect.end());
    for (int i = first; i < argc; ++i)
        line += L" " + Quoted(argv[i]);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(0);
    return CreateProcessW(program.c_str(), buffer.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &process) != FALSE;
}

// Waits for the program; past the limit it ends that one process, by its own handle.
int FinishProgram(PROCESS_INFORMATION& process, int result)
{
    if (WaitForSingleObject(process.hProcess, kProgramLimitMs) != WAIT_OBJECT_0)
    {
        printf("desktopapp: program %lu did not end in time; ending it\n", process.dwProcessId);
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 5000);
        result = kExitProgramKilled;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    printf("desktopapp: program exit code %lu\n", code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

int Answer(Mode mode, RawLinkEnd& link, SecureChannel* channel, const std::wstring& password)
{
    stringtagpacket request;
    if (!link.Receive(request, kPeerWaitMs))
        return kExitNoRequest;
    switch (mode)
    {
    case Mode::Silent:
        return kExitServed; // the program must give up by itself
    case Mode::CloseEarly:
        link.Close();
        return kExitServed;
    case Mode::Oversized:
        // A length word beyond the buffer, written straight into the program's buffer.
        return link.WriteRaw(static_cast<uint32_t>(kLinkMaxPacketBytes + 1), std::vector<uint8_t>(16, 0x01))
                   ? kExitServed
                   : kExitAnswerFailed;
    case Mode::Garbage:
    {
        const std::vector<uint8_t> garbage = {0x07, 0xff, 0xff, 0xff, 0x7f, 0x01, 0x00, 0x00, 0x00, 0x09, 0x09};
        return link.WriteRaw(static_cast<uint32_t>(garbage.size()), garbage) ? kExitServed : kExitAnswerFailed;
    }
    default:
        break;
    }

    if (!HandleSecureRequest(channel, request))
    {
        printf("desktopapp: the request was refused\n");
        return kExitNoRequest;
    }
    stringtagpacket response;
    if (!BuildSecureResponse(channel, password.c_str(), response))
    {
        printf("desktopapp: no response could be built\n");
        return kExitAnswerFailed;
    }
    if (mode == Mode::WrongType)
        response.SetString("type", L"SC_RESP_1");
    if (mode == Mode::Tampered)
    {
        std::wstring text;
        response.GetString("parm3", text);
        if (!text.empty())
            text[text.size() / 2] = text[text.size() / 2] == L'A' ? L'B' : L'A';
        response.SetString("parm3", text.c_str());
    }
    if (!link.Send(response))
    {
        printf("desktopapp: the program did not take the response\n");
        return kExitAnswerFailed;
    }
    return kExitServed;
}

// The responder's channel, made before the program starts so that it is ready when the
// request comes (as an application that runs already would have its engine loaded).
SecureChannel* MakeResponder(Mode mode, unsigned char (&secret)[kDesktopLinkSecretLength])
{
    if (mode == Mode::WrongSecret)
        secret[0] ^= 0x01;
    SecureChannel* channel = CreateResponderChannel(secret, kDesktopLinkSecretLength);
    SecureZeroMemory(secret, sizeof secret);
    if (!channel)
        printf("desktopapp: no responder channel (is the engine beside the stand-in?)\n");
    return channel;
}

int Serve(int argc, wchar_t** argv)
{
    Mode mode;
    if (argc < 5 || !ParseMode(argv[2], mode))
        return kExitBadArguments;
    std::wstring password;
    if (!ReadPassword(argv[3], password))
        return kExitPasswordFile;
    // Without a stored value the stand-in still starts the program, which must then fail
    // on its own side; it answers nothing.
    unsigned char secret[kDesktopLinkSecretLength] = {};
    SecureChannel* channel = nullptr;
    if (ReadDesktopLinkSecret(secret))
    {
        channel = MakeResponder(mode, secret);
        if (!channel)
            return kExitAnswerFailed;
    }

    RawLinkEnd link;
    std::string connect;
    PROCESS_INFORMATION process = {};
    if (!link.Listen(connect) || !StartProgram(argv[4], connect, argc, argv, 5, process))
    {
        delete channel;
        return connect.empty() ? kExitListenFailed : kExitStartFailed;
    }

    int result = kExitNoPeer;
    if (link.AcceptPeer(kPeerWaitMs))
        result = channel ? Answer(mode, link, channel, password) : kExitNoSecret;
    delete channel;
    SecureZeroMemory(&password[0], password.size() * sizeof(wchar_t));
    fflush(stdout);
    result = FinishProgram(process, result);
    link.Close();
    return result;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc >= 2 && wcscmp(argv[1], L"provision") == 0)
        return ProvisionDesktopLinkSecret() ? kExitServed : kExitNoSecret;
    if (argc >= 2 && wcscmp(argv[1], L"unprovision") == 0)
        return RemoveDesktopLinkSecret() ? kExitServed : kExitNoSecret;
    if (argc >= 2 && wcscmp(argv[1], L"serve") == 0)
        return Serve(argc, argv);
    fprintf(stderr, "usage: DesktopAppStandin provision | unprovision | serve <mode> <password file> <program> [...]\n");
    return kExitBadArguments;
}
