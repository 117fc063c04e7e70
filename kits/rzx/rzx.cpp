// RZX input recording reader: the block walk, inflation and the frame-by-frame port bytes.
// A compressed input block is inflated as its frames are played, a chunk at a time, so a
// recording that claims hours of frames costs no more memory than the frames at hand.
#include "kits/rzx/rzx.h"
#include <algorithm>
#include <cstring>
#include <vector>
#include <zlib.h>

rzx_t rzx;                                // reader state and the current frame's port bytes

static rzx_callback_t callback;           // the emulator's handler of snapshots and block starts
static std::vector<uint8_t> file;         // private copy of the recording
static size_t next_block;                 // offset of the block after the current one
static std::vector<uint8_t> frames;       // the current input block's frames not yet inflated away
static size_t frame_offset;               // next frame in `frames`
static z_stream stream;                   // the current input block's zlib stream while it is open
static bool streaming;                    // `stream` may give more frames
static size_t inflated;                   // bytes the current input block has inflated so far
static int stream_status;                 // RZX_OK, or why `stream` stopped early
static uint32_t frames_left;              // frames of the current input block not yet played
static std::vector<uint8_t> snapshot;     // an inflated snapshot while it is handed over

constexpr int header_size = 10;                     // "RZX!", version major and minor, flags
constexpr int block_header = 5;                     // id and 32-bit length (the header included)
constexpr size_t snapshot_limit = 16u << 20;        // far above the largest SZX a machine can fill
constexpr size_t input_limit = 64u << 20;           // hours of frames; beyond is a decompression bomb
constexpr size_t input_chunk = 64u << 10;           // bytes inflated at a time

static uint16_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }
static uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// Inflates a zlib stream into out, which grows up to limit. A stream cut short keeps what it gave.
static int rzx_inflate(const uint8_t* data, size_t size, size_t expected, size_t limit, std::vector<uint8_t>& out) {
    out.resize(std::clamp<size_t>(expected, 4096, limit));
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return RZX_NOMEMORY;
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = (uInt)std::min<size_t>(size, UINT32_MAX);
    size_t produced = 0;
    int result = Z_OK;
    while (result == Z_OK) {
        if (produced == out.size()) {
            if (out.size() >= limit) break;
            out.resize(std::min(out.size() * 2, limit));
        }
        z.next_out = out.data() + produced;
        z.avail_out = (uInt)(out.size() - produced);
        result = inflate(&z, Z_NO_FLUSH);
        produced = out.size() - z.avail_out;
    }
    inflateEnd(&z);
    out.resize(produced);
    if (result == Z_STREAM_END || (result == Z_BUF_ERROR && z.avail_in == 0)) return RZX_OK;
    return result == Z_OK ? RZX_NOMEMORY : RZX_INVALID;
}

static int rzx_notify(int message, void* data) {
    if (!callback) return RZX_OK;
    const int result = callback(message, data);
    return result < 0 ? result : RZX_OK;
}

static int rzx_creator_block(const uint8_t* b, size_t size) {
    if (size < block_header + 24) return RZX_OK;  // nothing worth telling
    rzx_creator creator{};
    memcpy(creator.name, b + 5, 20);
    creator.ver_major = le16(b + 25);
    creator.ver_minor = le16(b + 27);
    return rzx_notify(RZXMSG_CREATOR, &creator);
}

// flags (bit 0 the snapshot is only described, bit 1 compressed), extension, length, data.
static int rzx_snapshot_block(const uint8_t* b, size_t size) {
    if (size < block_header + 12) return RZX_INVALID;
    const uint32_t flags = le32(b + 5);
    if (flags & 1) return RZX_UNSUPPORTED;
    rzx_snapshot s{};
    memcpy(s.extension, b + 9, 4);
    const uint32_t length = le32(b + 13);
    const uint8_t* data = b + 17;
    const size_t stored = size - 17;
    if (flags & 2) {
        const int status = rzx_inflate(data, stored, length, snapshot_limit, snapshot);
        if (status != RZX_OK) return status;
        s.data = snapshot.data();
        s.length = (int)snapshot.size();
    } else {
        s.data = data;
        s.length = (int)std::min<size_t>(stored, length);
    }
    const int status = rzx_notify(RZXMSG_LOADSNAP, &s);
    std::vector<uint8_t>().swap(snapshot);
    return status;
}

static void rzx_stream_end() {
    if (streaming) inflateEnd(&stream);
    streaming = false;
}

