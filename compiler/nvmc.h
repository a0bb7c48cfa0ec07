// nvmc: the command-line map compiler. Reads a brush map, builds the tree,
// portals and flood, computes the visibility rows and the lightmap blocks,
// and writes a compiled map with its texture bitmaps beside it.
#pragma once

#include "map/bitmapfile.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "compiler/brushmap.h"
#include "compiler/lightblocks.h"
#include "compiler/pvs.h"
#include "compiler/texturebitmaps.h"
#include "core/vector.h"
#include "map/mapwriter.h"

struct CNvmcSettings {
    std::string input;                  // brush map file (host path)
    std::string output;                 // compiled map file (host path)
    std::string lightFile;              // --lights: glowing textures; empty for none
    std::string texturesDir;            // --textures: bitmaps to copy; empty for none
    std::vector<std::string> wadFiles;  // --wad: texture packages besides the map's own
    std::string logsDir;                // --logs: where tokens.txt and vis.txt go; empty for none
    bool haveStart = false;             // --start given
    CVector start{0, 0, 0};             // map coordinates as written in the file (z up)
    bool recentre = true;   // move the start point to the origin, where the viewer starts
    bool leakTest = false;  // a leak fails the run
    std::string leakFile;   // where the path of a leak goes; empty for none
    bool fastVis = false;   // conservative visibility without portal clipping
    int32_t visCells = PVS_TARGET_CELLS;  // about how many groups of leaves visibility runs between
    int visRounds = PVS_ROUNDS;           // rounds of the full visibility pass
    bool writeTextures = true;
    int threads = 0;        // 0: one per hardware thread
    float ambient = 0.0f;   // lightmap floor, 0..255
    float luxel = 16.0f;    // faces are split where luxels would be coarser; 0: never
    bool verbose = true;    // progress on the error stream
    bool terminal = false;  // the error stream is a terminal: progress redrawn in place
};

// Parses the command line (argv[0] is the program). False with a message in
// error for bad usage.
bool ParseNvmcArguments(int argc, const char* const* argv, CNvmcSettings& settings,
                        std::string& error);
// The usage text.
const char* NvmcUsage();

// Wall-clock seconds of each stage, with the sizes that explain them.
struct CNvmcStats {
    double parseSeconds = 0;
    double treeSeconds = 0;
    double portalSeconds = 0;  // unique planes, portals and the flood
    double sealSeconds = 0;    // closing portals covered by several faces, and the flood
    double visSeconds = 0;
    double lightSeconds = 0;
    double writeSeconds = 0;
    int32_t brushFaces = 0;
    int32_t treeLeaves = 0;
    int32_t leaves = 0;  // written: reached leaves with faces
    int32_t faces = 0;
    int32_t splitFaces = 0;   // added by splitting faces for light detail
    int32_t hiddenFaces = 0;  // of tool textures: in the tree, not written
    int32_t portals = 0;
    int32_t visCells = 0;       // the groups of leaves the rows are computed between
    int32_t sealedPortals = 0;  // closed by the faces on their plane together
    int32_t lights = 0;
    double visibleShare = 0;  // mean share of the leaves a leaf sees
    double faceShare = 0;     // mean share of the faces drawn from a leaf with the rows
    bool leaked = false;
    CVector leakPoint{0, 0, 0};
    size_t peakBytes = 0;  // resident set high-water mark, where known
    int32_t warnings = 0;  // warning lines printed
};

// A compiled map in memory, before it is written.
struct CNvmcOutput {
    CMapTables tables;
    CVector start{0, 0, 0};   // the start point in output coordinates
    CVector offset{0, 0, 0};  // subtracted from every position (recentre)
    std::string wadKey;       // the world's "wad": its texture packages, ';' between them
};

// Runs every stage on settings.input and fills out. Returns the process exit
// code: 0 for success, 1 for a failure reported on err.
int CompileMap(const CNvmcSettings& settings, CNvmcOutput& out, CNvmcStats& stats,
               std::ostream& err);
// CompileMap, then writes the map file and its texture bitmaps.
int RunNvmc(const CNvmcSettings& settings, std::ostream& err, CNvmcStats* stats = nullptr);

// The tool's whole run from its command line: 2 for a bad command line,
// otherwise RunNvmc's status. Exhausted memory or any other failure raised on
// the way ends as an error does: a message, status 1, the scratch removed.
// With terminal, err is a terminal: progress is redrawn in place.
int NvmcMain(int argc, const char* const* argv, std::ostream& err, bool terminal = false);
