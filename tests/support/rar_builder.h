// A RAR 4 archive with stored files, laid out as RAR's format notes describe: marker
// block, main header, one file header per file followed by its data, end block. Every
// header carries the low 16 bits of the CRC-32 of its bytes after the CRC field.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include <zlib.h>

namespace rar_builder {

inline void le16(std::string& out, uint32_t v) { out += char(v & 0xFF), out += char(v >> 8 & 0xFF); }
inline void le32(std::string& out, uint32_t v) { le16(out, v & 0xFFFF), le16(out, v >> 16); }
inline uint32_t crc(const std::string& s) { return uint32_t(crc32(0, (const Bytef*)s.data(), uInt(s.size()))); }

inline std::string rar4_stored(const std::vector<std::pair<std::string, std::string>>& files) {
  auto block = [](std::string body) {
    std::string out;
    le16(out, crc(body) & 0xFFFF);
    return out + body;
  };
  std::string out = "Rar!\x1A\x07";
  out += '\0';
  std::string main_header = "\x73";
  le16(main_header, 0), le16(main_header, 13), le16(main_header, 0), le32(main_header, 0);
  out += block(main_header);
  for (auto& [name, data] : files) {
    std::string header = "\x74";
    le16(header, 0x8000), le16(header, uint16_t(32 + name.size()));
    le32(header, uint32_t(data.size())), le32(header, uint32_t(data.size()));
    header += '\0';  // MS-DOS
    le32(header, crc(data)), le32(header, 0x5A210000);
    header += char(20), header += char(0x30);  // version 2.0, method "store"
    le16(header, uint16_t(name.size())), le32(header, 0x20);
    out += block(header + name) + data;
  }
  std::string end = "\x7B";
  le16(end, 0x4000), le16(end, 7);
  return out + block(end);
}

}  // namespace rar_builder