// Makes at least `wanted` bytes of frames available at frame_offset, inflating more of the
// block when it is compressed; false when the block holds no more. A stream cut short keeps
// what it gave; a damaged one, or one past the size limit, leaves its reason in stream_status.
static bool rzx_frames_have(size_t wanted) {
    while (frames.size() - frame_offset < wanted && streaming) {
        frames.erase(frames.begin(), frames.begin() + (ptrdiff_t)frame_offset);
        frame_offset = 0;
        const size_t produced = frames.size();
        frames.resize(produced + input_chunk);
        stream.next_out = frames.data() + produced;
        stream.avail_out = (uInt)input_chunk;
        const int result = inflate(&stream, Z_NO_FLUSH);
        frames.resize(frames.size() - stream.avail_out);
        inflated += frames.size() - produced;
        const bool cut = result == Z_BUF_ERROR && stream.avail_in == 0;
        if (result == Z_STREAM_END || cut) {
            rzx_stream_end();
        } else if (result != Z_OK) {
            stream_status = RZX_INVALID;
            rzx_stream_end();
        } else if (inflated > input_limit) {
            stream_status = RZX_NOMEMORY;
            rzx_stream_end();
        }
    }
    return frames.size() - frame_offset >= wanted;
}

// frame count, reserved byte, T-states at the start, flags (bit 0 encrypted, bit 1 compressed), frames.
static int rzx_input_block_open(const uint8_t* b, size_t size) {
    if (size < block_header + 13) return RZX_INVALID;
    rzx_input_block info{le32(b + 10), le32(b + 5)};
    const uint32_t flags = le32(b + 14);
    if (flags & 1) return RZX_UNSUPPORTED;
    const uint8_t* data = b + 18;
    const size_t stored = size - 18;
    rzx_stream_end();
    frames.clear();
    frame_offset = inflated = 0;
    stream_status = RZX_OK;
    if (flags & 2) {
        stream = z_stream{};
        if (inflateInit(&stream) != Z_OK) return RZX_NOMEMORY;
        streaming = true;
        stream.next_in = const_cast<uint8_t*>(data);
        stream.avail_in = (uInt)std::min<size_t>(stored, UINT32_MAX);
        rzx_frames_have(1);   // a stream damaged from its start is refused now
        if (stream_status != RZX_OK) return stream_status;
    } else {
        frames.assign(data, data + stored);
    }
    frames_left = info.frames;
    return rzx_notify(RZXMSG_IRBNOTIFY, &info);
}

// Walks on from next_block to the next input block, handing over what lies before it. A block that
// runs past the end of the file is cut there, so a truncated recording plays as far as it goes.
static int rzx_next_input_block() {
    while (next_block + block_header <= file.size()) {
        const uint8_t* b = file.data() + next_block;
        const uint32_t length = le32(b + 1);
        if (length < block_header) return RZX_INVALID;
        const size_t size = std::min<size_t>(length, file.size() - next_block);
        next_block += size;
        int status = RZX_OK;
        switch (b[0]) {
        case 0x10: status = rzx_creator_block(b, size); break;
        case 0x30: status = rzx_snapshot_block(b, size); break;
        case 0x80: return rzx_input_block_open(b, size);
        default: break;  // security information and signature, and blocks of later versions
        }
        if (status != RZX_OK) return status;
    }
    return RZX_FINISHED;
}

// The emulator's record is what a recording would carry as its creator; playback has no use for it.
int rzx_init(const rzx_emulator_info* info, rzx_callback_t handler) {
    callback = handler;
    return RZX_OK;
}

void rzx_close() {
    rzx.mode = RZX_IDLE;
    rzx.count = rzx.index = 0;
    std::vector<uint8_t>().swap(file);
    rzx_stream_end();
    std::vector<uint8_t>().swap(frames);
    next_block = frame_offset = 0;
    frames_left = 0;
}

int rzx_playback(const uint8_t* data, int length) {
    if (rzx.mode != RZX_IDLE) rzx_close();
    if (!data || length < header_size || memcmp(data, "RZX!", 4)) return RZX_INVALID;
    file.assign(data, data + length);
    next_block = header_size;
    rzx.mode = RZX_PLAYBACK;
    const int status = rzx_next_input_block();
    if (status == RZX_OK) return RZX_OK;
    rzx_close();
    return status == RZX_FINISHED ? RZX_NOTFOUND : status;
}

static int rzx_fail(int status) {
    rzx_close();
    return status;
}

// A frame cut short: the block ran out, or its stream stopped for a reason of its own.
static int rzx_frame_missing() {
    return rzx_fail(stream_status != RZX_OK ? stream_status : RZX_INVALID);
}

int rzx_update(uint16_t* icount) {
    if (rzx.mode != RZX_PLAYBACK) return RZX_INVALID;
    while (!frames_left) {
        const int status = rzx_next_input_block();
        if (status != RZX_OK) return rzx_fail(status);
    }
    if (!rzx_frames_have(4)) return rzx_frame_missing();
    const uint8_t* f = frames.data() + frame_offset;
    const uint16_t fetches = le16(f), reads = le16(f + 2);
    frame_offset += 4;
    if (reads != 0 && reads != 0xFFFF) {
        if (!rzx_frames_have(reads)) return rzx_frame_missing();
        memcpy(rzx.values, frames.data() + frame_offset, reads);
        rzx.count = reads;
        frame_offset += reads;
    }
    rzx.index = 0;
    frames_left--;
    if (icount) *icount = fetches;
    return RZX_OK;
}
