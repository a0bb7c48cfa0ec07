#include <string>
#include <vector>

#include "compiler/lightblocks.h"
#include "compiler/lightmap.h"
#include "compiler/pvs.h"
#include "tests/compiler/world_fixture.h"
#include "tests/support/faces.h"
#include "tests/support/map_text.h"

namespace {

TEST(LightRecordTest, Arithmetic) {
    CLightRecord a{200, 10, -5, 0, 0};
    CLightRecord red{200, 0, 0, 0, 0};
    a.AddClamped(red);
    a.AddClamped(red);
    EXPECT_EQ(a.red, 255);
    EXPECT_EQ(a.green, 10);
    EXPECT_EQ(a.blue, -5) << "no lower clamp";
    CLightRecord b{3, -3, 7, 9, 0};
    b.ScaleRgb(0.5f);
    EXPECT_EQ(b.red, 1);
    EXPECT_EQ(b.green, -1);
    EXPECT_EQ(b.blue, 3);
    EXPECT_EQ(b.intensity, 9);
    CLightRecord huge{2000000000, 0, 0, 0, 0};
    huge.AddRgb(huge);
    EXPECT_EQ(huge.red, INT32_MAX) << "sums stop at the integer range";
    huge.ScaleRgb(1e30f);
    EXPECT_EQ(huge.red, 0) << "products out of range give 0";
}

// A leaf of one square face on y = 0 (x and z 0..16), reached, lit by itself.
std::unique_ptr<CBuildNode> LitLeaf() {
    auto leaf = std::make_unique<CBuildNode>();
    leaf->faces.push_back(
        MakeFace({CVector(0, 0, 0), CVector(0, 0, 16), CVector(16, 0, 16), CVector(16, 0, 0)}));
    leaf->faceCount = 1;
    leaf->reached = 1;
    leaf->receivers = {leaf.get()};
    return leaf;
}

TEST(LightmapTest, LuxelsCoverTheFaceFromItsCorner) {
    auto leaf = LitLeaf();
    CFaceLightmap lightmap;
    ASSERT_TRUE(CreateLuxels(lightmap, leaf->faces[0]));
    EXPECT_EQ(lightmap.luxelCount, 256);
    EXPECT_EQ(lightmap.normal, CVector(0, 1, 0));
    std::vector<CVector> corners;
    for (auto [c, r] : {std::pair{0, 0}, std::pair{15, 0}, std::pair{0, 15}, std::pair{15, 15}})
        corners.push_back(lightmap.Luxel(c, r)->position);
    // One luxel per unit of the 16-unit square, at the texel corners.
    for (const CVector& p : corners) {
        EXPECT_FLOAT_EQ(p.y, 0);
        EXPECT_TRUE(p.x == 0 || p.x == 15 || p.x == 1) << p.x;
    }
    EXPECT_FLOAT_EQ(lightmap.Luxel(3, 4)->area, 1);
    EXPECT_EQ(lightmap.Luxel(16, 0), nullptr);
    EXPECT_EQ(lightmap.Luxel(0, 16), nullptr);
    EXPECT_EQ(lightmap.Luxel(-1, 0), nullptr);
    FreeFaceLightmap(lightmap);
    EXPECT_EQ(lightmap.luxelCount, 0);
    EXPECT_EQ(lightmap.Luxel(0, 0), nullptr);
}

TEST(LightmapTest, GatherAveragesTheLuxels) {
    auto leaf = LitLeaf();
    leaf->lightmaps.resize(1);
    CreateLuxels(leaf->lightmaps[0], leaf->faces[0]);
    for (CLuxel& luxel : leaf->lightmaps[0].luxels) luxel.colour = {255, 128, 0, 0, 0};
    leaf->lightmaps[0].Luxel(5, 5)->colour = {-10, 500, 500, 0, 0};  // negative: left out
    GatherFaceColours(leaf.get());
    const CLightRecord& colour = leaf->lightmaps[0].colour;
    EXPECT_EQ(colour.red, 254);  // 255 * 255 / 256
    EXPECT_EQ(colour.green, 127);
    EXPECT_EQ(colour.blue, 0);
    EXPECT_EQ(colour.intensity, 4);  // (254 + 127) * 0.013 = 4.95
    for (CLuxel& luxel : leaf->lightmaps[0].luxels) luxel.colour = {255, 128, 0, 0, 0};
    GatherFaceColours(leaf.get());
    EXPECT_EQ(leaf->lightmaps[0].colour.red, 255);
    EXPECT_EQ(leaf->lightmaps[0].colour.green, 128);
    EXPECT_EQ(leaf->lightmaps[0].colour.intensity, 4);  // 383 * 0.013 = 4.979
}

TEST(LightmapTest, LightReachesOnlyFacesThatFaceIt) {
    // A unit light 8 above the middle of a floor square.
    auto leaf = LitLeaf();
    leaf->lightmaps.resize(1);
    CreateLuxels(leaf->lightmaps[0], leaf->faces[0]);
    CFaceLightmap emitter;
    emitter.normal = CVector(0, -1, 0);
    CLuxel light;
    light.area = 4;
    light.position = CVector(8, 8, 8);
    light.colour = {100, 50, 25, 40, 0};
    CFaceLightmap& floor = leaf->lightmaps[0];
    LightLeaf(leaf.get(), &emitter, &light, leaf.get());
    // f = 40 * 4 / (64 * pi) * 4 under the light: 100 * 3.18 clamps at 255.
    EXPECT_EQ(floor.Luxel(8, 8)->colour.red, 255);
    EXPECT_EQ(floor.Luxel(8, 8)->colour.blue, 79);
    EXPECT_GT(floor.Luxel(0, 0)->colour.red, 0);
    EXPECT_LT(floor.Luxel(0, 0)->colour.red, floor.Luxel(8, 8)->colour.red) << "falls off";

    // The same light below the floor's plane: nothing, even though the floor
    // lies in front of the emitter.
    for (CLuxel& luxel : floor.luxels) luxel.colour = CLightRecord();
    light.position = CVector(8, -8, 8);
    emitter.normal = CVector(0, 1, 0);
    LightLeaf(leaf.get(), &emitter, &light, leaf.get());
    for (const CLuxel& luxel : floor.luxels) EXPECT_EQ(luxel.colour.red, 0);

    // A glowing receiver (non-zero intensity) takes nothing.
    light.position = CVector(8, 8, 8);
    emitter.normal = CVector(0, -1, 0);
    for (CLuxel& luxel : floor.luxels) luxel.colour = {1, 1, 1, 1, 0};
    LightLeaf(leaf.get(), &emitter, &light, leaf.get());
    for (const CLuxel& luxel : floor.luxels) EXPECT_EQ(luxel.colour.red, 1);

    // Unreached leaves are solid: the segment to the light is not clear.
    for (CLuxel& luxel : floor.luxels) luxel.colour = CLightRecord();
    leaf->reached = 0;
    LightLeaf(leaf.get(), &emitter, &light, leaf.get());
    for (const CLuxel& luxel : floor.luxels) EXPECT_EQ(luxel.colour.red, 0);
    LightLeaf(leaf.get(), &emitter, nullptr, leaf.get());
    LightLeaf(leaf.get(), nullptr, &light, leaf.get());
}

TEST(LightTreeTest, FindsByTextureIndex) {
    CLightNode* root = nullptr;
    // Build through LoadLights' rules: keys 5, 3, 5, 8.
    CNameNode names[4];
    const char* texts[] = {"m", "c", "x", "z"};
    int32_t keys[] = {5, 3, 5, 8};
    for (int i = 0; i < 4; ++i) {
        names[i].name.Set(texts[i]);
        names[i].index = keys[i];
        names[i].properties = {i, 0, 0, 1, 0};
    }
    names[0].before = &names[1];
    names[0].after = &names[2];
    names[2].after = &names[3];
    root = LoadLights(&names[0], "C:\\no light file.txt");
    ASSERT_TRUE(root);
    EXPECT_EQ(FindLight(root, 5)->light.red, 0) << "the first node with the key";
    EXPECT_EQ(FindLight(root, 3)->light.red, 1);
    EXPECT_EQ(FindLight(root, 8)->light.red, 3);
    EXPECT_EQ(FindLight(root, 4), nullptr);
    FreeLightTree(&root);
    EXPECT_EQ(root, nullptr);
    for (CNameNode& name : names) name.after = name.before = nullptr;
}

class LitRoomTest : public CWorldTest {
protected:
    // A room 128 units wide with a glowing ceiling and a 32-unit box on the
    // middle of its floor.
    std::string RoomMap() {
        const CVector o = TWO_ROOMS_ORIGIN;
        auto box = [&o](CVector lo, CVector hi, std::vector<std::string> textures = {"wall"}) {
            return BoxBrush(o + lo, o + hi, textures);
        };
        std::string text;
        text += box(CVector(-16, -16, -16), CVector(144, 0, 144));
        text += box(CVector(-16, 128, -16), CVector(144, 144, 144),
                    {"wall", "wall", "lamp", "wall", "wall", "wall"});
        text += box(CVector(-16, 0, -16), CVector(0, 128, 144));
        text += box(CVector(128, 0, -16), CVector(144, 128, 144));
        text += box(CVector(0, 0, -16), CVector(128, 128, 0));
        text += box(CVector(0, 0, 128), CVector(128, 128, 144));
        text += box(CVector(48, 0, 48), CVector(80, 32, 80), {"crate"});
        return WorldMap(text);
    }

