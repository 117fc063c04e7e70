// Downloads through libcurl: nothing reaches a shell, only http and https are spoken (redirects
// included), and a transfer ends on a size cap, a stalled connection or the caller's abort flag.
#include "library/fetch.h"
#include "support/archive.h"
#include "support/util.h"
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <curl/curl.h>

// Fetches one URL into a heap buffer through a libcurl easy handle made for each call. download
// checks the address, points the write and progress callbacks at a transfer record on its stack,
// runs the transfer to its end and turns the result code and the record's flags into a plain
// reason. The abort flag, progress callback and failure text are per thread, so each thread sees
// only its own downloads. download_limit is shared by all threads: libcurl refuses a larger
// announced size, and the write callback stops one that grows past it.
int download_limit = archive_max_size;
static thread_local const std::atomic<bool>* download_abort;
static thread_local void (*download_progress)(const char* text);
static thread_local std::string download_failure;

std::string& download_error() { return download_failure; }
void abort_downloads_on(const std::atomic<bool>* flag) { download_abort = flag; }

void show_download_progress(void (*shown)(const char* text)) { download_progress = shown; }

constexpr long max_redirects = 8;
constexpr long connect_seconds = 15;
constexpr long stalled_seconds = 30;       // below stalled_bytes a second for this long: given up
constexpr long stalled_bytes = 16;
constexpr double progress_interval = 0.1;  // seconds between progress lines

// State of one transfer; data grows by realloc and, on success, passes to the caller, who frees
// it.
struct transfer {
    const char* url;
    char* data = nullptr;
    size_t size = 0, capacity = 0;
    bool too_large = false;
    bool aborted = false;
    bool shown = false;
    uint64_t shown_ns = 0;  // when the last progress line went out
};

static size_t transfer_write(char* bytes, size_t one, size_t count, void* context) {
    transfer* t = (transfer*)context;
    const size_t n = one * count;
    // Checked before growing, so a body past the limit never allocates more; returning fewer bytes
    // than given makes libcurl end the transfer with a write error.
    if (t->size + n > size_t(download_limit)) {
        t->too_large = true;
        return 0;  // ends the transfer
    }
    // The +1 keeps room for the zero byte download appends. The first 1000-byte chunk gives
    // capacity max(0, 1000 + 1 + 4096) = 5097; doubling after that keeps reallocations few.
    if (t->size + n + 1 > t->capacity) {
        size_t capacity = std::max(t->capacity * 2, t->size + n + 1 + 4096);
        char* grown = (char*)realloc(t->data, capacity);
        if (!grown) return 0;
        t->data = grown;
        t->capacity = capacity;
    }
    memcpy(t->data + t->size, bytes, n);
    t->size += n;
    const uint64_t now = time_ns();
    // The first chunk is always shown, then at most one line per progress_interval; KB round up,
    // so 1500 bytes show as 2 KB.
    if (download_progress && (!t->shown || now - t->shown_ns >= uint64_t(progress_interval * 1e9))) {
        t->shown = true;
        t->shown_ns = now;
        download_progress(va("Downloading %s: %zu KB", basename__linux__(t->url), (t->size + 1023) / 1024));
    }
    return n;
}

// Called often while a transfer runs, data or not: where a waiting transfer is given up.
static int transfer_abort(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    transfer* t = (transfer*)context;
    // libcurl also calls this on a silent connection, so a set flag ends a transfer that is
    // waiting for data; a nonzero return aborts it.
    t->aborted = download_abort && download_abort->load();
    return t->aborted;
}

// An address libcurl is given: printable ASCII without quotes or spaces (a media path is encoded
// before it gets here), so a hostile catalogue line cannot smuggle anything in.
static bool acceptable_url(const char* url) {
    // strncasecmp gives 0 on a match, so only an address with neither prefix is refused here.
    if (strncasecmp(url, "http://", 7) && strncasecmp(url, "https://", 8)) return false;
    for (const char* c = url; *c; c++)
        if (*c <= ' ' || *c >= 0x7F || *c == '\'' || *c == '"' || *c == '\\') return false;
    return true;
}

static const char* too_large() {
    // A 64 MiB limit reads "larger than 64 MiB"; a 512 KB one reads "larger than 512 KB".
    return download_limit >= 1 << 20 ? va("larger than %d MiB", download_limit >> 20) : va("larger than %d KB", download_limit >> 10);
}

static const char* failure(CURLcode code, long status, const transfer& t) {
    // Tested before the code: a transfer the callbacks ended carries a write or abort code that
    // would otherwise read as a generic failure.
    if (t.too_large) return too_large();
    if (t.aborted) return "stopped";
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return "no network connection (the server cannot be reached)";
    case CURLE_OPERATION_TIMEDOUT: return "the server stopped answering";
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING: return "the connection was cut off before the end of the file";
    case CURLE_TOO_MANY_REDIRECTS: return "the server redirects in a loop";
    case CURLE_UNSUPPORTED_PROTOCOL: return "the server redirects to an address that is not http or https";
    case CURLE_FILESIZE_EXCEEDED: return too_large();
    case CURLE_PEER_FAILED_VERIFICATION: return "the server's certificate is not valid";
    case CURLE_HTTP_RETURNED_ERROR:
        if (status == 404 || status == 410) return "not found on the server";
        return va("the server answered with error %ld", status);
    case CURLE_OUT_OF_MEMORY: return "out of memory";
    default: return va("download failed (%s)", curl_easy_strerror(code));
    }
}

char* download(const char* url, int* length) {
    if (length) *length = 0;
    download_failure.clear();
    if (!url || !acceptable_url(url)) {
        download_failure = "not an http or https address";
        return nullptr;
    }
    static std::once_flag started;
    // libcurl's global setup runs once per process, on whichever thread downloads first.
    std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (!curl) {
        download_failure = "the download library cannot start";
        return nullptr;
    }
    transfer t;
    t.url = url;
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to http and https as well.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, max_redirects);
    // HTTP statuses of 400 and above fail the transfer instead of handing back the error page; the
    // status is read afterwards for the message.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // threads: no alarm signals for name look-ups
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connect_seconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, stalled_bytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stalled_seconds);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(download_limit));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Orvantic");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, transfer_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, transfer_abort);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // Without this libcurl never calls transfer_abort, and the abort flag would go unseen.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // A successful but empty body counts as a failure; t.data may still be null here.
    if (code != CURLE_OK || t.size == 0) {
        download_failure = code == CURLE_OK ? "the server sent an empty file" : failure(code, status, t);
        free(t.data);
        return nullptr;
    }
    // The write callback always leaves capacity above size, so this byte is in bounds.
    t.data[t.size] = 0;
    if (length) *length = int(t.size);
    return t.data;
}
