// Downloads over HTTP and HTTPS, in process: redirects followed up to a limit, a time-out on a
// stalled connection, a size cap, and a plain reason when a download fails.
#pragma once
#include <atomic>
#include <string>

// Largest file fetched (the largest member a cache archive takes); a larger one is refused.
extern int download_limit;
// The threads' own download state is reached through functions, not as thread-locals of this
// unit: the sanitizers misread another unit's access to one as an access through null.
// A thread whose downloads must end early gives a flag it sets (the screen worker at exit).
void abort_downloads_on(const std::atomic<bool>* flag);
// Sets what the calling thread's downloads call a few times a second with a line for the
// notification bar ("Downloading Game.tzx: 42 KB"), or null for nothing; the window's main thread
// sets it, so its blocking downloads show their progress and the screen worker's stay quiet.
void show_download_progress(void (*shown)(const char* text));

// The body of an http:// or https:// URL (and a zero byte after it), or null; the caller frees it.
// Any other scheme, and any URL holding a quote or a control character, is refused unfetched.
char* download(const char* url, int* length);
// Why the thread's last download failed ("no network connection (...)", "not found on the
// server", "larger than 64 MiB", ...); empty after one that succeeded.
std::string& download_error();
