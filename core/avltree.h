// Height-balanced binary search tree of intrusive nodes. Node classes define
// the order through IsEqual and IsGreater; tree classes own the root pointer.
#pragma once

#include <cstdint>

class CAVLNode {
public:
    int32_t key;
    CAVLNode* pLeft;    // smaller
    CAVLNode* pRight;   // greater or equal
    CAVLNode* pParent;  // null at the root

    explicit CAVLNode(int32_t key = 0, CAVLNode* parent = nullptr, CAVLNode* left = nullptr,
                      CAVLNode* right = nullptr)
        : key(key), pLeft(left), pRight(right), pParent(parent) {}
    CAVLNode(const CAVLNode&) = delete;
    CAVLNode& operator=(const CAVLNode&) = delete;

    // Never touches the links.
    virtual ~CAVLNode() = default;
    virtual void SetKey(int32_t newKey) { key = newKey; }
    virtual int32_t GetKey() const { return key; }
    virtual bool IsEqual(const CAVLNode* other) const { return key == other->GetKey(); }
    virtual bool IsGreater(const CAVLNode* other) const { return key > other->GetKey(); }
};

class CAVLTree {
public:
    // The slot holding the root; derived trees point it at their own root.
    // A bare tree has none and every operation on it does nothing.
    CAVLNode** rootSlot = nullptr;

    CAVLTree() = default;
    CAVLTree(const CAVLTree&) = delete;
    CAVLTree& operator=(const CAVLTree&) = delete;
    virtual ~CAVLTree();
    // Deletes every node; the root ends null.
    virtual void DestroyAll();

    // Links node into the subtree held by slot. True only when the node went
    // in and no rotation was needed on the way back up; false after a
    // rotation even though the node is in the tree.
    bool Insert(CAVLNode* node, CAVLNode** slot, CAVLNode* parent);
    // The first node on the search path from node that IsEqual(probe).
    CAVLNode* Find(const CAVLNode* probe, CAVLNode* node) const;
    // Unlinks the node that IsEqual(probe) and hands it back with its links
    // null; null when there is none.
    CAVLNode* Remove(const CAVLNode* probe, CAVLNode** slot);
    // 0 for null, else 1 + the taller subtree, computed afresh.
    static int Height(const CAVLNode* node);
    // One balancing step at node: false when it rotated.
    bool Rebalance(CAVLNode* node);
    // Deletes the nodes at and below *slot in post-order, nulling each slot.
    void DeleteSubtree(CAVLNode** slot);

private:
    // Moves child up over its parent.
    void Rotate(CAVLNode* child, CAVLNode* parent);
    CAVLNode** SlotOf(CAVLNode* node);
};
