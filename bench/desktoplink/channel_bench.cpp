// Figures of the secure channel and the password exchange. Run under wine from the build:
//   wine bench/desktoplink/channel/desktoplink_channel_bench.exe
// It prints: making a channel (generator search and key pair); Protect and Unprotect of 8
// and 3500 bytes; the cryptography of one whole exchange, both ends, in one process; the
// bare transport's round trip of a response-sized packet; and the exchange between two
// running processes (the stand-in desktop application and this program as the client).
// Aim: the two-process exchange costs at most twice its cryptography alone.
#include <windows.h>

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "desktoplink/DesktopLinkSecret.h"
#include "desktoplink/DesktopPassword.h"
#include "desktoplink/InterProcessCommunication.h"
#include "desktoplink/SecureChannel.h"
#include "desktoplink/SecureMessages.h"
#include "desktoplink/StringTagPacket.h"

namespace {

// The in-process exchanges send this text, and wmain writes the same characters to the password
// file of the two-process runs, so both figures deal with the same password.
const wchar_t kPassword[] = L"Bench-Device-Password";

// The first three bytes are 7 and the initialiser leaves the other 29 zero. Both ends inside this
// process are given this value; the timed two-process exchange takes its secret from
// RegistryDesktopLinkSecret instead.
const unsigned char kSecret[32] = {7, 7, 7};

void MakingChannels()
{
    std::vector<double> times;
    for (int i = 0; i < 30; ++i)
    {
        const double start = bench::Milliseconds();
        SecureChannel* channel = CreateInitiatorChannel(kSecret, 32);
        times.push_back(bench::Milliseconds() - start);
        // Deleted after the time is taken, so the figure holds creation only.
        delete channel;
    }
    printf("make channel (generator search + key pair): median %.3f ms over 30\n", bench::Median(times));
}

// Keys two channels with each other, seals the same text rounds times with one and then opens
// every result with the other, timing the two passes apart.
void Throughput(size_t bytes, int rounds)
{
    SecureChannel* a = CreateInitiatorChannel(kSecret, 32);
    SecureChannel* b = CreateResponderChannel(kSecret, 32);
    unsigned int length = 0;
    // The public keys must cross before the first Protect: a takes b's key, then b takes a's. One
    // length variable serves both calls, so each key is handed over before the next is fetched.
    const unsigned char* key = b->GetPublicKey(&length);
    a->SetPeerPublicKey(key, length);
    key = a->GetPublicKey(&length);
    b->SetPeerPublicKey(key, length);
    const std::string data(bytes, 'd');
    std::vector<SecretBytes> sealed;
    // Reserved up front so that the vector doesn't reallocate and move earlier results inside the
    // timed loop.
    sealed.reserve(rounds);
    double start = bench::Milliseconds();
    for (int i = 0; i < rounds; ++i)
        sealed.push_back(a->Protect(reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned>(bytes)));
    const double protectMs = bench::Milliseconds() - start;
    start = bench::Milliseconds();
    // Opened in the order in which they were sealed.
    for (int i = 0; i < rounds; ++i)
        b->Unprotect(sealed[i].Data(), static_cast<unsigned>(sealed[i].Size()));
    const double unprotectMs = bench::Milliseconds() - start;
    // Times are in milliseconds and a MB here is a million bytes. For 500 rounds of 3500 bytes in
    // 10 ms: 1000 * 10 / 500 = 20 us each, and 1750000 / 10 / 1000 = 175 MB/s.
    printf("protect %4u bytes: %.2f us each (%.1f MB/s); unprotect: %.2f us each (%.1f MB/s)\n",
           static_cast<unsigned>(bytes), 1000 * protectMs / rounds, bytes * rounds / protectMs / 1000,
           1000 * unprotectMs / rounds, bytes * rounds / unprotectMs / 1000);
    delete a;
    delete b;
}

// Both ends' work of one exchange, without the transport.
double CryptoOfOneExchange()
{
    std::vector<double> times;
    for (int i = 0; i < 20; ++i)
    {
        // The clock starts before either channel exists, so making both of them is part of the
        // figure.
        const double start = bench::Milliseconds();
        SecureChannel* initiator = CreateInitiatorChannel(kSecret, 32);
        stringtagpacket request, response;
        BuildSecureRequest(initiator, request);
        SecureChannel* responder = CreateResponderChannel(kSecret, 32);
        // The responder has to take in the request before it builds the response, and the response
        // goes back to the same initiator channel that built the request.
        HandleSecureRequest(responder, request);
        BuildSecureResponse(responder, kPassword, response);
        SecretText out;
        HandleSecureResponse(initiator, response, out);
        times.push_back(bench::Milliseconds() - start);
        delete initiator;
        delete responder;
    }
    // wmain divides the two-process time by this median to get the ratio it prints.
    const double median = bench::Median(times);
    printf("cryptography of one exchange, both ends, one process: median %.3f ms over 20\n", median);
    return median;
}

// A response-sized packet there and back between two transports of this process.
double TransportRoundTrip()
{
    // The channels serve only to make two packets of real size. They are gone before the timing
    // starts, so no cryptography falls into the transport figure.
    SecureChannel* initiator = CreateInitiatorChannel(kSecret, 32);
    SecureChannel* responder = CreateResponderChannel(kSecret, 32);
    stringtagpacket request, response;
    BuildSecureRequest(initiator, request);
    HandleSecureRequest(responder, request);
    BuildSecureResponse(responder, kPassword, response);
    delete initiator;
    delete responder;

    InterProcessCommunication* listener = CreateIPCSharedMemory(0);
    InterProcessCommunication* connector = CreateIPCSharedMemory(0);
    std::string connect;
    std::vector<double> times;
    // Listen fills in the connect string that Connect needs, so the order matters; if Listen
    // fails, Connect is not tried.
    if (listener->Listen(connect) && connector->Connect(connect))
    {
        for (int i = 0; i < 50; ++i)
        {
            stringtagpacket got;
            const double start = bench::Milliseconds();
            // One thread plays both ends in turn: request across, then response back. The first
            // failure ends the loop, and the printed count then shows fewer than 50 trips.
            if (!connector->Send(request) || !listener->Receive(got, 5000) || !listener->Send(response) ||
                !connector->Receive(got, 5000))
                break;
            times.push_back(bench::Milliseconds() - start);
        }
    }
    listener->Close();
    connector->Close();
    delete listener;
    delete connector;
    const double median = bench::Median(times);
    printf("bare transport round trip (request there, response back): median %.3f ms over %u\n", median,
           static_cast<unsigned>(times.size()));
    return median;
}

// Turns the narrow, slash-separated build path into a Windows one through wine's Z: drive, which
// stands for the Unix root: /build/app.exe becomes Z:\build\app.exe. Characters are widened one by
// one, so the path has to be plain ASCII.
std::wstring StandinPath()
{
    std::wstring path = L"Z:";
    for (const char* p = VMO_DESKTOPAPP_STANDIN; *p; ++p)
        path.push_back(*p == '/' ? L'\\' : static_cast<wchar_t>(*p));
    return path;
}

// GetTempPathW returns a path that ends in a backslash, so the name is appended directly.
std::wstring TempFile(const wchar_t* name)
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + name;
}

