// Name-ordered framework objects and the tree that holds and walks them.
#pragma once

#include <cstdint>
#include <memory>

#include "core/avltree.h"

class CApplication;

class CNamedNode : public CAVLNode {
public:
    // No name, enabled.
    CNamedNode();
    // Takes a copy of the other's name and enabled flag; not linked.
    CNamedNode(const CNamedNode& other);
    CNamedNode& operator=(const CNamedNode& other);
    ~CNamedNode() override;

    // Same bytes, same length.
    bool IsEqual(const CAVLNode* other) const override;
    // Byte-wise order of the names, bytes compared as signed 8-bit values.
    bool IsGreater(const CAVLNode* other) const override;

    virtual void CopyFrom(const CNamedNode* other);
    // Null: false, the node is left without a name.
    virtual bool SetName(const char* newName);
    virtual bool Notify(int32_t a, int32_t b, int32_t c);
    // Called each frame while enabled.
    virtual void Update(CApplication* app);
    // Called each frame the display is up, while enabled.
    virtual void Render(CApplication* app);
    // Called just before the tree deletes the object; frees the name.
    virtual void Release(CApplication* app);

    const char* GetName() const { return name.get(); }
    int32_t GetNameLength() const { return nameLength; }
    bool IsEnabled() const { return enabled; }
    // True when this call changed the flag.
    bool Disable();
    bool Enable();

protected:
    int32_t nameLength = 0;        // bytes, 0 without a name
    std::unique_ptr<char[]> name;  // NUL-terminated; null without a name
    bool enabled = true;
};

class CNamedTree : public CAVLTree {
public:
    CAVLNode* root = nullptr;  // every node is a CNamedNode

    CNamedTree();
    // Deletes the remaining nodes without calling Release.
    ~CNamedTree() override;

    // Always true; the tree owns node from now on.
    bool Add(CNamedNode* node);
    CNamedNode* FindByName(const char* name) const;
    // Unlinks the named node and hands it to the caller.
    CNamedNode* RemoveByName(const char* name);
    // Removes, releases and deletes the named node; false when absent.
    bool DestroyByName(CApplication* app, const char* name);
    // In-order walks; Update and Render skip disabled nodes.
    void UpdateAll(CApplication* app);
    void RenderAll(CApplication* app);
    void NotifyAll(int32_t a, int32_t b, int32_t c);
    // The named node's Notify result; false when absent.
    bool NotifyByName(int32_t a, const char* name, int32_t b, int32_t c);
    // Post-order: Release, delete, empty the slot. The root ends null.
    void ReleaseAll(CApplication* app);
};
