#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/namedtree.h"

namespace {

using Log = std::vector<std::string>;

// Records every per-frame call as "<call> <label>".
class CRecordingNode : public CNamedNode {
public:
    CRecordingNode(const char* name, Log* log) : label(name), log(log) { SetName(name); }
    ~CRecordingNode() override { log->push_back("delete " + label); }

    bool Notify(int32_t a, int32_t b, int32_t c) override {
        log->push_back("notify " + label + " " + std::to_string(a) + std::to_string(b) +
                       std::to_string(c));
        return label != "refuses";
    }
    void Update(CApplication*) override { log->push_back("update " + label); }
    void Render(CApplication*) override { log->push_back("render " + label); }
    void Release(CApplication* app) override {
        log->push_back("release " + label);
        CNamedNode::Release(app);
    }

private:
    std::string label;
    Log* log;
};

CNamedNode Named(const char* name) {
    CNamedNode node;
    node.SetName(name);
    return node;
}

TEST(NamedNode, NameOrder) {
    struct Case {
        const char* a;
        const char* b;
        bool greater, equal;
    };
    const Case cases[] = {
        {"abd", "abc", true, false},
        {"abc", "abd", false, false},
        {"ab", "abc", false, false},
        {"abc", "ab", true, false},
        {"abc", "abc", false, true},
        {"ABC", "abc", false, false},
        {"abc", "ABC", true, false},
        {"", "a", false, false},
        {"a", "", true, false},
        {"", "", false, true},
        // Bytes compare as signed values: 0xE9 sorts before 'a'.
        {"\xE9", "a", false, false},
        {"a", "\xE9", true, false},
    };
    for (const Case& c : cases) {
        CNamedNode a = Named(c.a), b = Named(c.b);
        EXPECT_EQ(a.IsGreater(&b), c.greater) << c.a << " vs " << c.b;
        EXPECT_EQ(a.IsEqual(&b), c.equal) << c.a << " vs " << c.b;
    }
}

TEST(NamedNode, NameAndFlags) {
    CNamedNode node;
    EXPECT_EQ(node.GetName(), nullptr);
    EXPECT_TRUE(node.IsEnabled());
    EXPECT_EQ(node.GetKey(), 0);

    EXPECT_TRUE(node.SetName("lamp"));
    EXPECT_STREQ(node.GetName(), "lamp");
    EXPECT_EQ(node.GetNameLength(), 4);
    EXPECT_FALSE(node.SetName(nullptr));
    EXPECT_EQ(node.GetName(), nullptr);
    EXPECT_EQ(node.GetNameLength(), 0);

    EXPECT_TRUE(node.Disable());
    EXPECT_FALSE(node.Disable());
    EXPECT_FALSE(node.IsEnabled());
    EXPECT_TRUE(node.Enable());
    EXPECT_FALSE(node.Enable());
    EXPECT_TRUE(node.Notify(1, 2, 3));

    node.SetName("sun");
    node.Release(nullptr);
    EXPECT_EQ(node.GetName(), nullptr);
    EXPECT_EQ(node.GetNameLength(), 0);
}

TEST(NamedNode, CopiesTakeOwnNameAndFlag) {
    CNamedNode original = Named("torch");
    original.Disable();
    CNamedNode copy(original);
    EXPECT_STREQ(copy.GetName(), "torch");
    EXPECT_NE(copy.GetName(), original.GetName());
    EXPECT_FALSE(copy.IsEnabled());

    CNamedNode other = Named("other");
    other.CopyFrom(&original);
    original.SetName("renamed");
    EXPECT_STREQ(other.GetName(), "torch");
    other.CopyFrom(&other);
    EXPECT_STREQ(other.GetName(), "torch");

    CNamedNode unnamed;
    other.CopyFrom(&unnamed);
    EXPECT_EQ(other.GetName(), nullptr);
    EXPECT_TRUE(other.IsEnabled());
}

class NamedTreeTest : public ::testing::Test {
protected:
    // Added in this order; "c" is disabled.
    void SetUp() override {
        for (const char* name : {"d", "b", "f", "a", "c", "e", "g"}) {
            CRecordingNode* node = new CRecordingNode(name, &log);
            if (std::string(name) == "c") node->Disable();
            EXPECT_TRUE(tree.Add(node));
        }
        log.clear();
    }

