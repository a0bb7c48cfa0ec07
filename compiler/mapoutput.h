// From the compiler's tree to the tables of a compiled map: the reached
// leaves in the loader's numbering, nodes with unreached leaves cut off as
// solid, vertices shared between faces, mappings and names de-duplicated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/bsptree.h"
#include "map/mapwriter.h"

// Leaves that are written: reached leaves with faces, depth first, front
// subtree before back subtree (the numbering MakeMapTables uses).
std::vector<CBuildNode*> OutputLeaves(CBuildNode* root);

// Readies the faces of the leaves for lightmaps: drops repeated corners and
// starts each face at a corner whose two edges are not in line, so that the
// frame taken from its first three corners is sound.
void PrepareFaces(const std::vector<CBuildNode*>& leaves);
void PrepareFace(CFace& face);

// The tables. textureNames[i] is the name of texture index i (the parser's
// numbering); names that are never used are left out and equal names are
// merged. visibility and lightmaps are taken as given (rows over leaves,
// 768 bytes per face in leaf order). Faces whose texture index is marked in
// hiddenTextures are left out with their lightmaps (tool faces that take part
// in the tree and the sealing but are never drawn); their leaves stay.
CMapTables MakeMapTables(const CBuildNode* root, const std::vector<CBuildNode*>& leaves,
                         const std::vector<std::string>& textureNames,
                         std::vector<uint8_t> visibility, std::vector<uint8_t> lightmaps,
                         const std::vector<uint8_t>& hiddenTextures = {});

// Whether the written tree holds p in open space, by the viewer's point test
// (a band of 0.2 at every plane, a missing child is solid).
bool TablesContainPoint(const CMapTables& tables, const CVector& p);
