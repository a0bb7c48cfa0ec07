// The texture bitmaps beside a compiled map, from what the map's author has:
// a folder of images, the editors' texture packages, or bitmaps already
// there; placeholders only for the textures found nowhere.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct CTextureUse {
    std::string name;  // the map's texture name as a file base name
    int32_t faces = 0;
};

struct CTextureSources {
    std::string outputFolder;
    std::string texturesDir;            // NAME.bmp, .png, .tga, .jpg in any case; empty for none
    std::vector<std::string> wadFiles;  // packages, searched in order after the folder
};

struct CTextureReport {
    int32_t copied = 0;     // bitmaps of the folder
    int32_t converted = 0;  // other images of the folder
    int32_t unpacked = 0;   // textures of the packages
    int32_t kept = 0;       // bitmaps already beside the map
    std::vector<CTextureUse> missing;
};

// Writes NAME.bmp into the output folder for every texture in uses, each
// from the first source that has it: the folder, then the packages; a
// bitmap already there stays when no source has the texture, and only then
// is a placeholder written. A source that cannot be read is a warning on
// err. False with error when a bitmap cannot be written; every bitmap is
// written whole or not at all.
bool WriteTextureBitmaps(const std::vector<CTextureUse>& uses, const CTextureSources& sources,
                         CTextureReport& report, std::ostream& err, std::string& error);

// A texture name as a file base name: characters a Windows file name cannot
// hold become '_', and it is cut to 31 characters.
std::string TextureFileName(const std::string& name);
// The placeholder bitmap of a texture name: its colour with a grid.
std::vector<uint32_t> PlaceholderPixels(const std::string& name, int size);
