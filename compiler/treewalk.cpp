#include "compiler/treewalk.h"

std::vector<CBuildNode*> PostOrderNodes(CBuildNode* root) {
    std::vector<CBuildNode*> out;
    WalkTreePostOrder(root, CFirstChild::Front, [&](CBuildNode* node) { out.push_back(node); });
    return out;
}

std::vector<CBuildNode*> PreOrderNodes(CBuildNode* root) {
    std::vector<CBuildNode*> out;
    WalkTree(root, CFirstChild::Front, [&](CBuildNode* node) {
        out.push_back(node);
        return true;
    });
    return out;
}

std::vector<CBuildNode*> FaceLeaves(CBuildNode* root, CFirstChild first) {
    std::vector<CBuildNode*> leaves;
    WalkTree(root, first, [&](CBuildNode* node) {
        if (node->HasFaces()) leaves.push_back(node);
        return true;
    });
    return leaves;
}
