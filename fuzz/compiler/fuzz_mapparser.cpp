// Feeds arbitrary text to the tokenizer and the brush map parser: any input
// must end in a result, never a crash or an endless loop.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "compiler/bsptree.h"
#include "compiler/mapparser.h"
#include "compiler/tokenizer.h"
#include "tests/support/temp_drive.h"

namespace {

std::string inputPath;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static const CTempDrive drive("norvik_fuzz");
    if (drive.folder.empty()) std::abort();
    inputPath = drive.Path("input.map");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(inputPath.c_str(), "wb");
    if (!file) return 0;
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);

    CTokenizer tokenizer;
    if (tokenizer.Open("C:\\input.map")) {
        CToken token;
        size_t tokens = 0;
        while (tokenizer.NextToken(token)) {
            ++tokens;
            token.ToInt();
            token.ToFloat();
        }
        if (tokens > size) std::abort();  // every token takes at least one byte
        tokenizer.Close();
    }

    CFaceList list;
    if (!ParseMapFile("C:\\input.map", list)) std::abort();
    int32_t faces = 0;
    for (const CFaceListNode* node = list.faceList; node; node = node->next) {
        ++faces;
        if (node->face.vertexCount < 0) std::abort();
        if (node->face.textureIndex < 0 || node->face.textureIndex >= list.nameCount) std::abort();
    }
    if (faces != list.faceCount) std::abort();
    // The list builder takes whatever the parser made.
    if (list.faceCount <= 64) BuildTreeFromList(&list);
    return 0;
}
