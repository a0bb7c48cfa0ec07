// The sound list: static sound buffers under small integer ids, kept in
// increasing id order.
#pragma once

#include <cstdint>

#include "platform/dsound.h"

class CSoundNode {
public:
    CSoundNode(uint32_t soundId, IDirectSoundBuffer* soundBuffer)
        : id(soundId), buffer(soundBuffer) {}
    // Releases the buffer; the nodes after this one are the list's to free.
    ~CSoundNode();
    CSoundNode(const CSoundNode&) = delete;
    CSoundNode& operator=(const CSoundNode&) = delete;

    // Links a node for id before the first node with a greater id, or at the
    // end; false when the id is already in the list.
    bool InsertSound(uint32_t soundId, IDirectSoundBuffer* soundBuffer);

    uint32_t id;
    IDirectSoundBuffer* buffer;  // owned
    CSoundNode* next = nullptr;
};