// One run of the stand-in serving this program as its client; the child's own figure.
bool OneTwoProcessExchange(const std::wstring& self, const std::wstring& passwordFile, bool warm, double& exchangeMs)
{
    const std::wstring outputPath = TempFile(L"channel_bench_out.txt");
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    // CREATE_ALWAYS empties what an earlier run left, so an old figure cannot be read as this
    // run's.
    HANDLE output = CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                CREATE_ALWAYS, 0, nullptr);
    const std::wstring standin = StandinPath();
    std::wstring line = L"\"" + standin + L"\" serve ok \"" + passwordFile + L"\" \"" + self + L"\" /child" + (warm ? L" /warm" : L"");
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into its command line, so it gets the string's own buffer and not a
    // constant.
    bool ok = CreateProcessW(standin.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                             &process) != FALSE;
    if (ok)
    {
        WaitForSingleObject(process.hProcess, 60000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(output);
    FILE* file = _wfopen(outputPath.c_str(), L"rb");
    // From here ok no longer means that the process started; it becomes true only if the output
    // holds a usable figure.
    ok = false;
    if (file)
    {
        // Zeroed, and read one byte short of its size, so the text ends in a null for strstr
        // whatever the file holds.
        char text[4096] = {};
        fread(text, 1, sizeof text - 1, file);
        fclose(file);
        const char* figure = strstr(text, "exchange_ms ");
        // A failed fetch prints a time too, but followed by "failed", so the word "received" is
        // required as well.
        if (figure && strstr(text, "received"))
        {
            // "exchange_ms " is 12 characters long, and atof stops at the space after the number:
            // "exchange_ms 41.250 received" gives 41.25.
            exchangeMs = atof(figure + 12);
            ok = true;
        }
    }
    DeleteFileW(outputPath.c_str());
    return ok;
}

// Keeps when each step was reached, for the breakdown.
class TimedTrace : public DesktopLinkTrace
{
public:
    // Called while the exchange is being timed, so it only notes the time and the pointer; Child
    // prints later. The text is not copied and must live until then. Steps after the eighth are
    // dropped.
    void Trace(const wchar_t* text) override
    {
        if (count < 8)
        {
            when[count] = bench::Milliseconds();
            what[count++] = text;
        }
    }
    // Only the entries below count have been set.
    double when[8];
    const wchar_t* what[8];
    int count = 0;
};

// The client's side of a two-process run: finds the connect string among its arguments, fetches
// the password once and prints the lines that OneTwoProcessExchange searches.
int Child(int argc, wchar_t** argv)
{
    std::string connect;
    // The bound i + 1 < argc guarantees that the switch has a value after it. Without the switch
    // the connect string stays empty.
    for (int i = 1; i + 1 < argc; ++i)
        if (_wcsicmp(argv[i], L"/desktopCommV2") == 0)
            for (const wchar_t* p = argv[i + 1]; *p; ++p)
                connect.push_back(static_cast<char>(*p));
    RegistryDesktopLinkSecret secret;
    // With /warm the engine is loaded and started before the timed part, as in a process
    // that has made a channel before.
    for (int i = 1; i < argc; ++i)
        if (wcscmp(argv[i], L"/warm") == 0)
        {
            const double begin = bench::Milliseconds();
            // This channel talks to no one, so the fixed bench secret will do.
            delete CreateInitiatorChannel(kSecret, 32);
            printf("  warm-up (load engine, first channel): %.3f ms\n", bench::Milliseconds() - begin);
        }
    TimedTrace trace;
    SecretText password;
    const double start = bench::Milliseconds();
    const bool received = FetchDesktopPassword(connect.c_str(), secret, trace, password);
    const double end = bench::Milliseconds();
    // Printed after the end time is taken, so output adds nothing to the exchange. Each step is
    // shown relative to the start.
    for (int i = 0; i < trace.count; ++i)
        printf("  %8.3f ms  %ls\n", trace.when[i] - start, trace.what[i]);
    // OneTwoProcessExchange looks for "exchange_ms " and "received" in this line, so a change of
    // wording has to be made in both places.
    printf("exchange_ms %.3f %s\n", end - start, received ? "received" : "failed");
    return received ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // Unbuffered, so each line goes out as it is printed, also when a child's output is redirected
    // to the file.
    setvbuf(stdout, nullptr, _IONBF, 0);
    // Must come before any measurement: a child that went on would run the whole benchmark and
    // start further processes itself.
    for (int i = 1; i < argc; ++i)
        if (wcscmp(argv[i], L"/child") == 0)
            return Child(argc, argv);

    MakingChannels();
    Throughput(8, 2000);
    Throughput(3500, 500);
    const double crypto = CryptoOfOneExchange();
    const double transport = TransportRoundTrip();

    unsigned char probe[kDesktopLinkSecretLength];
    // A value is provisioned only when none can be read, so an existing one stays in place. The
    // bytes read into probe are not used; reading them just shows that the value is there.
    if (!ReadDesktopLinkSecret(probe) && !ProvisionDesktopLinkSecret())
    {
        printf("no pre-shared value could be provisioned; two-process figure skipped\n");
        return 1;
    }
    SecureZeroMemory(probe, sizeof probe);
    const std::wstring passwordFile = TempFile(L"channel_bench_password.txt");
    FILE* file = _wfopen(passwordFile.c_str(), L"wb");
    fputs("Bench-Device-Password\r\n", file);
    fclose(file);
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::vector<double> cold, warm;
    // Cold and warm runs alternate, so a slow spell of the machine touches both medians. Failed
    // runs are left out, which the printed counts show.
    for (int i = 0; i < 7; ++i)
    {
        double ms = 0;
        if (OneTwoProcessExchange(self, passwordFile, false, ms))
            cold.push_back(ms);
        if (OneTwoProcessExchange(self, passwordFile, true, ms))
            warm.push_back(ms);
    }
    DeleteFileW(passwordFile.c_str());
    // The warm median goes into the ratio because the in-process cryptography was also timed after
    // this process had already made channels.
    const double exchange = bench::Median(warm);
    printf("two-process exchange, client's first engine use inside (load, start): median %.3f ms over %u\n",
           bench::Median(cold), static_cast<unsigned>(cold.size()));
    printf("two-process exchange, engine loaded in both (connect, request, response, both ends' work): "
           "median %.3f ms over %u\n",
           exchange, static_cast<unsigned>(warm.size()));
    // With 12 ms for the exchange and 8 ms for the cryptography this prints 1.50, which is within
    // the aim.
    printf("ratio exchange / cryptography alone: %.2f (aim: at most 2); transport round trip: %.3f ms\n",
           crypto > 0 ? exchange / crypto : 0.0, transport);
    return 0;
}