    Log log;
    CNamedTree tree;
};

TEST_F(NamedTreeTest, WalksInNameOrderAndSkipsDisabledForUpdateAndRender) {
    tree.UpdateAll(nullptr);
    EXPECT_EQ(log, (Log{"update a", "update b", "update d", "update e", "update f", "update g"}));
    log.clear();
    tree.RenderAll(nullptr);
    EXPECT_EQ(log, (Log{"render a", "render b", "render d", "render e", "render f", "render g"}));
    log.clear();
    tree.NotifyAll(1, 2, 3);
    EXPECT_EQ(log, (Log{"notify a 123", "notify b 123", "notify c 123", "notify d 123",
                        "notify e 123", "notify f 123", "notify g 123"}));
}

TEST_F(NamedTreeTest, ReleaseAllReleasesAndDeletesInPostOrder) {
    // Shape after the insertions: d(b(a,c),f(e,g)).
    tree.ReleaseAll(nullptr);
    EXPECT_EQ(log, (Log{"release a", "delete a", "release c", "delete c", "release b", "delete b",
                        "release e", "delete e", "release g", "delete g", "release f", "delete f",
                        "release d", "delete d"}));
    EXPECT_EQ(tree.root, nullptr);
    log.clear();
    tree.ReleaseAll(nullptr);
    tree.UpdateAll(nullptr);
    EXPECT_TRUE(log.empty());
}

TEST_F(NamedTreeTest, FindRemoveAndDestroyByName) {
    CNamedNode* found = tree.FindByName("e");
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->GetName(), "e");
    EXPECT_EQ(tree.FindByName("E"), nullptr);
    EXPECT_EQ(tree.FindByName("zz"), nullptr);

    CNamedNode* removed = tree.RemoveByName("b");
    ASSERT_NE(removed, nullptr);
    EXPECT_STREQ(removed->GetName(), "b");
    EXPECT_EQ(tree.FindByName("b"), nullptr);
    EXPECT_TRUE(log.empty());  // handed over, neither released nor deleted
    delete removed;
    log.clear();

    EXPECT_FALSE(tree.DestroyByName(nullptr, "b"));
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(tree.DestroyByName(nullptr, "f"));
    EXPECT_EQ(log, (Log{"release f", "delete f"}));
    log.clear();
    tree.UpdateAll(nullptr);
    EXPECT_EQ(log, (Log{"update a", "update d", "update e", "update g"}));
}

TEST_F(NamedTreeTest, NotifyByNameReturnsTheNodesAnswer) {
    tree.Add(new CRecordingNode("refuses", &log));
    EXPECT_TRUE(tree.NotifyByName(4, "a", 5, 6));
    EXPECT_FALSE(tree.NotifyByName(4, "refuses", 5, 6));
    EXPECT_FALSE(tree.NotifyByName(4, "missing", 5, 6));
    EXPECT_EQ(log, (Log{"notify a 456", "notify refuses 456"}));
}

TEST(NamedTree, DestructorDeletesWithoutRelease) {
    Log log;
    {
        CNamedTree tree;
        tree.Add(new CRecordingNode("x", &log));
        tree.Add(new CRecordingNode("y", &log));
        tree.Add(nullptr);  // ignored
    }
    EXPECT_EQ(log, (Log{"delete y", "delete x"}));  // post-order of x(-,y)
}

TEST(NamedTree, EmptyTreeWalksNothing) {
    CNamedTree tree;
    tree.UpdateAll(nullptr);
    tree.RenderAll(nullptr);
    tree.NotifyAll(0, 0, 0);
    tree.ReleaseAll(nullptr);
    EXPECT_EQ(tree.FindByName("a"), nullptr);
    EXPECT_EQ(tree.RemoveByName("a"), nullptr);
    EXPECT_FALSE(tree.DestroyByName(nullptr, "a"));
    EXPECT_EQ(tree.root, nullptr);
}

}  // namespace
