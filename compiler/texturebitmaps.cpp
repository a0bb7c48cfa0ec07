#include "compiler/texturebitmaps.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <unordered_map>

#include "compiler/safeoutput.h"
#include "compiler/wadfile.h"
#include "map/bitmapfile.h"
#include "platform/imagefile.h"

namespace {

namespace fs = std::filesystem;

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The images of the folder by lower-case base name; a bitmap wins over the
// other kinds.
std::unordered_map<std::string, fs::path> FolderImages(const std::string& folder) {
    static const char* const KINDS[] = {".bmp", ".png", ".tga", ".jpg", ".jpeg"};
    std::unordered_map<std::string, std::pair<int, fs::path>> best;
    std::error_code ignored;
    if (!folder.empty())
        for (const auto& entry : fs::directory_iterator(folder, ignored)) {
            const std::string extension = Lower(entry.path().extension().string());
            for (int rank = 0; rank < 5; ++rank) {
                if (extension != KINDS[rank]) continue;
                const std::string stem = Lower(entry.path().stem().string());
                auto found = best.find(stem);
                if (found == best.end() || rank < found->second.first)
                    best[stem] = {rank, entry.path()};
            }
        }
    std::unordered_map<std::string, fs::path> images;
    for (auto& [stem, ranked] : best) images[stem] = ranked.second;
    return images;
}

}  // namespace

bool WriteTextureBitmaps(const std::vector<CTextureUse>& uses, const CTextureSources& sources,
                         CTextureReport& report, std::ostream& err, std::string& error) {
    report = CTextureReport();
    const auto images = FolderImages(sources.texturesDir);
    // The packages' textures by their names as file names, first package first.
    std::unordered_map<std::string, CWadTexture> packed;
    for (const std::string& wad : sources.wadFiles) {
        CWadContents contents;
        std::string problem;
        if (!ReadWadFile(wad, contents, problem)) {
            err << "nvmc: warning: " << problem << std::endl;
            continue;
        }
        if (contents.greyPalette)
            err << "nvmc: warning: " << wad
                << ": no palette in the package; its textures are written in grey" << std::endl;
        for (CWadTexture& texture : contents.textures)
            packed.try_emplace(Lower(TextureFileName(texture.name)), std::move(texture));
    }
    for (const CTextureUse& use : uses) {
        const fs::path target = fs::path(sources.outputFolder) / (use.name + ".bmp");
        const std::string key = Lower(use.name);
        auto write = [&](int width, int height, const std::vector<uint32_t>& pixels) {
            return ReplaceFile(
                target.string(),
                [&](const std::string& path) {
                    return WriteBitmapFile(path, width, height, pixels);
                },
                error);
        };
        auto image = images.find(key);
        if (image != images.end()) {
            int width = 0, height = 0;
            std::vector<uint32_t> pixels;
            std::string problem;
            if (Platform::ReadImageFile(image->second.string(), width, height, pixels, problem)) {
                const bool bitmap = Lower(image->second.extension().string()) == ".bmp";
                bool done;
                if (bitmap)
                    done = ReplaceFile(
                        target.string(),
                        [&](const std::string& path) {
                            std::error_code code;
                            return fs::copy_file(image->second, path, code);
                        },
                        error);
                else
                    done = write(width, height, pixels);
                if (!done) return false;
                ++(bitmap ? report.copied : report.converted);
                continue;
            }
            err << "nvmc: warning: " << image->second.string() << ": " << problem << std::endl;
        }
        auto texture = packed.find(key);
        if (texture != packed.end()) {
            const CWadTexture& t = texture->second;
            if (!write(t.width, t.height, t.pixels)) return false;
            ++report.unpacked;
            continue;
        }
        std::error_code code;
        if (fs::is_regular_file(target, code)) {
            ++report.kept;
            continue;
        }
        report.missing.push_back(use);
        if (!write(64, 64, PlaceholderPixels(use.name, 64))) return false;
    }
    return true;
}

std::string TextureFileName(const std::string& name) {
    std::string out;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        bool bad = u < 32 || u >= 127 || std::strchr("<>:\"/\\|?*", c) != nullptr;
        out += bad ? '_' : c;
    }
    if (out.empty()) out = "unnamed";
    if (out.size() > 31) out.resize(31);
    return out;
}

std::vector<uint32_t> PlaceholderPixels(const std::string& name, int size) {
    // A colour from the name, kept light enough to show the lightmap.
    uint32_t h = 2166136261u;
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    int r = 96 + static_cast<int>(h & 0x7F), g = 96 + static_cast<int>((h >> 8) & 0x7F),
        b = 96 + static_cast<int>((h >> 16) & 0x7F);
    std::vector<uint32_t> pixels(static_cast<size_t>(size) * size);
    int cell = std::max(4, size / 4);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            bool line = x % cell == 0 || y % cell == 0;
            bool checker = ((x / cell) + (y / cell)) % 2 == 0;
            int k = line ? 60 : (checker ? 100 : 88);
            pixels[static_cast<size_t>(y) * size + x] =
                static_cast<uint32_t>(((r * k / 100) << 16) | ((g * k / 100) << 8) | (b * k / 100));
        }
    return pixels;
}