    // The lightmap of the reached face lying on y = height facing the normal.
    CFaceLightmap* FaceAt(float height, const CVector& normal) {
        CFaceLightmap* found = nullptr;
        WalkPreOrder(
            tree.get(),
            [&](CBuildNode* node, void*) {
                for (size_t k = 0; k < node->lightmaps.size(); ++k) {
                    const CFace& face = node->faces[k];
                    if (node->lightmaps[k].normal == normal &&
                        std::fabs(face.vertices[0].y - (TWO_ROOMS_ORIGIN.y + height)) < 0.01f &&
                        (!found || face.vertexCount > 0))
                        found = &node->lightmaps[k];
                }
                return true;
            },
            nullptr);
        return found;
    }
};

TEST_F(LitRoomTest, GlowingCeilingLightsTheFloorAndTheBoxCastsAShadow) {
    ASSERT_TRUE(Compile(RoomMap(), TWO_ROOMS_ORIGIN + CVector(20, 64, 20)));
    std::string lights = WriteDriveFile("lights.txt", "lamp 255 200 100 10\ncrate 9 9 9 0\n");
    CLightNode* lightTree = LoadLights(list.nameTree, lights.c_str());
    ASSERT_TRUE(lightTree);
    EXPECT_EQ(lightTree->left, nullptr);
    EXPECT_EQ(lightTree->right, nullptr) << "the crate does not glow";
    CreateLightmaps(tree.get(), lightTree);
    SetReceivers(tree.get());
    DirectLight(tree.get(), tree.get());

    CFaceLightmap* ceiling = FaceAt(128, CVector(0, -1, 0));
    CFaceLightmap* floor = FaceAt(0, CVector(0, 1, 0));
    CFaceLightmap* crateTop = FaceAt(32, CVector(0, 1, 0));
    ASSERT_TRUE(ceiling && floor && crateTop);
    EXPECT_EQ(ceiling->Luxel(3, 3)->colour.red, 255) << "the emitter keeps its colour";
    EXPECT_TRUE(ceiling->Luxel(3, 3)->emissive);
    EXPECT_GT(crateTop->Luxel(8, 8)->colour.red, 0);

    // The floor is lit wherever it is open to the ceiling.
    int32_t lit = 0;
    for (const CLuxel& luxel : floor->luxels) {
        CVector p = luxel.position - TWO_ROOMS_ORIGIN;
        if (p.x < 1 || p.z < 1 || (p.x > 40 && p.x < 88 && p.z > 40 && p.z < 88)) continue;
        EXPECT_GT(luxel.colour.red, 0) << p.x << " " << p.z;
        EXPECT_GE(luxel.colour.red, luxel.colour.blue);
        ++lit;
    }
    EXPECT_GT(lit, 100);

    // The gather and bounce passes give the floor a colour of its own and
    // change nothing on the emitter.
    GatherFaceColours(tree.get());
    EXPECT_GT(floor->colour.red, 0);
    EXPECT_GT(floor->colour.intensity, 0);
    BounceLight(tree.get(), tree.get());
    EXPECT_EQ(ceiling->Luxel(3, 3)->colour.red, 255);
    for (const CLuxel& luxel : floor->luxels) EXPECT_EQ(luxel.colour.intensity, 0);
    FreeLightTree(&lightTree);
}

TEST_F(LitRoomTest, WholeRunOverTheRoom) {
    ASSERT_TRUE(Compile(RoomMap(), TWO_ROOMS_ORIGIN + CVector(20, 64, 20)));
    std::string lights = WriteDriveFile("lights.txt", "lamp 255 200 100 10");
    ComputeLightmaps(tree.get(), list.nameTree, lights.c_str());
    CFaceLightmap* floor = FaceAt(0, CVector(0, 1, 0));
    ASSERT_TRUE(floor);
    EXPECT_EQ(floor->Luxel(2, 2)->colour.red, 255);
}

TEST_F(LitRoomTest, PassesOnThreadsLightEveryLuxelAsOneThreadDoes) {
    // nvmc runs the passes on threads with receivers from its rows; with
    // every leaf in every row each luxel and face colour must be exactly
    // what the pipeline's run on one thread gives.
    ASSERT_TRUE(Compile(RoomMap(), TWO_ROOMS_ORIGIN + CVector(20, 64, 20)));
    std::string lights = WriteDriveFile("lights.txt", "lamp 16 12 8 1\ncrate 40 90 10 0\n");
    auto colours = [&] {
        std::vector<CLightRecord> out;
        for (CBuildNode* node : PreOrderNodes(tree.get()))
            for (const CFaceLightmap& lightmap : node->lightmaps) {
                out.push_back(lightmap.colour);
                for (const CLuxel& luxel : lightmap.luxels) out.push_back(luxel.colour);
            }
        return out;
    };
    ComputeLightmaps(tree.get(), list.nameTree, lights.c_str());
    const std::vector<CLightRecord> expected = colours();

    std::vector<CBuildNode*> leaves;
    for (CBuildNode* node : PreOrderNodes(tree.get()))
        if (node->HasFaces() && node->reached) leaves.push_back(node);
    ASSERT_GT(leaves.size(), 4u);
    const int32_t rowBytes = static_cast<int32_t>((leaves.size() + 7) / 8);
    const std::vector<uint8_t> rows(rowBytes * leaves.size(), 0xff);
    CLightSettings settings;
    settings.lightFile = lights;
    settings.threads = 3;
    ComputeLightBlocks(tree.get(), leaves, rows, rowBytes, list.nameTree, CLightScene{}, settings);
    const std::vector<CLightRecord> got = colours();

    ASSERT_EQ(got.size(), expected.size());
    int32_t lit = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].red, expected[i].red) << i;
        ASSERT_EQ(got[i].green, expected[i].green) << i;
        ASSERT_EQ(got[i].blue, expected[i].blue) << i;
        ASSERT_EQ(got[i].intensity, expected[i].intensity) << i;
        if (got[i].red > 0 && got[i].red < 255) ++lit;
    }
    EXPECT_GT(lit, 100) << "partly lit luxels, so the falloff and the bounce are compared";
}

