// A brush map written inline, parsed and compiled through one of the two
// pipelines, for tests that ask what a map maker would.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/pipeline.h"
#include "tests/support/drive_test.h"

class CWorldTest : public CDriveTest {
protected:
    void TearDown() override {
        FreePortals(portals, portalCount);
        tree.reset();
        CDriveTest::TearDown();
    }

    // Parses the map text and compiles it with the list builder (or the
    // scoring builder), flooding from start.
    bool Compile(const std::string& mapText, const CVector& start, bool scoring = false) {
        std::string path = WriteDriveFile("world.map", mapText);
        if (!ParseMapFile(path.c_str(), list)) return false;
        if (scoring) {
            MakeFaceSet(list, set);
            FillFacePlanes(&set);
            return CompileFaceSet(&set, start, &portals, &portalCount, &tree, log);
        }
        return CompileFaceList(&list, start, &portals, &portalCount, &tree, log);
    }

    CBuildNode* LeafAt(const CVector& point) { return FindLeaf(tree.get(), point); }
    bool ReachedAt(const CVector& point) {
        CBuildNode* leaf = LeafAt(point);
        return leaf && leaf->HasFaces() && leaf->reached;
    }

    CFaceList list;
    CFaceSet set;
    std::vector<CPortal> portals;
    int32_t portalCount = 0;
    std::unique_ptr<CBuildNode> tree;
    std::ostringstream log;
};
