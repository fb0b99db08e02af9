#pragma once
// Pictures for the text recognition tests, made at test time.
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kelvor::testing {

// Runs make-ocr-pictures.sh into `folder`; true when the pictures are there.
inline bool make_ocr_pictures(const std::filesystem::path& folder, bool page = false) {
    auto script = std::filesystem::path(__FILE__).parent_path() / "make-ocr-pictures.sh";
    std::string command = "bash '" + script.string() + "' '" + folder.string() + "'" + (page ? " --page" : "") + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 && std::filesystem::exists(folder / "valable.jpg");
}

inline std::vector<unsigned char> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A valid grey PNG of width × height blank pixels: a few kilobytes on disk, width × height bytes once
// decoded.
inline std::vector<unsigned char> blank_png(uint32_t width, uint32_t height) {
    std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto be32 = [](std::vector<unsigned char>& v, uint32_t x) {
        for (int shift = 24; shift >= 0; shift -= 8) v.push_back(static_cast<unsigned char>(x >> shift));
    };
    auto chunk = [&](const char* type, const std::vector<unsigned char>& data) {
        be32(out, static_cast<uint32_t>(data.size()));
        std::vector<unsigned char> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        be32(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    };
    std::vector<unsigned char> header;
    be32(header, width);
    be32(header, height);
    header.insert(header.end(), {8, 0, 0, 0, 0});  // 8-bit grey, no interlace
    chunk("IHDR", header);
    // Each row: filter byte 0 and width white pixels, deflated as one stream.
    z_stream z{};
    deflateInit(&z, 9);
    std::vector<unsigned char> row(width + 1, 0xff), compressed, buffer(1 << 16);
    row[0] = 0;
    for (uint32_t y = 0; y < height; ++y) {
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, y + 1 == height ? Z_FINISH : Z_NO_FLUSH);
            compressed.insert(compressed.end(), buffer.data(), z.next_out);
        } while (z.avail_in > 0 || (y + 1 == height && z.avail_out == 0));
    }
    deflateEnd(&z);
    chunk("IDAT", compressed);
    chunk("IEND", {});
    return out;
}

}  // namespace kelvor::testing
