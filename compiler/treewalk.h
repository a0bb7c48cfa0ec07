// Walks over the build tree with an explicit stack: trees of large maps are
// deeper than the call stack allows for recursion.
#pragma once

#include <utility>
#include <vector>

#include "compiler/bsptree.h"

// Which child of a node a walk enters first.
enum class CFirstChild { Front, Back };

// Visits every node before its children, the first child's subtree before
// the other's. visit(node) returns whether to go below the node.
template <typename Node, typename Visit>
void WalkTree(Node* root, CFirstChild first, Visit visit) {
    std::vector<Node*> stack;
    if (root) stack.push_back(root);
    while (!stack.empty()) {
        Node* node = stack.back();
        stack.pop_back();
        if (!visit(node)) continue;
        Node* second = first == CFirstChild::Front ? node->back.get() : node->front.get();
        Node* next = first == CFirstChild::Front ? node->front.get() : node->back.get();
        if (second) stack.push_back(second);
        if (next) stack.push_back(next);
    }
}

// Visits every node after its children, the first child's subtree first.
template <typename Node, typename Visit>
void WalkTreePostOrder(Node* root, CFirstChild first, Visit visit) {
    std::vector<std::pair<Node*, bool>> stack;
    if (root) stack.push_back({root, false});
    while (!stack.empty()) {
        auto [node, expanded] = stack.back();
        stack.pop_back();
        if (expanded) {
            visit(node);
            continue;
        }
        stack.push_back({node, true});
        Node* second = first == CFirstChild::Front ? node->back.get() : node->front.get();
        Node* next = first == CFirstChild::Front ? node->front.get() : node->back.get();
        if (second) stack.push_back({second, false});
        if (next) stack.push_back({next, false});
    }
}

// The nodes as the light passes visit them: front subtree, back subtree, then
// the node (direct and gather); the node, then its front and back subtrees
// (bounce).
std::vector<CBuildNode*> PostOrderNodes(CBuildNode* root);
std::vector<CBuildNode*> PreOrderNodes(CBuildNode* root);

// The nodes with faces (the leaves), in pre-order with the given child first.
std::vector<CBuildNode*> FaceLeaves(CBuildNode* root, CFirstChild first = CFirstChild::Front);
