// Build-time generator of the overlay's 8x8 font: rasterises Debian's console fonts (PSF, 8x8)
// and the Misaki 8x8 font (TrueType drawn on an 8-pixel grid) for the code points the interface
// uses, lays the hand-drawn icons over them and writes the sorted glyph table as C++.
//   font_gen OUT.cpp ICONS.txt MISAKI.ttf FONT.psf.gz [FONT.psf.gz ...]
#include <stb/stb_truetype.h>
#include <zlib.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

static std::map<uint32_t, uint64_t> glyphs;  // code point -> 8 rows, top row in the high byte

// Code points worth a glyph: the text of European titles, Greek, punctuation, symbols the
// menus and the browser draw, box drawing, and the kana of Japanese titles.
struct range {
    uint32_t first, last;
};
static constexpr range wanted[] = {
    {0x0020, 0x007E}, {0x00A0, 0x00FF}, {0x0100, 0x017F}, {0x0192, 0x0192}, {0x02C6, 0x02DD},
    {0x0391, 0x03C9}, {0x1E9E, 0x1E9E}, {0x2010, 0x205E}, {0x20AC, 0x20AC}, {0x2122, 0x2122},
    {0x2190, 0x21FF}, {0x2200, 0x23FF}, {0x2500, 0x25FF}, {0x2600, 0x26FF}, {0x2700, 0x27BF},
    {0x3041, 0x309E}, {0x30A1, 0x30FD}, {0xFB01, 0xFB02},
};

static bool is_wanted(uint32_t code) {
    for (const range& r : wanted)
        if (code >= r.first && code <= r.last) return true;
    return false;
}

static std::vector<uint8_t> gunzip(const char* path) {
    std::vector<uint8_t> data;
    gzFile f = gzopen(path, "rb");
    if (!f) return data;
    uint8_t chunk[65536];
    for (int n; (n = gzread(f, chunk, sizeof(chunk))) > 0;) data.insert(data.end(), chunk, chunk + n);
    gzclose(f);
    return data;
}

// PSF version 1 with its Unicode table: each glyph lists the code points it stands for.
static void add_psf(const char* path) {
    std::vector<uint8_t> d = gunzip(path);
    if (d.size() < 4 || d[0] != 0x36 || d[1] != 0x04 || d[3] != 8 || !(d[2] & 2)) {
        fprintf(stderr, "font_gen: %s is not an 8x8 PSF font with a Unicode table\n", path);
        exit(1);
    }
    const size_t count = (d[2] & 1) ? 512 : 256;
    size_t table = 4 + count * 8;
    if (d.size() < table) exit(1);
    size_t p = table;
    for (size_t g = 0; g < count && p + 1 < d.size(); g++) {
        uint64_t bits = 0;
        for (int row = 0; row < 8; row++) bits = bits << 8 | d[4 + g * 8 + row];
        bool sequence = false;  // combining sequences after 0xFFFE are not single code points
        for (; p + 1 < d.size(); p += 2) {
            uint32_t code = d[p] | d[p + 1] << 8;
            if (code == 0xFFFF) {
                p += 2;
                break;
            }
            if (code == 0xFFFE) sequence = true;
            if (!sequence && is_wanted(code) && !glyphs.count(code)) glyphs[code] = bits;
        }
    }
}

// Misaki draws every glyph on an 8x8 pixel grid; at 8 pixels per em its outlines fall on whole pixels.
static void add_misaki(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> ttf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    stbtt_fontinfo font;
    if (ttf.empty() || !stbtt_InitFont(&font, ttf.data(), stbtt_GetFontOffsetForIndex(ttf.data(), 0))) {
        fprintf(stderr, "font_gen: cannot read %s\n", path);
        exit(1);
    }
    const float scale = stbtt_ScaleForMappingEmToPixels(&font, 8);
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&font, &ascent, &descent, &gap);
    const int baseline = (int)(ascent * scale + 0.5f);
    for (const range& r : wanted)
        for (uint32_t code = r.first; code <= r.last; code++) {
            if (glyphs.count(code)) continue;
            int index = stbtt_FindGlyphIndex(&font, (int)code);
            if (!index) continue;
            int x0, y0, x1, y1;
            stbtt_GetGlyphBitmapBox(&font, index, scale, scale, &x0, &y0, &x1, &y1);
            uint8_t pixels[16 * 16] = {};
            int w = x1 - x0, h = y1 - y0;
            if (w <= 0 || h <= 0 || w > 16 || h > 16) continue;
            stbtt_MakeGlyphBitmap(&font, pixels, w, h, 16, scale, scale, index);
            uint64_t bits = 0;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    int row = baseline + y0 + y, column = x0 + x;
                    if (pixels[y * 16 + x] >= 128 && row >= 0 && row < 8 && column >= 0 && column < 8)
                        bits |= (uint64_t)1 << ((7 - row) * 8 + (7 - column));
                }
            if (bits) glyphs[code] = bits;
        }
}

static void add_icons(const char* path) {
    std::ifstream in(path);
    if (!in) {
        fprintf(stderr, "font_gen: cannot read %s\n", path);
        exit(1);
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line[0] == '.') continue;
        uint32_t code = (uint32_t)strtoul(line.c_str(), nullptr, 16);
        uint64_t bits = 0;
        for (int row = 0; row < 8; row++) {
            if (!std::getline(in, line) || line.size() < 8) {
                fprintf(stderr, "font_gen: icon %04X has fewer than 8 rows of 8 pixels\n", code);
                exit(1);
            }
            for (int x = 0; x < 8; x++) bits = bits << 1 | (line[x] == '#');
        }
        glyphs[code] = bits;
    }
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: font_gen OUT.cpp ICONS.txt MISAKI.ttf FONT.psf.gz...\n");
        return 1;
    }
    for (int i = 4; i < argc; i++) add_psf(argv[i]);
    add_misaki(argv[3]);
    add_icons(argv[2]);
    glyphs[0x20] = 0;
    std::ostringstream out;
    out << "// Generated by tools/font_gen.cpp from Debian's console and Misaki fonts and data/font_icons.txt.\n"
           "#include \"frontend/font.h\"\n\n"
           "const font_glyph bescii_bit[] = {\n";
    for (const auto& [code, bits] : glyphs) {
        char entry[64];
        snprintf(entry, sizeof(entry), "    {0x%05X, 0x%016llXull},\n", code, (unsigned long long)bits);
        out << entry;
    }
    out << "    {0, 0},\n};\nconst int bescii_count = " << glyphs.size() << ";\n";
    std::ofstream file(argv[1]);
    file << out.str();
    return file.good() ? 0 : 1;
}
