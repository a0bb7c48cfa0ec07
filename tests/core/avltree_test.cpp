#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/avltree.h"

namespace {

class CKeyNode : public CAVLNode {
public:
    CKeyNode(int32_t key, int* deletions = nullptr) : CAVLNode(key), deletions(deletions) {}
    ~CKeyNode() override {
        if (deletions) ++*deletions;
    }

private:
    int* deletions;
};

class CKeyTree : public CAVLTree {
public:
    CAVLNode* root = nullptr;

    CKeyTree() { rootSlot = &root; }
    ~CKeyTree() override {
        DestroyAll();
        rootSlot = nullptr;
    }

    bool Add(int32_t key, int* deletions = nullptr) {
        return Insert(new CKeyNode(key, deletions), rootSlot, nullptr);
    }
    CAVLNode* FindKey(int32_t key) {
        CKeyNode probe(key);
        return Find(&probe, root);
    }
    CAVLNode* RemoveKey(int32_t key) {
        CKeyNode probe(key);
        return Remove(&probe, rootSlot);
    }
};

// "key(left,right)", "-" for an empty slot, a bare key for a leaf.
std::string Shape(const CAVLNode* node) {
    if (!node) return "-";
    std::string s = std::to_string(node->key);
    if (node->pLeft || node->pRight)
        s += "(" + Shape(node->pLeft) + "," + Shape(node->pRight) + ")";
    return s;
}

// Empty when every child points back at its parent and keys are in order.
std::string LinkFault(const CAVLNode* node, const CAVLNode* parent) {
    if (!node) return "";
    if (node->pParent != parent) return "bad parent at " + std::to_string(node->key);
    if (node->pLeft && node->pLeft->key > node->key) return "order at " + std::to_string(node->key);
    if (node->pRight && node->pRight->key < node->key)
        return "order at " + std::to_string(node->key);
    std::string fault = LinkFault(node->pLeft, node);
    return fault.empty() ? LinkFault(node->pRight, node) : fault;
}

// Largest height difference of two sibling subtrees anywhere below node.
int WorstImbalance(const CAVLNode* node) {
    if (!node) return 0;
    int here = std::abs(CAVLTree::Height(node->pLeft) - CAVLTree::Height(node->pRight));
    return std::max({here, WorstImbalance(node->pLeft), WorstImbalance(node->pRight)});
}

void InOrderKeys(const CAVLNode* node, std::vector<int32_t>& keys) {
    if (!node) return;
    InOrderKeys(node->pLeft, keys);
    keys.push_back(node->key);
    InOrderKeys(node->pRight, keys);
}

int Size(const CAVLNode* node) {
    return node ? 1 + Size(node->pLeft) + Size(node->pRight) : 0;
}

void Build(CKeyTree& tree, const std::vector<int32_t>& keys) {
    for (int32_t key : keys) tree.Add(key);
}

TEST(AVLTreeInsert, ShapesAndResults) {
    struct Case {
        const char* name;
        std::vector<int32_t> keys;
        std::vector<bool> results;
        const char* shape;
    };
    const Case cases[] = {
        {"ascending", {1, 2, 3}, {true, true, false}, "2(1,3)"},
        {"descending", {3, 2, 1}, {true, true, false}, "2(1,3)"},
        {"left-right double rotation", {3, 1, 2}, {true, true, false}, "2(1,3)"},
        {"right-left double rotation", {1, 3, 2}, {true, true, false}, "2(1,3)"},
        {"balanced order",
         {4, 2, 6, 1, 3, 5, 7},
         {true, true, true, true, true, true, true},
         "4(2(1,3),6(5,7))"},
        {"ascending seven",
         {1, 2, 3, 4, 5, 6, 7},
         {true, true, false, true, false, false, false},
         "4(2(1,3),6(5,7))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKeyTree tree;
        std::vector<bool> results;
        for (int32_t key : c.keys) results.push_back(tree.Add(key));
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(Shape(tree.root), c.shape);
        EXPECT_EQ(LinkFault(tree.root, nullptr), "");
    }
}

TEST(AVLTreeInsert, ShapeAfterEachAscendingInsertion) {
    const char* shapes[] = {"1",           "1(-,2)",           "2(1,3)",          "2(1,3(-,4))",
                            "2(1,4(3,5))", "4(2(1,3),5(-,6))", "4(2(1,3),6(5,7))"};
    CKeyTree tree;
    for (int32_t key = 1; key <= 7; ++key) {
        tree.Add(key);
        EXPECT_EQ(Shape(tree.root), shapes[key - 1]) << "after " << key;
        EXPECT_EQ(LinkFault(tree.root, nullptr), "");
    }
}

TEST(AVLTreeInsert, EqualKeysGoRightAndFindReturnsFirstOnPath) {
    CKeyTree tree;
    tree.Add(5);
    tree.Add(5);
    CAVLNode* first = tree.root;
    ASSERT_NE(first->pRight, nullptr);
    EXPECT_EQ(first->pRight->key, 5);
    EXPECT_EQ(first->pLeft, nullptr);
    EXPECT_EQ(tree.FindKey(5), first);

    tree.Add(5);  // rotates: the second node becomes the root
    EXPECT_EQ(Shape(tree.root), "5(5,5)");
    EXPECT_EQ(tree.root->pLeft, first);
    EXPECT_EQ(tree.FindKey(5), tree.root);
}

TEST(AVLTreeRemove, EveryUnlinkCase) {
    struct Case {
        const char* name;
        std::vector<int32_t> keys;
        const char* before;
        int32_t removed;
        const char* after;
    };
    const Case cases[] = {
        {"only node", {1}, "1", 1, "-"},
        {"leaf", {2, 1, 3}, "2(1,3)", 3, "2(1,-)"},
        {"only a left child", {3, 2, 4, 1}, "3(2(1,-),4)", 2, "3(1,4)"},
        {"only a right child", {2, 1, 3, 4}, "2(1,3(-,4))", 3, "2(1,4)"},
        {"two children, left child has no right child", {2, 1, 3}, "2(1,3)", 2, "1(-,3)"},
        // The left child takes the place without a balancing step of its own.
        {"left child takes over a taller right side",
         {4, 2, 6, 1, 5, 7, 8},
         "4(2(1,-),6(5,7(-,8)))",
         4,
         "2(1,6(5,7(-,8)))"},
        {"predecessor deeper", {4, 2, 6, 1, 3, 5, 7}, "4(2(1,3),6(5,7))", 4, "3(2(1,-),6(5,7))"},
        {"predecessor leaves its left child behind",
         {6, 2, 9, 1, 4, 8, 10, 3},
         "6(2(1,4(3,-)),9(8,10))",
         6,
         "4(2(1,3),9(8,10))"},
        {"predecessor removal rebalances its old parent",
         {5, 2, 8, 1, 3, 7, 9, 0},
         "5(2(1(0,-),3),8(7,9))",
         5,
         "3(1(0,2),8(7,9))"},
        {"descent rebalances with a single rotation", {2, 1, 3, 4}, "2(1,3(-,4))", 1, "3(2,4)"},
        {"descent rebalances with a double rotation", {3, 1, 4, 2}, "3(1(-,2),4)", 4, "2(1,3)"},
        {"equal inner and outer heights take the single rotation",
         {2, 1, 4, 3, 5},
         "2(1,4(3,5))",
         1,
         "4(2(-,3),5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKeyTree tree;
        Build(tree, c.keys);
        ASSERT_EQ(Shape(tree.root), c.before);
        CAVLNode* node = tree.RemoveKey(c.removed);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->key, c.removed);
        EXPECT_EQ(node->pLeft, nullptr);
        EXPECT_EQ(node->pRight, nullptr);
        EXPECT_EQ(node->pParent, nullptr);
        delete node;
        EXPECT_EQ(Shape(tree.root), c.after);
        EXPECT_EQ(LinkFault(tree.root, nullptr), "");
        EXPECT_EQ(Size(tree.root), static_cast<int>(c.keys.size()) - 1);
    }
}

TEST(AVLTreeRemove, AbsentKeyChangesNothing) {
    CKeyTree tree;
    Build(tree, {4, 2, 6, 1, 3});
    std::string before = Shape(tree.root);
    EXPECT_EQ(tree.RemoveKey(42), nullptr);
    EXPECT_EQ(tree.RemoveKey(0), nullptr);
    EXPECT_EQ(tree.FindKey(42), nullptr);
    EXPECT_EQ(Shape(tree.root), before);

    CKeyTree empty;
    EXPECT_EQ(empty.RemoveKey(1), nullptr);
    EXPECT_EQ(empty.FindKey(1), nullptr);
}

TEST(AVLTreeRemove, SearchesRightSideWhenLeftSideMisses) {
    // A node whose key changed after insertion sits on the wrong side: Find
    // misses it, Remove still reaches it.
    CKeyTree tree;
    Build(tree, {1, 2, 3});
    tree.root->pRight->SetKey(0);
    EXPECT_EQ(tree.FindKey(0), nullptr);
    CAVLNode* node = tree.RemoveKey(0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetKey(), 0);
    delete node;
    EXPECT_EQ(Shape(tree.root), "2(1,-)");
}

TEST(AVLTreeRemove, BrokenParentLinkOnRebalanceWalkAborts) {
    EXPECT_DEATH(
        {
            CKeyTree tree;
            Build(tree, {5, 2, 8, 1, 3, 7, 9, 0, 4});
            // 3 is the predecessor's parent; make it claim a parent that does
            // not hold it.
            CAVLNode* three = tree.root->pLeft->pRight;
            three->pParent = tree.root->pRight;
            tree.RemoveKey(5);
        },
        "pBalance == pBalance->pParent->pLeft \\|\\| pBalance == "
        "pBalance->pParent->pRight.*avltree");
}

TEST(AVLTree, RandomInsertionsStayBalancedAndRemovalsKeepTheLinks) {
    std::mt19937 random(1234);
    std::uniform_int_distribution<int32_t> keyOf(0, 99);  // with repeats
    CKeyTree tree;
    std::vector<int32_t> keys;
    for (int i = 0; i < 300; ++i) {
        keys.push_back(keyOf(random));
        tree.Add(keys.back());
        ASSERT_EQ(LinkFault(tree.root, nullptr), "") << "after inserting " << keys.back();
        ASSERT_LE(WorstImbalance(tree.root), 1) << "after inserting " << keys.back();
    }
    std::vector<int32_t> inOrder;
    InOrderKeys(tree.root, inOrder);
    std::vector<int32_t> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(inOrder, sorted);

    std::shuffle(keys.begin(), keys.end(), random);
    for (size_t i = 0; i < keys.size(); ++i) {
        CAVLNode* node = tree.RemoveKey(keys[i]);
        ASSERT_NE(node, nullptr) << "removing " << keys[i];
        EXPECT_EQ(node->key, keys[i]);
        delete node;
        ASSERT_EQ(LinkFault(tree.root, nullptr), "") << "after removing " << keys[i];
        ASSERT_EQ(Size(tree.root), static_cast<int>(keys.size() - i - 1));
    }
    EXPECT_EQ(tree.root, nullptr);
}

TEST(AVLTree, FindAndHeight) {
    CKeyTree tree;
    Build(tree, {1, 2, 3, 4, 5, 6, 7});
    for (int32_t key = 1; key <= 7; ++key) {
        CAVLNode* node = tree.FindKey(key);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->key, key);
    }
    EXPECT_EQ(CAVLTree::Height(nullptr), 0);
    EXPECT_EQ(CAVLTree::Height(tree.root), 3);
    EXPECT_EQ(CAVLTree::Height(tree.root->pLeft), 2);
}

TEST(AVLTree, DestroyAllDeletesEveryNodeOnce) {
    int deletions = 0;
    {
        CKeyTree tree;
        tree.DestroyAll();
        EXPECT_EQ(tree.root, nullptr);
        for (int32_t key : {5, 3, 8, 1, 4, 7, 9}) tree.Add(key, &deletions);
        tree.DestroyAll();
        EXPECT_EQ(deletions, 7);
        EXPECT_EQ(tree.root, nullptr);
        tree.DestroyAll();
        EXPECT_EQ(deletions, 7);
        tree.Add(1, &deletions);
        tree.Add(2, &deletions);
    }
    // The destructor deletes what is left.
    EXPECT_EQ(deletions, 9);
}

TEST(AVLTree, BareTreeDoesNothing) {
    CAVLTree bare;
    CKeyNode node(1);
    CAVLNode* slot = nullptr;
    EXPECT_FALSE(bare.Insert(&node, &slot, nullptr));
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(bare.Remove(&node, &slot), nullptr);
    bare.DestroyAll();

    CKeyTree tree;
    EXPECT_FALSE(tree.Insert(&node, nullptr, nullptr));  // no slot: nothing inserted
    EXPECT_FALSE(tree.Insert(nullptr, tree.rootSlot, nullptr));
    EXPECT_EQ(tree.root, nullptr);
}

TEST(AVLNode, BaseComparisonsUseSignedKeys) {
    CKeyNode a(-1), b(1), c(1);
    EXPECT_TRUE(b.IsGreater(&a));
    EXPECT_FALSE(a.IsGreater(&b));
    EXPECT_TRUE(b.IsEqual(&c));
    EXPECT_FALSE(b.IsGreater(&c));
    a.SetKey(7);
    EXPECT_EQ(a.GetKey(), 7);
}

}  // namespace
