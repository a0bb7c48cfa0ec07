#include "core/namedtree.h"

#include <cstring>

namespace {

// Nodes without a name compare as the empty name.
const char* NameOf(const CAVLNode* node) {
    const char* name = static_cast<const CNamedNode*>(node)->GetName();
    return name ? name : "";
}

}  // namespace

CNamedNode::CNamedNode() = default;

CNamedNode::CNamedNode(const CNamedNode& other) : CAVLNode() {
    CNamedNode::CopyFrom(&other);
}

CNamedNode& CNamedNode::operator=(const CNamedNode& other) {
    CopyFrom(&other);
    return *this;
}

CNamedNode::~CNamedNode() = default;

bool CNamedNode::IsEqual(const CAVLNode* other) const {
    return std::strcmp(NameOf(this), NameOf(other)) == 0;
}

bool CNamedNode::IsGreater(const CAVLNode* other) const {
    const signed char* a = reinterpret_cast<const signed char*>(NameOf(this));
    const signed char* b = reinterpret_cast<const signed char*>(NameOf(other));
    for (; *a; ++a, ++b) {
        if (!*b) return true;
        if (*a < *b) return false;
        if (*a > *b) return true;
    }
    return false;
}

void CNamedNode::CopyFrom(const CNamedNode* other) {
    if (!other || other == this) return;
    SetName(other->GetName());
    enabled = other->enabled;
}

bool CNamedNode::SetName(const char* newName) {
    name.reset();
    nameLength = 0;
    if (!newName) return false;
    size_t length = std::strlen(newName);
    name = std::make_unique<char[]>(length + 1);
    std::memcpy(name.get(), newName, length + 1);
    nameLength = static_cast<int32_t>(length);
    return true;
}

bool CNamedNode::Notify(int32_t, int32_t, int32_t) {
    return true;
}

void CNamedNode::Update(CApplication*) {}

void CNamedNode::Render(CApplication*) {}

void CNamedNode::Release(CApplication*) {
    name.reset();
    nameLength = 0;
}

bool CNamedNode::Disable() {
    if (!enabled) return false;
    enabled = false;
    return true;
}

bool CNamedNode::Enable() {
    if (enabled) return false;
    enabled = true;
    return true;
}

namespace {

template <typename Visit>
void InOrder(CAVLNode* node, Visit& visit) {
    if (!node) return;
    InOrder(node->pLeft, visit);
    visit(static_cast<CNamedNode*>(node));
    InOrder(node->pRight, visit);
}

void ReleaseSubtree(CAVLNode** slot, CApplication* app) {
    if (!*slot) return;
    ReleaseSubtree(&(*slot)->pLeft, app);
    ReleaseSubtree(&(*slot)->pRight, app);
    CNamedNode* node = static_cast<CNamedNode*>(*slot);
    node->Release(app);
    delete node;
    *slot = nullptr;
}

}  // namespace

CNamedTree::CNamedTree() {
    rootSlot = &root;
}

CNamedTree::~CNamedTree() {
    DestroyAll();
    // The base destructor must not reach back into this object's root.
    rootSlot = nullptr;
}

bool CNamedTree::Add(CNamedNode* node) {
    Insert(node, rootSlot, nullptr);
    return true;
}

CNamedNode* CNamedTree::FindByName(const char* name) const {
    CNamedNode probe;
    probe.SetName(name);
    return static_cast<CNamedNode*>(Find(&probe, root));
}

CNamedNode* CNamedTree::RemoveByName(const char* name) {
    CNamedNode probe;
    probe.SetName(name);
    return static_cast<CNamedNode*>(Remove(&probe, rootSlot));
}

bool CNamedTree::DestroyByName(CApplication* app, const char* name) {
    CNamedNode* node = RemoveByName(name);
    if (!node) return false;
    node->Release(app);
    delete node;
    return true;
}

void CNamedTree::UpdateAll(CApplication* app) {
    auto visit = [app](CNamedNode* node) {
        if (node->IsEnabled()) node->Update(app);
    };
    InOrder(root, visit);
}

void CNamedTree::RenderAll(CApplication* app) {
    auto visit = [app](CNamedNode* node) {
        if (node->IsEnabled()) node->Render(app);
    };
    InOrder(root, visit);
}

void CNamedTree::NotifyAll(int32_t a, int32_t b, int32_t c) {
    auto visit = [a, b, c](CNamedNode* node) { node->Notify(a, b, c); };
    InOrder(root, visit);
}

bool CNamedTree::NotifyByName(int32_t a, const char* name, int32_t b, int32_t c) {
    CNamedNode* node = FindByName(name);
    return node ? node->Notify(a, b, c) : false;
}

void CNamedTree::ReleaseAll(CApplication* app) {
    ReleaseSubtree(&root, app);
}
