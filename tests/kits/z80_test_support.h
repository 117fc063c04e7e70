// Shared by the Z80 test suites: reading (gzip'd) test files, a small JSON reader, and a
// flat 64 KiB machine that services the core's bus requests.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kits/z80/z80.h"

inline std::string z80_test_data(const std::string& relative) {
    return std::string(ORVANTIC_SHARED) + "/testdata/cpu/" + relative;
}

// Whole file, inflated when gzip'd; empty when unreadable.
inline std::string z80_test_read(const std::string& path) {
    std::string out;
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return out;
    char buffer[65536];
    int n;
    while ((n = gzread(f, buffer, sizeof buffer)) > 0) out.append(buffer, (size_t)n);
    gzclose(f);
    return out;
}

// JSON as the test vectors use it: numbers (integers), strings, null, arrays, objects.
struct z80_json {
    enum kind_t { NUL, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
    long long number = 0;
    std::string text;
    std::vector<z80_json> items;                       // array elements
    std::vector<std::pair<std::string, z80_json>> members;  // object members in file order

    bool is_null() const { return kind == NUL; }
    const z80_json& at(size_t k) const { return items[k]; }
    const z80_json& operator[](int k) const { return items[(size_t)k]; }
    const z80_json* find(const char* key) const {
        for (const auto& m : members)
            if (m.first == key) return &m.second;
        return nullptr;
    }
    const z80_json& operator[](const char* key) const {
        static const z80_json none;
        const z80_json* v = find(key);
        return v ? *v : none;
    }
    int as_int() const { return (int)number; }
};

struct z80_json_reader {
    const char* p;
    const char* end;
    bool ok = true;

    void space() {
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) p++;
    }
    bool expect(char c) {
        space();
        if (p < end && *p == c) {
            p++;
            return true;
        }
        ok = false;
        return false;
    }
    std::string string() {
        std::string s;
        if (!expect('"')) return s;
        while (p < end && *p != '"') {
            if (*p == '\\' && p + 1 < end) p++;
            s += *p++;
        }
        if (p < end) p++;
        return s;
    }
    z80_json value() {
        z80_json v;
        space();
        if (p >= end) {
            ok = false;
            return v;
        }
        if (*p == '{') {
            p++;
            v.kind = z80_json::OBJECT;
            space();
            if (p < end && *p == '}') return p++, v;
            while (ok) {
                std::string key = string();
                expect(':');
                v.members.emplace_back(std::move(key), value());
                space();
                if (p < end && *p == ',') { p++; continue; }
                expect('}');
                break;
            }
        } else if (*p == '[') {
            p++;
            v.kind = z80_json::ARRAY;
            space();
            if (p < end && *p == ']') return p++, v;
            while (ok) {
                v.items.push_back(value());
                space();
                if (p < end && *p == ',') { p++; continue; }
                expect(']');
                break;
            }
        } else if (*p == '"') {
            v.kind = z80_json::STRING;
            v.text = string();
        } else if (end - p >= 4 && !strncmp(p, "null", 4)) {
            p += 4;
        } else {
            char* stop;
            v.kind = z80_json::NUMBER;
            v.number = strtoll(p, &stop, 10);
            if (stop == p) ok = false;
            p = stop;
        }
        return v;
    }
};

// Parses a whole document; returns false on malformed input.
inline bool z80_json_parse(const std::string& text, z80_json& out) {
    z80_json_reader reader{text.data(), text.data() + text.size()};
    out = reader.value();
    return reader.ok;
}

// A flat 64 KiB RAM machine. `port_read` answers I/O reads; memory is serviced here.
struct z80_flat_bus {
    uint8_t mem[65536];

    // Services the request carried by the pins one tick returned; gives the pins for the next tick.
    uint64_t memory(uint64_t pins) {
        if ((pins & (Z80_MREQ | Z80_RFSH)) == Z80_MREQ) {
            if (pins & Z80_RD) return z80_set_data(pins, mem[z80_get_addr(pins)]);
            if (pins & Z80_WR) mem[z80_get_addr(pins)] = z80_get_data(pins);
        }
        return pins;
    }
};

inline std::string z80_hex(unsigned v, int digits) {
    char s[16];
    snprintf(s, sizeof s, "%0*x", digits, v);
    return s;
}
