// Splitting drawn faces for light detail: a face keeps one 16 x 16 lightmap,
// so a big face is cut into pieces whose luxels are no coarser than a given
// size. The tree is untouched: the pieces stay in their face's leaf.
#pragma once

#include <cstdint>
#include <vector>

#include "compiler/bsptree.h"
#include "core/face.h"

// The pieces of face whose lightmap frames span at most 16 * luxel units on
// each side, each readied as PrepareFace leaves it; the face itself when it
// is small enough (or luxel is not positive). A piece is halved at most 12
// times, however small the luxel.
std::vector<CFace> SplitForLuxels(const CFace& face, float luxel);

// Splits the faces of the leaves whose texture kind (by texture index, as
// CLightSettings holds them) is lit; returns how many faces were added.
int32_t SplitLeafFacesForLuxels(const std::vector<CBuildNode*>& leaves, float luxel,
                                const std::vector<uint8_t>& textureKinds);
