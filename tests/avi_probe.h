// What the tests of recordings ask of a recorded AVI file: its streams as ffprobe reports them,
// its frames as ffmpeg decodes them, and its RIFF chunks as they lie in the file.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace avi_probe {

inline bool have_ffmpeg() {
    return access("/usr/bin/ffprobe", X_OK) == 0 && access("/usr/bin/ffmpeg", X_OK) == 0;
}

// Runs a command line (our own file names only), returning its standard output.
inline std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    const int code = pclose(pipe);
    if (status) *status = code;
    return out;
}

inline std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

// One stream as ffprobe shows it: every key=value of its section.
using Stream = std::map<std::string, std::string>;

inline std::vector<Stream> streams(const std::string& path) {
    std::vector<Stream> result;
    const std::string text = run("/usr/bin/ffprobe -v error -count_frames -show_streams " +
                                 quoted(path) + " 2>/dev/null");
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "[STREAM]") {
            result.emplace_back();
        } else if (!result.empty() && line.find('=') != std::string::npos) {
            result.back()[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        }
    }
    return result;
}

inline const Stream* stream_of_type(const std::vector<Stream>& all, const std::string& type) {
    for (const Stream& s : all)
        if (s.count("codec_type") && s.at("codec_type") == type) return &s;
    return nullptr;
}

// Every video frame ffmpeg decodes from the file, as top-down RGB rows.
inline std::vector<std::vector<uint8_t>> decode_frames(const std::string& path, int width,
                                                       int height, int* status = nullptr) {
    const std::string raw = run("/usr/bin/ffmpeg -v error -i " + quoted(path) +
                                    " -map 0:v -f rawvideo -pix_fmt rgb24 - 2>/dev/null",
                                status);
    std::vector<std::vector<uint8_t>> frames;
    const size_t size = static_cast<size_t>(width) * height * 3;
    for (size_t at = 0; size > 0 && at + size <= raw.size(); at += size)
        frames.emplace_back(raw.begin() + at, raw.begin() + at + size);
    return frames;
}

// The sound ffmpeg decodes from the file, as signed 16-bit samples.
inline std::vector<int16_t> decode_sound(const std::string& path, int* status = nullptr) {
    const std::string raw = run("/usr/bin/ffmpeg -v error -i " + quoted(path) +
                                    " -map 0:a -f s16le -acodec pcm_s16le - 2>/dev/null",
                                status);
    std::vector<int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    return samples;
}

inline double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

// A bottom-up BGR picture as top-down RGB.
inline std::vector<uint8_t> bgr_bottom_up_to_rgb(const uint8_t* bgr, int width, int height) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[(static_cast<size_t>(y) * width + x) * 3 + c] =
                    bgr[(static_cast<size_t>(height - 1 - y) * width + x) * 3 + 2 - c];
    return rgb;
}

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A chunk of the file: its id (a list's own type for LIST and RIFF), where its data starts, its
// size, and the ids of the lists around it ("RIFF/hdrl/strl").
struct Chunk {
    std::string id;
    std::string path;
    size_t data_at;
    uint32_t size;
};

inline void walk(const std::vector<uint8_t>& file, size_t at, size_t end, const std::string& path,
                 std::vector<Chunk>* out) {
    while (at + 8 <= end) {
        std::string id(reinterpret_cast<const char*>(&file[at]), 4);
        const uint32_t size = le32(&file[at + 4]);
        if (at + 8 + size > end) {
            out->push_back(Chunk{"truncated", path, at + 8, size});
            return;
        }
        if ((id == "RIFF" || id == "LIST") && size >= 4) {
            const std::string type(reinterpret_cast<const char*>(&file[at + 8]), 4);
            out->push_back(Chunk{type, path, at + 12, size - 4});
            walk(file, at + 12, at + 8 + size, path.empty() ? type : path + "/" + type, out);
        } else {
            out->push_back(Chunk{id, path, at + 8, size});
        }
        at += 8 + size + (size & 1);
    }
}

inline std::vector<Chunk> chunks(const std::vector<uint8_t>& file) {
    std::vector<Chunk> out;
    walk(file, 0, file.size(), "", &out);
    return out;
}

}  // namespace avi_probe
