// The brush maps of tests/corpus/maps that a test build compiles. Under the
// sanitizers e3m4 and q1_mountain take minutes of processor time each (most
// of it the light's lines of sight) and 0-trenchbroom-group-hierarchy half a
// minute, so there they are left to the plain build, which compiles every
// map.
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
constexpr bool CORPUS_SANITIZED = true;
#else
constexpr bool CORPUS_SANITIZED = false;
#endif

// Whether the map (a file name such as "e3m4.map") is compiled in this build.
inline bool CorpusMapInThisBuild(const std::string& file) {
    if (!CORPUS_SANITIZED) return true;
    for (const char* slow : {"e3m4.map", "q1_mountain.map", "0-trenchbroom-group-hierarchy.map"})
        if (file == slow) return false;
    return true;
}

// Every .map under the corpus folder, sorted; none when it is missing.
inline std::vector<std::filesystem::path> CorpusMaps(const std::filesystem::path& corpus) {
    std::vector<std::filesystem::path> maps;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(corpus, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->path().extension() == ".map") maps.push_back(it->path());
    std::sort(maps.begin(), maps.end());
    return maps;
}

// A test name for a map: its file name without the extension, in letters,
// digits and underscores.
inline std::string CorpusTestName(const std::filesystem::path& file) {
    std::string name = file.stem().string();
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}
