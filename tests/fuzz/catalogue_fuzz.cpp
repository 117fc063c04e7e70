// Catalogue reader on any text: the input becomes the text of a catalogue file (or is the file,
// when it is gzip already), is loaded and indexed, every entry parsed, and names searched.
#include "library/catalogue.h"
#include "library/downloads.h"
#include "library/loading.h"
#include "support/startup.h"
#include <cstdlib>
#include <cstring>
#include <string>
#include <zlib.h>

// Alert sink that drops every message, so malformed catalogues print nothing while the fuzzer
// runs.
static void quiet(const char*, const char*) {}

// Wraps the raw input as a gzip stream at level 1, where windowBits 15 + 16 selects a gzip header,
// and sets the header's name field, so plain text reaches the reader in the form a catalogue file
// takes.
static std::string gzip_of(const uint8_t* data, size_t size) {
    z_stream stream = {};
    deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    gz_header header = {};
    header.name = (Bytef*)"Orvantic.db";
    deflateSetHeader(&stream, &header);
    // The output is sized to deflateBound plus slack, so a single Z_FINISH call can emit the whole
    // stream; resize then trims it to total_out.
    std::string out(deflateBound(&stream, uLong(size)) + 64, 0);
    stream.next_in = (Bytef*)data;
    stream.avail_in = uInt(size);
    stream.next_out = (Bytef*)out.data();
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    headless = 1;
    alert_sink = quiet;
    if (size > (1 << 20)) return 0;
    // Inputs that already begin with the gzip magic bytes 1F 8B go in unchanged, so corrupt
    // headers and streams are reached too.
    bool gzip = size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
    std::string file = gzip ? std::string((const char*)data, size) : gzip_of(data, size);
    if (zxdb_initmem(file.data(), int(file.size()))) {
        // Each value in each bucket is parsed back into a record and run through URL building,
        // model naming, cache naming and duplication; then both copies are freed.
        for (const bucket& b : zxdb2)
            for (uint32_t i = 0; i < b.count; i++) {
                zxdb_t r = zxdb_new((const char*)b.values[i]);
                zxdb_url("play", r);
                zxdb_url("screen", r);
                zxdb_model(r.model, r.year);
                if (r.title) zxdb_cache_name(r.title);
                zxdb_free(zxdb_dup(r));
                zxdb_free(r);
            }
        // Names made of the input's own lines.
        std::string text((const char*)data, size);
        // At most eight lines are searched, each as typed and again prefixed with '#'; a last line
        // with no newline runs to the end of the text.
        for (size_t from = 0, n = 0; from < text.size() && n < 8; n++) {
            size_t end = text.find('\n', from);
            std::string name = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
            zxdb_free(zxdb_search(name.c_str()));
            zxdb_free(zxdb_search(("#" + name).c_str()));
            from = end == std::string::npos ? text.size() : end + 1;
        }
    }
    // Both teardown calls run whether or not zxdb_initmem succeeded.
    zxdb_forget();
    zxdb_unload();
    return 0;
}