TEST_F(CWorldTest, GlowingWallLightsTheFacingWallAndNotTheWallBehindIt) {
    // Room A's west wall glows; the wall between the rooms faces it on one
    // side and turns its back on it on the other.
    std::string map = TwoRoomBrushes();
    size_t west = map.find("{", map.find("}\n", map.find("}\n") + 1) + 1);
    size_t eastSide = map.find("wall", map.find("\n", west + 2) + 1);
    map.replace(eastSide, 4, "lamp");  // the +x side of the west wall
    ASSERT_TRUE(Compile(WorldMap(map), TWO_ROOMS_ORIGIN + CVector(64, 64, 64)));
    std::string lights = WriteDriveFile("lights.txt", "lamp 200 200 200 10");
    CLightNode* lightTree = LoadLights(list.nameTree, lights.c_str());
    CreateLightmaps(tree.get(), lightTree);
    SetReceivers(tree.get());
    DirectLight(tree.get(), tree.get());
    FreeLightTree(&lightTree);

    // Total light on the reached faces lying on x = at, facing the normal.
    auto lightOn = [&](float at, const CVector& normal, int32_t* faces) {
        int64_t total = 0;
        *faces = 0;
        WalkPreOrder(
            tree.get(),
            [&](CBuildNode* node, void*) {
                for (size_t k = 0; k < node->lightmaps.size(); ++k) {
                    const CFace& face = node->faces[k];
                    if (!(node->lightmaps[k].normal == normal) || face.vertexCount < 3 ||
                        std::fabs(face.vertices[0].x - (TWO_ROOMS_ORIGIN.x + at)) > 0.01f)
                        continue;
                    ++*faces;
                    for (const CLuxel& luxel : node->lightmaps[k].luxels) total += luxel.colour.red;
                }
                return true;
            },
            nullptr);
        return total;
    };
    int32_t faces = 0;
    EXPECT_GT(lightOn(0, CVector(1, 0, 0), &faces), 0) << "the emitter itself";
    EXPECT_GT(lightOn(128, CVector(-1, 0, 0), &faces), 0) << "the facing wall";
    EXPECT_GT(faces, 0);
    EXPECT_EQ(lightOn(160, CVector(1, 0, 0), &faces), 0) << "the wall behind";
    EXPECT_GT(faces, 0) << "room B is reached, so its walls have lightmaps";
}

}  // namespace
