#include "core/avltree.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Kept in every build type: a broken parent link would corrupt the tree.
void CheckLink(bool holds, const char* text, int line) {
    if (holds) return;
    std::fprintf(stderr, "Assertion failed: %s, file avltree.cpp, line %d\n", text, line);
    std::abort();
}

}  // namespace

#define AVL_ASSERT(expression) CheckLink((expression), #expression, __LINE__)

CAVLTree::~CAVLTree() {
    DestroyAll();
}

void CAVLTree::DestroyAll() {
    DeleteSubtree(rootSlot);
}

bool CAVLTree::Insert(CAVLNode* node, CAVLNode** slot, CAVLNode* parent) {
    if (!rootSlot || !slot || !node) return false;
    if (!*slot) {
        node->pParent = parent;
        *slot = node;
        return true;
    }
    CAVLNode* here = *slot;
    bool inserted = here->IsGreater(node) ? Insert(node, &here->pLeft, here)
                                          : Insert(node, &here->pRight, here);
    if (!inserted) return false;
    return Rebalance(here);
}

CAVLNode* CAVLTree::Find(const CAVLNode* probe, CAVLNode* node) const {
    if (!rootSlot || !probe) return nullptr;
    while (node) {
        if (node->IsEqual(probe)) return node;
        node = node->IsGreater(probe) ? node->pLeft : node->pRight;
    }
    return nullptr;
}

CAVLNode* CAVLTree::Remove(const CAVLNode* probe, CAVLNode** slot) {
    if (!rootSlot || !probe || !slot || !*slot) return nullptr;
    CAVLNode* n = *slot;
    if (!n->IsEqual(probe)) {
        CAVLNode* found;
        if (n->IsGreater(probe)) {
            found = Remove(probe, &n->pLeft);
            if (!found) found = Remove(probe, &n->pRight);
        } else {
            found = Remove(probe, &n->pRight);
        }
        if (found) Rebalance(n);
        return found;
    }

    if (!n->pLeft && !n->pRight) {
        *slot = nullptr;
    } else if (!n->pLeft || !n->pRight) {
        CAVLNode* child = n->pLeft ? n->pLeft : n->pRight;
        *slot = child;
        child->pParent = n->pParent;
    } else if (!n->pLeft->pRight) {
        CAVLNode* left = n->pLeft;
        *slot = left;
        left->pParent = n->pParent;
        left->pRight = n->pRight;
        left->pRight->pParent = left;
    } else {
        // Replace n by its in-order predecessor q, the rightmost node of the
        // left subtree, then rebalance from q's old parent up to the root.
        CAVLNode* q = n->pLeft;
        while (q->pRight) q = q->pRight;
        CAVLNode* qParent = q->pParent;
        qParent->pRight = q->pLeft;
        if (q->pLeft) q->pLeft->pParent = qParent;
        *slot = q;
        q->pLeft = n->pLeft;
        q->pRight = n->pRight;
        q->pParent = n->pParent;
        q->pLeft->pParent = q;
        q->pRight->pParent = q;
        for (CAVLNode* pBalance = qParent; pBalance;) {
            Rebalance(pBalance);
            if (pBalance->pParent)
                AVL_ASSERT(pBalance == pBalance->pParent->pLeft ||
                           pBalance == pBalance->pParent->pRight);
            pBalance = pBalance->pParent;
        }
    }
    n->pLeft = n->pRight = n->pParent = nullptr;
    return n;
}

int CAVLTree::Height(const CAVLNode* node) {
    if (!node) return 0;
    return 1 + std::max(Height(node->pLeft), Height(node->pRight));
}

bool CAVLTree::Rebalance(CAVLNode* node) {
    if (!rootSlot || !node) return true;
    int hl = Height(node->pLeft);
    int hr = Height(node->pRight);
    if (hl - hr > 1) {
        CAVLNode* left = node->pLeft;
        if (Height(left->pRight) > Height(left->pLeft)) Rotate(left->pRight, left);
        Rotate(node->pLeft, node);
        return false;
    }
    if (hr - hl > 1) {
        CAVLNode* right = node->pRight;
        if (Height(right->pLeft) > Height(right->pRight)) Rotate(right->pLeft, right);
        Rotate(node->pRight, node);
        return false;
    }
    return true;
}

void CAVLTree::DeleteSubtree(CAVLNode** slot) {
    if (!rootSlot || !slot || !*slot) return;
    DeleteSubtree(&(*slot)->pLeft);
    DeleteSubtree(&(*slot)->pRight);
    delete *slot;
    *slot = nullptr;
}

CAVLNode** CAVLTree::SlotOf(CAVLNode* node) {
    CAVLNode* parent = node->pParent;
    if (!parent) return rootSlot;
    return parent->pLeft == node ? &parent->pLeft : &parent->pRight;
}

void CAVLTree::Rotate(CAVLNode* child, CAVLNode* parent) {
    *SlotOf(parent) = child;
    child->pParent = parent->pParent;
    parent->pParent = child;
    if (parent->pLeft == child) {
        parent->pLeft = child->pRight;
        if (parent->pLeft) parent->pLeft->pParent = parent;
        child->pRight = parent;
    } else {
        parent->pRight = child->pLeft;
        if (parent->pRight) parent->pRight->pParent = parent;
        child->pLeft = parent;
    }
}
