// An independent check of a compiled map's visibility rows: random lines of
// sight through the source map's solid brushes, from a point in open space to
// a point just off a face, must find the face's leaf in the row of the
// viewer's leaf. The rows may see too much, never too little.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/brush.h"
#include "compiler/brushmap.h"
#include "core/plane.h"
#include "core/vector.h"
#include "map/mapwriter.h"

// The brushes of a read brush map that block sight, in the compiled map's
// coordinates (y up, less offset): every brush the compiler keeps, brush
// entities' too, except liquid ('*') brushes.
std::vector<CConvexBrush> SightBlockingBrushes(const CBrushMap& map, const CVector& offset);
// The same read from the brush map at path. False with a message when the
// file cannot be read or has errors.
bool ReadSolidBrushes(const std::string& path, const CVector& offset,
                      std::vector<CConvexBrush>& brushes, std::string& error);

// Brushes in a uniform grid of their bounds, for point and segment tests.
class CSolidSpace {
public:
    // tolerance: brushes are shrunk by it for segments, so that a line that
    // only grazes a surface or an edge stays clear.
    explicit CSolidSpace(std::vector<CConvexBrush> brushes, float tolerance = 0.05f);

    // Per-thread scratch for IsSegmentClear (brushes already tested).
    struct CScratch {
        std::vector<uint32_t> seen;
        uint32_t stamp = 0;
    };

    // Whether p lies inside some brush grown by margin.
    bool IsSolid(const CVector& p, float margin) const;
    // Whether no shrunk brush holds any point of the segment a-b.
    bool IsSegmentClear(const CVector& a, const CVector& b, CScratch& scratch) const {
        return IsSegmentClear(a, b, scratch, tolerance);
    }
    // The same with the brushes shrunk by shrink instead (negative: grown, by
    // at most 1).
    bool IsSegmentClear(const CVector& a, const CVector& b, CScratch& scratch, float shrink) const;
    size_t BrushCount() const { return brushes.size(); }

private:
    static bool SegmentHitsBrush(const CConvexBrush& brush, const double* a, const double* d,
                                 double shrink);
    int32_t CellIndex(int x, int y, int z) const { return (z * dims[1] + y) * dims[0] + x; }

    std::vector<CConvexBrush> brushes;
    float tolerance;
    double low[3] = {0, 0, 0};
    double cell[3] = {1, 1, 1};
    int dims[3] = {0, 0, 0};
    std::vector<int32_t> cellStart;    // dims product + 1 offsets into cellBrushes
    std::vector<int32_t> cellBrushes;  // brush indices, cell by cell
};

struct CVisCheckSettings {
    int64_t samples = 10000;  // lines drawn
    uint64_t seed = 1;
    int threads = 1;
    float faceLift = 0.25f;   // the target's distance off its face, toward the viewer
    float tolerance = 0.05f;  // brush shrink for lines, and the viewer's clearance of brushes
    int32_t keepMisses = 8;   // misses kept with their points, lowest sample first
    // A miss whose line is blocked once the brushes grow by this much passes
    // an opening narrower than twice it (a crack the compiler may close).
    float narrowGrowth = 0.1f;
    // Targets only on faces whose leaves the viewer's row leaves out: every
    // clear line is then a miss, and far fewer lines find one.
    bool hiddenOnly = false;
    bool haveViewerBox = false;  // viewers only inside viewerLow..viewerHigh
    CVector viewerLow{0, 0, 0}, viewerHigh{0, 0, 0};
};

struct CVisMiss {
    int64_t sample = 0;
    CVector viewer{0, 0, 0};  // compiled map coordinates
    CVector target{0, 0, 0};
    int32_t viewerLeaf = 0;
    int32_t face = 0;
    std::vector<int32_t> faceLeaves;  // every leaf holding the face (or an equal copy of it)
    bool narrow = false;              // through an opening narrower than 2 narrowGrowth
};

struct CVisCheckResult {
    bool ok = false;  // false: the tables could not be checked (see error)
    std::string error;
    int32_t leaves = 0;
    int64_t lines = 0;         // lines with a viewer placed
    int64_t unplaced = 0;      // samples that found no viewer point in open space
    int64_t clear = 0;         // lines that no brush blocks
    int64_t misses = 0;        // clear lines whose face's leaf the viewer's row leaves out
    int64_t narrowMisses = 0;  // of those, lines through a narrow opening only
    int64_t viewerTries = 0;   // points tried for viewers
    std::vector<CVisMiss> firstMisses;
};

// The leaf the viewer draws from at p (the walk takes front where the
// distance is positive), or -1 for solid space.
int32_t TablesLeafAt(const CMapTables& tables, const CVector& p);

// Where a segment enters each region of the written tree, in order from a:
// leaf -1 is solid space. Neighbouring pieces of one region are merged, and
// pieces shorter than 0.01 (through an edge or a corner) are left out.
struct CVisCrossing {
    int32_t leaf = -1;
    float t = 0;  // 0 at a, 1 at b
};
std::vector<CVisCrossing> LeavesAlong(const CMapTables& tables, const CVector& a, const CVector& b);

// Draws settings.samples lines over the tables against the solid space. The
// same settings give the same result on any number of threads.
CVisCheckResult CheckVisibility(const CMapTables& tables, const CSolidSpace& solid,
                                const CVisCheckSettings& settings);
