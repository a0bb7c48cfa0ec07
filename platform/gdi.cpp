// GDI on device contexts of DirectDraw surfaces and on memory device contexts
// with selected bitmaps: pixels, blits, pens, brushes and shapes, and text
// through fontconfig and FreeType. Bitmap files are decoded by SDL2.
#include "platform/gdi.h"

#include <SDL.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/pixelformat.h"
#include "platform/surface.h"
#include "platform/testing.h"

namespace Platform {

// Holds, per slot, the handle of the live context and a copy of its drawing target. Dc() accepts a
// handle when the entry at its slot stores the same value, so clearing an entry is what ends a
// handle's life.
CDcTarget dcTargets[DC_SLOT_COUNT];

namespace {

enum class Kind { BITMAP, PEN, BRUSH, FONT };

// The base that lets one handle type stand for four kinds of object. SelectObject and the other
// callers check kind before a static_cast to the derived type, and the virtual destructor is
// needed because the object table owns objects through this base.
struct CGdiObject {
    explicit CGdiObject(Kind k) : kind(k) {}
    virtual ~CGdiObject() = default;
    Kind kind;
    // Marks objects that live as long as the GDI state. DeleteObject reports success for them and
    // leaves them in place.
    bool stock = false;
    // SelectObject raises the count and Deselect lowers it. DeleteObject refuses while it is above
    // zero, which keeps the raw pointers inside device contexts from dangling.
    int selections = 0;  // device contexts it is selected into
};

struct CBitmap final : CGdiObject {
    CBitmap(int w, int h) : CGdiObject(Kind::BITMAP), width(w), height(h) {
        // The width is widened before the multiplication, so the product is not computed in int.
        // The callers that create bitmaps cap them at 2^26 pixels. A new bitmap starts black.
        pixels.assign(static_cast<size_t>(w) * h, 0);
    }
    int width;
    int height;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB, top-down
};

struct CPen final : CGdiObject {
    CPen(int s, int w, COLORREF c) : CGdiObject(Kind::PEN), style(s), width(w), colour(c) {}
    int style;
    // Widths 0 and 1 both draw a one-pixel line; anything larger goes through WideLine.
    int width;
    COLORREF colour;
};

struct CBrush final : CGdiObject {
    CBrush(COLORREF c, bool hollow) : CGdiObject(Kind::BRUSH), colour(c), hollow(hollow) {}
    COLORREF colour;
    // A hollow brush makes FillRect and Rectangle leave the interior as it is, while the call
    // still counts as a success.
    bool hollow;
};

struct CGlyph {
    // Set before loading is attempted, so a glyph that fails to load stays empty with a zero
    // advance and is not tried again.
    bool loaded = false;
    int width = 0, height = 0;  // coverage bitmap
    int left = 0, top = 0;      // offset from the pen position (top: above the baseline)
    int advance = 0;
    std::vector<uint8_t> coverage;
};

// Owns its FreeType face: destroying the font closes it, which also covers the early returns of
// MakeFont after the face was opened. Glyphs are rendered on first use and then kept for the life
// of the font.
struct CFont final : CGdiObject {
    CFont() : CGdiObject(Kind::FONT) {}
    ~CFont() override {
        if (face) FT_Done_Face(face);
    }
    FT_Face face = nullptr;
    bool antialiased = true;
    int ascent = 0;
    int descent = 0;
    int weight = FW_NORMAL;
    bool italic = false;
    std::array<CGlyph, 256> glyphs;         // by Windows-1252 byte
    // LoadGlyph hands out references to these entries. A std::map keeps its nodes in place when
    // others are inserted, so those references stay valid as more characters are met.
    std::map<unsigned, CGlyph> wideGlyphs;  // by code point, for UTF-8 text
};

// The layout of 0x00RRGGBB bitmap pixels.
const CPixelLayout& BitmapLayout() {
    static const CPixelLayout layout =
        CPixelLayout::From(MakeRgbFormat(32, 0x00FF0000, 0x0000FF00, 0x000000FF));
    return layout;
}

// Swaps red and blue and drops the top byte: 0x00112233 becomes 0x00332211. RgbToRef is the same
// swap the other way.
uint32_t RefToRgb(COLORREF c) {
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
COLORREF RgbToRef(uint32_t rgb) {
    return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
}

// A pixel layout's conversions reduced to a fixed sequence of shifts and
// masks per channel, worked out once per device context, so that the pixel
// calls run without loops or branches over the channels. Each conversion
// gives exactly what the layout's own ToRgb and FromRgb give.
struct CPixelShifts {
    // Formats whose pixel calls take a path of their own.
    enum class Kind : uint8_t { GENERIC, RGB565, RGB555, XRGB8888 };
    // Stays GENERIC unless the masks match one of the three formats exactly; the generic path
    // gives correct results for those as well, through the shift tables.
    Kind kind = Kind::GENERIC;
    int bytesPerPixel = 0;
    // SetRef masks a converted pixel with this before converting it back, so the colour it returns
    // is the one a later GetRef finds, without reading the memory again.
    uint32_t storedBits = 0;  // the bits a pixel of bytesPerPixel bytes keeps
    // All alpha bits of the layout. FromRgb sets them in each pixel it makes, so drawn pixels come
    // out opaque on formats that have alpha.
    uint32_t alpha = 0;
    // To 0x00RRGGBB: ((pixel & readMask) >> readRight) << readLeft.
    uint32_t readMask[3] = {0, 0, 0};
    int readRight[3] = {0, 0, 0}, readLeft[3] = {0, 0, 0};
    // From 0x00RRGGBB: ((((rgb >> 16 - 8c) & 0xFF) >> writeRight) << writeLeft) & writeMask.
    uint32_t writeMask[3] = {0, 0, 0};
    int writeRight[3] = {0, 0, 0}, writeLeft[3] = {0, 0, 0};

    static CPixelShifts From(const CPixelLayout& layout) {
        CPixelShifts s;
        s.bytesPerPixel = layout.bytesPerPixel;
        // Four bytes are handled apart because shifting a 32-bit value by 32 is undefined. For a
        // size outside 1 to 4 the bits stay zero, in step with Read giving 0 and Write storing
        // nothing.
        if (s.bytesPerPixel == 4)
            s.storedBits = 0xFFFFFFFFu;
        else if (s.bytesPerPixel >= 1 && s.bytesPerPixel <= 3)
            s.storedBits = (1u << (8 * s.bytesPerPixel)) - 1u;  // wider pixels are never stored
        s.alpha = layout.masks[3];
        // The alpha mask must be zero for a match, since the special paths in SetRef write no
        // alpha bits.
        auto masks = [&](uint32_t r, uint32_t g, uint32_t b) {
            return layout.masks[0] == r && layout.masks[1] == g && layout.masks[2] == b &&
                   layout.masks[3] == 0;
        };
        if (s.bytesPerPixel == 2 && masks(0xF800, 0x07E0, 0x001F))
            s.kind = Kind::RGB565;
        else if (s.bytesPerPixel == 2 && masks(0x7C00, 0x03E0, 0x001F))
            s.kind = Kind::RGB555;
        else if (s.bytesPerPixel == 4 && masks(0xFF0000, 0xFF00, 0xFF))
            s.kind = Kind::XRGB8888;
        for (int c = 0; c < 3; ++c) {
            int bits = layout.bits[c];
            if (!bits) continue;  // masks stay zero: the channel reads and writes nothing
            int shift = layout.shifts[c];
            s.readMask[c] = layout.masks[c];
            s.writeMask[c] = layout.masks[c];
            // Channels of 8 bits or more keep their top 8 bits. A 10-bit channel at shift 20 gets
            // readRight 22 and writeLeft 22, so its two lowest bits are dropped on reading and
            // left zero on writing.
            if (bits >= 8) {
                s.readRight[c] = shift + bits - 8;
                s.readLeft[c] = 16 - 8 * c;
                s.writeLeft[c] = bits - 8 + shift;
            } else {
                // Narrow channels are moved to the top of their byte, with zeros below. Green in
                // RGB565 has 6 bits at shift 5: readRight 5, readLeft 10, writeRight 2, writeLeft
                // 5. A full green of 0x3F therefore reads as 0xFC, not 0xFF.
                s.readRight[c] = shift;
                s.readLeft[c] = 8 - bits + 16 - 8 * c;
                s.writeRight[c] = 8 - bits;
                s.writeLeft[c] = shift;
            }
        }
        return s;
    }

    // The channels written out: each is a handful of register operations.
    uint32_t ToRgb(uint32_t pixel) const {
        return (((pixel & readMask[0]) >> readRight[0]) << readLeft[0]) |
               (((pixel & readMask[1]) >> readRight[1]) << readLeft[1]) |
               (((pixel & readMask[2]) >> readRight[2]) << readLeft[2]);
    }
    // Channels are truncated to the target's width, not rounded. A channel the layout lacks has a
    // zero write mask and adds nothing.
    uint32_t FromRgb(uint32_t rgb) const {
        return alpha | (((((rgb >> 16) & 0xFF) >> writeRight[0]) << writeLeft[0]) & writeMask[0]) |
               (((((rgb >> 8) & 0xFF) >> writeRight[1]) << writeLeft[1]) & writeMask[1]) |
               ((((rgb & 0xFF) >> writeRight[2]) << writeLeft[2]) & writeMask[2]);
    }
    // A COLORREF (0x00BBGGRR) written to the pixel at p; returns the
    // COLORREF that reads back from it.
    uint32_t SetRef(uint8_t* p, uint32_t ref) const {
        switch (kind) {
            case Kind::RGB565: {
                // Takes the top 5, 6 and 5 bits of red, green and blue straight from their
                // COLORREF places. For 0x00336699 red gives 0x9800, green 0x0320 and blue 0x0006,
                // so 0x9B26 is stored and 0x00306498 returned, the same value GetRef reads from
                // that pixel.
                auto pixel = static_cast<uint16_t>(((ref & 0xF8) << 8) | ((ref >> 5) & 0x07E0) |
                                                   ((ref >> 19) & 0x1F));
                std::memcpy(p, &pixel, 2);
                return ref & 0xF8FCF8;
            }
            case Kind::RGB555: {
                auto pixel = static_cast<uint16_t>(((ref & 0xF8) << 7) | ((ref >> 6) & 0x03E0) |
                                                   ((ref >> 19) & 0x1F));
                std::memcpy(p, &pixel, 2);
                return ref & 0xF8F8F8;
            }
            case Kind::XRGB8888: {
                uint32_t pixel = ((ref & 0xFF) << 16) | (ref & 0xFF00) | ((ref >> 16) & 0xFF);
                std::memcpy(p, &pixel, 4);
                return ref & 0xFFFFFF;
            }
            case Kind::GENERIC:
                break;
        }
        // Bits that do not fit in the stored bytes must go before the way back, or the result
        // could differ from what memory holds.
        uint32_t pixel = FromRgb(RefToRgb(ref));
        Write(p, pixel);
        return RgbToRef(ToRgb(pixel & storedBits));
    }
    // The COLORREF of the pixel at p.
    uint32_t GetRef(const uint8_t* p) const {
        switch (kind) {
            case Kind::RGB565: {
                uint16_t v;
                std::memcpy(&v, p, 2);
                uint32_t pixel = v;
                // The reverse of the SetRef packing, with the lost low bits left zero: 0x9B26
                // gives red 0x98, green 0x64 and blue 0x30, which is 0x00306498.
                return ((pixel >> 8) & 0xF8) | ((pixel << 5) & 0xFC00) | ((pixel & 0x1F) << 19);
            }
            case Kind::RGB555: {
                uint16_t v;
                std::memcpy(&v, p, 2);
                uint32_t pixel = v;
                return ((pixel >> 7) & 0xF8) | ((pixel << 6) & 0xF800) | ((pixel & 0x1F) << 19);
            }
            case Kind::XRGB8888: {
                uint32_t pixel;
                std::memcpy(&pixel, p, 4);
                return ((pixel >> 16) & 0xFF) | (pixel & 0xFF00) | ((pixel & 0xFF) << 16);
            }
            case Kind::GENERIC:
                break;
        }
        return RgbToRef(ToRgb(Read(p)));
    }

    // The two- and four-byte cases copy with memcpy, so the pixel address needs no alignment;
    // three-byte pixels are put together lowest byte first. Write mirrors this exactly, and the
    // two must change together.
    uint32_t Read(const uint8_t* p) const {
        switch (bytesPerPixel) {
            case 1:
                return p[0];
            case 2: {
                uint16_t v;
                std::memcpy(&v, p, 2);
                return v;
            }
            case 3:
                return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
            case 4: {
                uint32_t v;
                std::memcpy(&v, p, 4);
                return v;
            }
            default:
                return 0;
        }
    }
    void Write(uint8_t* p, uint32_t pixel) const {
        switch (bytesPerPixel) {
            case 1:
                p[0] = static_cast<uint8_t>(pixel);
                break;
            case 2: {
                auto v = static_cast<uint16_t>(pixel);
                std::memcpy(p, &v, 2);
                break;
            }
            case 3:
                p[0] = static_cast<uint8_t>(pixel);
                p[1] = static_cast<uint8_t>(pixel >> 8);
                p[2] = static_cast<uint8_t>(pixel >> 16);
                break;
            case 4:
                std::memcpy(p, &pixel, 4);
                break;
            default:
                break;
        }
    }
};

// A context draws on a surface or on a selected bitmap, and surface takes precedence in Retarget.
// The object pointers are not owned: the selection counts keep the objects alive. A null pen,
// brush or font means that nothing was selected yet, and the drawing calls then use the defaults.
struct CDeviceContextImpl {
    CSurface* surface = nullptr;  // a surface device context
    CBitmap* bitmap = nullptr;    // the selected bitmap of a memory device context
    CPen* pen = nullptr;
    CBrush* brush = nullptr;
    CFont* font = nullptr;
    COLORREF textColour = 0;
    COLORREF bkColour = 0xFFFFFF;
    int bkMode = OPAQUE;
    POINT position{0, 0};

    // Drawing target.
    uint8_t* pixels = nullptr;
    int width = 0, height = 0, pitch = 0;
    const CPixelLayout* layout = nullptr;
    CPixelShifts shifts;

    // Copies address, size and layout of the target into the context so that drawing need not ask
    // the surface or bitmap again. It has to run after surface or bitmap changes, followed by
    // Publish, and the copy holds as long as the target keeps its storage.
    void Retarget() {
        if (surface) {
            pixels = surface->Pixels();
            width = surface->Width();
            height = surface->Height();
            pitch = surface->Pitch();
            layout = &surface->Layout();
        } else if (bitmap) {
            pixels = reinterpret_cast<uint8_t*>(bitmap->pixels.data());
            width = bitmap->width;
            height = bitmap->height;
            pitch = bitmap->width * 4;
            layout = &BitmapLayout();
        } else {
            // With a width and height of zero Inside refuses all coordinates and FillBox clips
            // everything away. A layout is set even here because the shifts below are looked up
            // through it.
            pixels = nullptr;
            width = height = pitch = 0;
            layout = &BitmapLayout();
        }
        shifts = ShiftsFor(*layout);
    }

    // Contexts come and go on surfaces of a few formats: the shifts of the
    // layouts seen last are kept.
    static const CPixelShifts& ShiftsFor(const CPixelLayout& layout) {
        // The cache is per thread and returns a reference into itself; Retarget copies the value
        // into its context, so a context does not depend on what the cache holds later.
        static thread_local CRecentValues<CPixelLayout, CPixelShifts, 4> kept;
        return kept.Get(
            layout,
            [](const CPixelLayout& a, const CPixelLayout& b) {
                // These are all the layout fields that CPixelShifts::From reads, so equal keys
                // give equal shifts. A field newly used there has to be compared here too.
                return a.bytesPerPixel == b.bytesPerPixel &&
                       std::equal(a.masks, a.masks + 4, b.masks) &&
                       std::equal(a.shifts, a.shifts + 4, b.shifts) &&
                       std::equal(a.bits, a.bits + 4, b.bits);
            },
            [](const CPixelLayout& l) { return CPixelShifts::From(l); });
    }

    bool Inside(int x, int y) const {
        // One unsigned comparison per axis also refuses negative values.
        return static_cast<unsigned>(x) < static_cast<unsigned>(width) &&
               static_cast<unsigned>(y) < static_cast<unsigned>(height);
    }
    // Does no bounds check: callers clip first or test Inside. The row offset is computed in
    // size_t, so a tall target does not overflow an int.
    uint8_t* At(int x, int y) const {
        return pixels + static_cast<size_t>(y) * pitch + x * shifts.bytesPerPixel;
    }
    uint32_t ReadRgb(int x, int y) const { return shifts.ToRgb(shifts.Read(At(x, y))); }
    void WriteRgb(int x, int y, uint32_t rgb) const { shifts.Write(At(x, y), shifts.FromRgb(rgb)); }
    void Plot(int x, int y, uint32_t rgb) const {
        if (Inside(x, y)) WriteRgb(x, y, rgb);
    }
    // Fills [x0, x1) x [y0, y1), clipped.
    void FillBox(int x0, int y0, int x1, int y1, uint32_t rgb) const {
        // After clipping, an empty, reversed or wholly outside box has x0 >= x1 or y0 >= y1 and
        // draws nothing. Rectangle relies on this when its border leaves no interior.
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, width);
        y1 = std::min(y1, height);
        if (x0 >= x1 || y0 >= y1) return;
        // The colour is converted once for the whole box; the loop then stores the finished pixel
        // value.
        uint32_t pixel = shifts.FromRgb(rgb);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) shifts.Write(At(x, y), pixel);
    }
};

// The shared state behind all object handles. Created objects are owned by the map, while the
// stock pens, brushes and the default bitmap are plain members, which is why Object has to
// recognise those by address.
struct CGdiState {
    // The key is the object's own address as a CGdiObject pointer, the same value that Handle
    // gives out. Erasing an entry destroys the object.
    std::unordered_map<void*, std::unique_ptr<CGdiObject>> objects;
    CPen blackPen{PS_SOLID, 0, 0}, whitePen{PS_SOLID, 0, 0xFFFFFF}, nullPen{PS_NULL, 0, 0};
    CBrush whiteBrush{0xFFFFFF, false}, blackBrush{0, false}, nullBrush{0, true};
    // The one-pixel bitmap a new memory context holds until another is selected. Many contexts may
    // share it at once, unlike other bitmaps.
    CBitmap defaultBitmap{1, 1};
    std::unique_ptr<CFont> systemFont;
    // A plain pointer without a destructor, so the library is still open when the fonts held here
    // are destroyed and close their faces.
    FT_Library freetype = nullptr;
    CGdiState() {
        // The flag has to be set before a handle to one of these objects can reach DeleteObject,
        // so it is done in the constructor.
        for (CGdiObject* o :
             std::initializer_list<CGdiObject*>{&blackPen, &whitePen, &nullPen, &whiteBrush,
                                                &blackBrush, &nullBrush, &defaultBitmap})
            o->stock = true;
    }
};

CGdiState& G() {
    static CGdiState state;
    return state;
}

// ------------------------------------------------------------ handles

// A handle is (generation << 20) | (slot << 4) | 8: never null, and a slot's
// generation moves on each time the slot is freed, so an old handle of a
// reused slot does not match it.
constexpr int DC_HANDLE_GENERATION_SHIFT = 20;
constexpr uintptr_t DC_HANDLE_TAG = 8;
constexpr uint32_t DC_MAX_GENERATION = 0xFFFFFFFFu;
// A 32-bit generation shifted left by 20 needs 52 bits, which a 32-bit handle could not hold.
static_assert(sizeof(uintptr_t) == 8, "a handle holds a 32-bit generation above its slot");

// contexts and generations share one index and grow together, so a slot number stays valid once
// given out. free is a stack of the slots that can be used again.
struct CDcSlots {
    // Contexts are kept when their slot is freed and reused with it, so a
    // busy slot costs no allocation. dcTargets mirrors each live context's
    // target for the inline pixel calls.
    std::vector<std::unique_ptr<CDeviceContextImpl>> contexts;
    std::vector<uint32_t> generations;
    std::vector<uint32_t> free;
};

CDcSlots& Slots() {
    static CDcSlots slots;
    return slots;
}

// The mask keeps the result inside the table whatever value the handle has, so Dc can look at the
// entry before knowing that the handle is genuine. This needs DC_SLOT_COUNT to be a power of two.
size_t SlotOf(HDC dc) {
    return (reinterpret_cast<uintptr_t>(dc) >> DC_HANDLE_SLOT_SHIFT) & (DC_SLOT_COUNT - 1);
}

// Gives the context of a live handle, or null for a null, stale or invented one. The whole value
// is compared, generation included, so a handle from an earlier use of the slot fails. The context
// pointer must not be kept past EraseDc, because the object is reused.
inline CDeviceContextImpl* Dc(HDC dc) {
    size_t slot = SlotOf(dc);
    if (!dc || dcTargets[slot].handle != reinterpret_cast<uintptr_t>(dc)) return nullptr;
    return Slots().contexts[slot].get();
}

// Copies the context's target into its slot of the table.
void Publish(size_t slot, const CDeviceContextImpl& dc) {
    CDcTarget& target = dcTargets[slot];
    target.pixels = dc.pixels;
    target.pitch = dc.pitch;
    // Only RGB565 targets with pixels publish their size. For others the fast extent is zero,
    // which leaves no coordinate inside it.
    bool fast = dc.pixels && dc.shifts.kind == CPixelShifts::Kind::RGB565;
    target.fastWidth = fast ? static_cast<uint32_t>(dc.width) : 0;
    target.fastHeight = fast ? static_cast<uint32_t>(dc.height) : 0;
}

// A fresh context in a free slot; null when every slot is taken.
HDC NewDc(CSurface* surface, CBitmap* bitmap) {
    CDcSlots& s = Slots();
    size_t slot;
    // The slot freed last is taken first. Its context still holds the previous user's pen, font
    // and colours, so it is reset to the defaults; its generation was already moved on by EraseDc.
    if (!s.free.empty()) {
        slot = s.free.back();
        s.free.pop_back();
        *s.contexts[slot] = CDeviceContextImpl{};
    } else {
        slot = s.contexts.size();
        // Tested before either vector grows, so they keep equal lengths when the table is full.
        if (slot >= DC_SLOT_COUNT) return nullptr;
        s.contexts.push_back(std::make_unique<CDeviceContextImpl>());
        s.generations.push_back(1);
    }
    CDeviceContextImpl& dc = *s.contexts[slot];
    dc.surface = surface;
    dc.bitmap = bitmap;
    dc.Retarget();
    // The generation is widened before the shift, or its upper bits would be lost. Generation 1 in
    // slot 3 gives 0x100000 | 0x30 | 8 = 0x100038.
    uintptr_t handle = (static_cast<uintptr_t>(s.generations[slot]) << DC_HANDLE_GENERATION_SHIFT) |
                       (static_cast<uintptr_t>(slot) << DC_HANDLE_SLOT_SHIFT) | DC_HANDLE_TAG;
    // Publish leaves the handle field alone, so SelectObject can publish a new target later
    // without touching the handle; it is therefore set here.
    dcTargets[slot].handle = handle;
    Publish(slot, dc);
    return reinterpret_cast<HDC>(handle);
}

// Expects a handle that Dc has accepted, with its objects already deselected. Calling it twice for
// one handle would put the slot on the free list twice.
void EraseDc(HDC handle) {
    CDcSlots& s = Slots();
    size_t slot = SlotOf(handle);
    // Clearing the entry makes Dc refuse the old handle at once. The generation then steps on,
    // wrapping to 1 and not to 0, so that the next user of the slot gets a different handle.
    dcTargets[slot] = CDcTarget{};
    uint32_t& generation = s.generations[slot];
    generation = generation == DC_MAX_GENERATION ? 1 : generation + 1;
    s.free.push_back(static_cast<uint32_t>(slot));
}

CGdiObject* Object(HGDIOBJ handle) {
    if (!handle) return nullptr;
    auto& s = G();
    // The pointer is not followed until it is known: it is compared with the stock objects and
    // then looked up as a key, so a deleted or foreign handle yields null without its memory being
    // read.
    auto* p = reinterpret_cast<CGdiObject*>(handle);
    if (p == &s.blackPen || p == &s.whitePen || p == &s.nullPen || p == &s.whiteBrush ||
        p == &s.blackBrush || p == &s.nullBrush || p == &s.defaultBitmap || p == s.systemFont.get())
        return p;
    auto it = s.objects.find(handle);
    return it == s.objects.end() ? nullptr : it->second.get();
}

template <class T>
T* Register(std::unique_ptr<T> object) {
    // The raw pointer is taken before the move empties the unique_ptr. From here on the table owns
    // the object, and it lives until DeleteObject erases it or the program ends.
    T* raw = object.get();
    G().objects[static_cast<CGdiObject*>(raw)] = std::move(object);
    return raw;
}

HGDIOBJ Handle(CGdiObject* object) {
    return reinterpret_cast<HGDIOBJ>(object);
}

// ------------------------------------------------------------ fonts

FT_Library FreeType() {
    auto& s = G();
    // A failed start leaves the pointer null, so the next font request tries again.
    if (!s.freetype && FT_Init_FreeType(&s.freetype) != 0) s.freetype = nullptr;
    return s.freetype;
}

const char* DEJAVU_SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* DEJAVU_SANS_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// The installed font file closest to the requested face, as fontconfig
// substitutes it; DejaVu when fontconfig has nothing.
std::string MatchFont(const char* faceName, int weight, bool italic, int* index) {
    *index = 0;
    // A null or empty face name asks for a generic sans-serif, and so do the Windows interface
    // font names below, leaving the choice of an installed font to fontconfig.
    std::string family = faceName && *faceName ? faceName : "sans-serif";
    if (family == "System" || family == "MS Sans Serif" || family == "MS Shell Dlg")
        family = "sans-serif";
    std::string path;
    // fontconfig keeps its configuration until told to let it go.
    struct CFontconfigSession {
        // The session is a function-local static: fontconfig starts on the first font request and
        // is released at exit, and then only if it started. Without it MatchFont falls through to
        // the DejaVu paths.
        bool ready = FcInit() != 0;
        ~CFontconfigSession() {
            if (ready) FcFini();
        }
    };
    static CFontconfigSession session;
    if (session.ready) {
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        // Weights collapse to two: 600 and above asks for bold, 599 and below for regular. The
        // fallback path at the end uses the same limit.
        FcPatternAddInteger(pattern, FC_WEIGHT, weight >= 600 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        // MakeFont refuses faces without scalable outlines, so the request prefers scalable ones
        // from the start.
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        // Both substitutions have to be applied to the pattern before FcFontMatch, which expects
        // the configuration's rules and the default values to be filled in.
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        if (match) {
            FcChar8* file = nullptr;
            // The returned string belongs to the match pattern, so it is copied into path before
            // that pattern is destroyed.
            if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
                path = reinterpret_cast<const char*>(file);
            int i = 0;
            // A font collection holds several faces in one file; the index says which one
            // FT_New_Face has to open.
            if (FcPatternGetInteger(match, FC_INDEX, 0, &i) == FcResultMatch) *index = i;
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    if (path.empty()) path = weight >= 600 ? DEJAVU_SANS_BOLD : DEJAVU_SANS;
    return path;
}

// Height > 0: the cell height (ascent + descent); < 0: the character
// height; 0: a 16-pixel cell.
std::unique_ptr<CFont> MakeFont(int height, int weight, bool italic, DWORD quality,
                                const char* faceName) {
    FT_Library library = FreeType();
    if (!library) return nullptr;
    auto font = std::make_unique<CFont>();
    int index = 0;
    std::string path = MatchFont(faceName, weight, italic, &index);
    // The index belongs to the matched file, so the fallback font is opened with index 0. If that
    // fails too, there is no font and the caller gets null.
    if (FT_New_Face(library, path.c_str(), index, &font->face) != 0) {
        font->face = nullptr;
        if (FT_New_Face(library, DEJAVU_SANS, 0, &font->face) != 0) return nullptr;
    }
    FT_Face face = font->face;
    if (!FT_IS_SCALABLE(face)) return nullptr;
    if (height == 0) height = 16;
    double em;
    // For a positive height the em size is scaled so that ascent plus descent fills the cell. With
    // 2048 units per em, ascender 1900 and descender -500 the cell is 2400 units, and a height of
    // 16 gives an em of 16 * 2048 / 2400, about 13.65 pixels.
    double cellUnits = static_cast<double>(face->ascender - face->descender);
    if (cellUnits <= 0) cellUnits = face->units_per_EM;
    if (height > 0)
        em = height * face->units_per_EM / cellUnits;
    else
        em = -static_cast<double>(height);
    em = std::clamp(em, 1.0, 1000.0);
    // FreeType takes the size in 1/64 points, and at 72 dpi a point is a pixel. The 0.5 rounds:
    // 13.65 pixels become 874 units.
    if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(em * 64.0 + 0.5), 72, 72) != 0)
        return nullptr;
    double scale = em / face->units_per_EM;
    font->ascent = static_cast<int>(std::lround(face->ascender * scale));
    font->descent = static_cast<int>(std::lround(-face->descender * scale));
    // The descent takes what the rounded ascent leaves, so the cell has the requested height to
    // the pixel. In the example above the ascent is 12.67, rounded to 13, and the descent 3, which
    // adds up to 16.
    if (height > 0) font->descent = std::max(0, height - font->ascent);
    font->antialiased = quality != NONANTIALIASED_QUALITY;
    font->weight = weight;
    font->italic = italic;
    return font;
}

// Created on first need, as it may have to search and open a font file. It is kept outside the
// object table, so Object checks for it separately. Null when no font could be opened; a later
// call tries again.
CFont* DefaultFont() {
    auto& s = G();
    if (!s.systemFont) {
        s.systemFont = MakeFont(16, FW_BOLD, false, DEFAULT_QUALITY, "sans-serif");
        if (s.systemFont) s.systemFont->stock = true;
    }
    return s.systemFont.get();
}

// Can return null when even the default font is unavailable, so callers test the result before
// using it.
CFont* FontOf(CDeviceContextImpl* dc) {
    return dc->font ? dc->font : DefaultFont();
}

// Windows-1252 code points for 0x80 ... 0x9F; the rest is Latin-1.
unsigned CodePoint(unsigned char c) {
    static const unsigned table[32] = {
        0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    // Bytes below 0x80 and from 0xA0 up are their own code points, so only the 32 between them
    // need the table.
    return (c >= 0x80 && c < 0xA0) ? table[c - 0x80] : c;
}

// The glyph of a code point, loaded once into the slot the caller keeps.
const CGlyph& LoadGlyph(CFont* font, CGlyph& g, unsigned codePoint) {
    if (g.loaded) return g;
    // Marked first, so each return below leaves a finished entry. A glyph that fails to load or
    // render has no coverage and no advance: it draws nothing and takes no room.
    g.loaded = true;
    FT_Face face = font->face;
    // The hinting target has to suit the render mode chosen below: monochrome hinting for one-bit
    // rendering, the default for grey levels.
    FT_Int32 flags = FT_LOAD_DEFAULT | (font->antialiased ? 0 : FT_LOAD_TARGET_MONO);
    if (FT_Load_Char(face, codePoint, flags) != 0) return g;
    // The slot belongs to the face and is overwritten by the next load, so everything needed later
    // is copied into the glyph.
    FT_GlyphSlot slot = face->glyph;
    if (FT_Render_Glyph(slot, font->antialiased ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0)
        return g;
    const FT_Bitmap& bm = slot->bitmap;
    g.width = static_cast<int>(bm.width);
    g.height = static_cast<int>(bm.rows);
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    // The advance is in 1/64 pixels and is rounded to the nearest whole one: 480, which is 7.5
    // pixels, gives (480 + 32) >> 6 = 8.
    g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    g.coverage.assign(static_cast<size_t>(g.width) * g.height, 0);
    for (int y = 0; y < g.height; ++y) {
        const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
        for (int x = 0; x < g.width; ++x) {
            // Monochrome rows hold eight pixels a byte, leftmost in the highest bit: x = 10 is bit
            // 5 of byte 1. They are widened to 0 or 255 so that DrawLine handles both kinds of
            // glyph alike.
            uint8_t v = bm.pixel_mode == FT_PIXEL_MODE_MONO
                            ? ((row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0)
                            : row[x];
            g.coverage[static_cast<size_t>(y) * g.width + x] = v;
        }
    }
    return g;
}

const CGlyph& Glyph(CFont* font, unsigned char c) {
    return LoadGlyph(font, font->glyphs[c], CodePoint(c));
}

// The glyph of the character at text[*i], which moves past it. Text is
// UTF-8 (the system's code page, as file names are); a byte that does not
// start a well-formed sequence is read as Windows-1252.
const CGlyph& NextGlyph(CFont* font, const char* text, int length, int* i) {
    auto byte = [&](int k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(*i);
    // The number of continuation bytes follows from the lead byte. ASCII, stray continuation bytes
    // and leads that cannot start a valid sequence get 0 and are read as a single byte below.
    int extra = lead >= 0xF5 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : 0;
    // The mask leaves the payload of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // further bytes. E2 82 AC starts with 2, becomes 0x82 after the second byte and 0x20AC after
    // the third.
    unsigned code = lead & (0x3Fu >> extra);
    // A sequence cut off by the end of the text is not well formed, which also keeps the loop
    // below from reading past length.
    bool wellFormed = extra > 0 && *i + extra < length;
    for (int k = 1; wellFormed && k <= extra; ++k) {
        wellFormed = (byte(*i + k) & 0xC0) == 0x80;
        code = (code << 6) | (byte(*i + k) & 0x3F);
    }
    // Overlong forms and surrogates are not characters either.
    static const unsigned smallest[4] = {0, 0x80, 0x800, 0x10000};
    if (!wellFormed || code < smallest[extra] || (code >= 0xD800 && code < 0xE000) ||
        code > 0x10FFFF) {
        // Moves on by one byte only, so the bytes after a bad lead are examined again on their
        // own. At least one byte is consumed per call, which the loops of the callers need in
        // order to end.
        ++*i;
        return Glyph(font, lead);
    }
    *i += extra + 1;
    return LoadGlyph(font, font->wideGlyphs[code], code);
}

// Adds up the rounded advances with no kerning. DrawLine moves its pen by the same amounts over
// the same characters, so the background box and the alignment agree with what is drawn.
int TextWidth(CFont* font, const char* text, int length) {
    int width = 0;
    for (int i = 0; i < length;) width += NextGlyph(font, text, length, &i).advance;
    return width;
}

// Draws one line with its cell's top-left corner at (x, y), clipped to clip.
void DrawLine(CDeviceContextImpl* dc, CFont* font, int x, int y, const char* text, int length,
              const RECT& clip) {
    // The clip is cut down to the target first. The glyph loop writes with WriteRgb, which checks
    // nothing, so this box is what keeps it inside the pixels.
    RECT box{std::max<LONG>(clip.left, 0), std::max<LONG>(clip.top, 0),
             std::min<LONG>(clip.right, dc->width), std::min<LONG>(clip.bottom, dc->height)};
    int cell = font->ascent + font->descent;
    // The background has to be painted before the glyphs, as it covers the whole cell. It spans
    // the sum of the advances, so parts of a glyph that overhang its advance lie outside it.
    if (dc->bkMode == OPAQUE) {
        int w = TextWidth(font, text, length);
        dc->FillBox(std::max<int>(x, box.left), std::max<int>(y, box.top),
                    std::min<int>(x + w, box.right), std::min<int>(y + cell, box.bottom),
                    RefToRgb(dc->bkColour));
    }
    uint32_t rgb = RefToRgb(dc->textColour);
    int tr = (rgb >> 16) & 0xFF, tg = (rgb >> 8) & 0xFF, tb = rgb & 0xFF;
    int baseline = y + font->ascent;
    int penX = x;
    for (int i = 0; i < length;) {
        const CGlyph& g = NextGlyph(font, text, length, &i);
        // top counts upwards from the baseline while rows count downwards, hence the subtraction.
        // A negative left lets a glyph reach back over the one before it.
        int gx = penX + g.left, gy = baseline - g.top;
        for (int row = 0; row < g.height; ++row) {
            int py = gy + row;
            if (py < box.top || py >= box.bottom) continue;
            const uint8_t* cov = g.coverage.data() + static_cast<size_t>(row) * g.width;
            for (int col = 0; col < g.width; ++col) {
                int px = gx + col;
                int a = cov[col];
                if (!a || px < box.left || px >= box.right) continue;
                // Full coverage needs no blending, so the pixel is written without being read.
                if (a == 255) {
                    dc->WriteRgb(px, py, rgb);
                    continue;
                }
                uint32_t d = dc->ReadRgb(px, py);
                int dr = (d >> 16) & 0xFF, dg = (d >> 8) & 0xFF, db = d & 0xFF;
                // Moves each channel towards the text colour by a / 255 of the distance. From 200
                // to 0 with a = 128 the step is -25600 / 255 = -100, giving 100. Division
                // truncates towards zero, so the result does not overshoot the text colour.
                dr += (tr - dr) * a / 255;
                dg += (tg - dg) * a / 255;
                db += (tb - db) * a / 255;
                dc->WriteRgb(px, py, static_cast<uint32_t>((dr << 16) | (dg << 8) | db));
            }
        }
        penX += g.advance;
    }
}

// ------------------------------------------------------------ lines

// A one-pixel line from (x0, y0) to (x1, y1), the end point excluded.
void ThinLine(CDeviceContextImpl* dc, int x0, int y0, int x1, int y1, uint32_t rgb) {
    // Bresenham's method with dy kept negative, so one error term serves all directions. From (0,
    // 0) to (3, 1) it starts with dx = 3, dy = -1 and err = 2 and plots (0, 0), (1, 0) and (2, 1).
    int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    // Lines that stay far outside the target are skipped without stepping.
    if ((x0 < 0 && x1 < 0) || (y0 < 0 && y1 < 0) || (x0 >= dc->width && x1 >= dc->width) ||
        (y0 >= dc->height && y1 >= dc->height))
        return;
    // Stops on reaching the end point without plotting it, so joined segments do not draw their
    // common point twice, and a line whose ends coincide draws nothing.
    while (x0 != x1 || y0 != y1) {
        // A line that crosses the target may begin or end outside it, so each pixel is tested on
        // its own.
        dc->Plot(x0, y0, rgb);
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// A line of the given width with round ends: every pixel whose centre lies
// within width / 2 of the segment.
void WideLine(CDeviceContextImpl* dc, int x0, int y0, int x1, int y1, int width, uint32_t rgb) {
    double r = width / 2.0;
    // The search is limited to the segment's bounding box, grown by the radius and cut to the
    // target. Pixels in the loop are therefore inside, as WriteRgb requires.
    int minX = std::max(0, static_cast<int>(std::floor(std::min(x0, x1) - r)));
    int maxX = std::min(dc->width - 1, static_cast<int>(std::ceil(std::max(x0, x1) + r)));
    int minY = std::max(0, static_cast<int>(std::floor(std::min(y0, y1) - r)));
    int maxY = std::min(dc->height - 1, static_cast<int>(std::ceil(std::max(y0, y1) + r)));
    double vx = x1 - x0, vy = y1 - y0, len2 = vx * vx + vy * vy;
    double r2 = r * r;
    for (int y = minY; y <= maxY; ++y) {
        for (int x = minX; x <= maxX; ++x) {
            double px = x + 0.5 - (x0 + 0.5), py = y + 0.5 - (y0 + 0.5);
            // t is the nearest point on the segment as a fraction of its length. Clamping it to 0
            // ... 1 gives the round ends, and a segment of no length uses 0 and becomes a disc. A
            // horizontal line of width 3 has r2 = 2.25, so rows at distance 1 are drawn and those
            // at distance 2 are not.
            double t = len2 > 0 ? std::clamp((px * vx + py * vy) / len2, 0.0, 1.0) : 0.0;
            double ex = px - t * vx, ey = py - t * vy;
            if (ex * ex + ey * ey <= r2) dc->WriteRgb(x, y, rgb);
        }
    }
}

// The common way to the line routines for LineTo and Polyline. It neither reads nor moves the
// current position, which LineTo looks after itself.
void PenLine(CDeviceContextImpl* dc, int x0, int y0, int x1, int y1) {
    CPen* pen = dc->pen ? dc->pen : &G().blackPen;
    if (pen->style == PS_NULL || !dc->pixels) return;
    uint32_t rgb = RefToRgb(pen->colour);
    if (pen->width <= 1)
        ThinLine(dc, x0, y0, x1, y1, rgb);
    else
        WideLine(dc, x0, y0, x1, y1, pen->width, rgb);
}

// Reads a whole host file through the file layer; empty when it cannot.
std::vector<uint8_t> ReadWholeFile(const char* name) {
    std::vector<uint8_t> data;
    HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return data;
    DWORD size = GetFileSize(file, nullptr);
    // Bitmaps beyond 256 MiB are refused rather than read.
    if (size != INVALID_FILE_SIZE && size > 0 && size <= (256u << 20)) {
        data.resize(size);
        DWORD read = 0;
        // A short read counts as failure and clears the buffer, so the caller gets the whole file
        // or nothing. The handle is closed on this path as well.
        if (!ReadFile(file, data.data(), size, &read, nullptr) || read != size) data.clear();
    }
    CloseHandle(file);
    return data;
}

// The picture size a bitmap file's header claims, read before decoding so
// that an absurd size is refused instead of allocated.
bool PlausibleBitmapSize(const std::vector<uint8_t>& data) {
    // Reads little-endian values at any offset without a bounds check, so the size tests below
    // have to come before the fields they cover.
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(data[at] | (data[at + 1] << 8)); };
    auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
    // 26 bytes are the 14-byte file header and the smallest information header of 12 bytes, whose
    // sizes are 16-bit and unsigned.
    if (data.size() < 26 || data[0] != 'B' || data[1] != 'M') return false;
    uint32_t headerSize = u32(14);
    int64_t width, height;
    if (headerSize == 12) {
        width = u16(18);
        height = u16(20);
    } else {
        // The whole information header must be there before any of it is read.
        if (headerSize < 40 || data.size() < 14 + 40) return false;
        // Here the sizes are signed, and a negative height marks a top-down picture. They are held
        // in 64 bits, so that negating the height and multiplying the two cannot overflow.
        width = static_cast<int32_t>(u32(18));
        height = static_cast<int32_t>(u32(22));
    }
    bool topDown = height < 0;
    if (height < 0) height = -height;
    // The limit is 2^26 pixels: 8192 x 8192 just passes. At four bytes a pixel that is 256 MiB of
    // bitmap.
    if (width <= 0 || height <= 0 || width * height > (int64_t{1} << 26)) return false;
    if (headerSize == 12) return true;
    // The pixel data must be there: uncompressed rows are read as a whole,
    // so a file shorter than its rows is damaged. Run-length pictures are
    // bottom-up by definition, and a few bytes cannot describe a huge one.
    uint32_t offset = u32(10);
    uint32_t bitsPerPixel = u16(28);
    uint32_t compression = u32(30);
    if (compression == 1 || compression == 2) {
        if (topDown || offset >= data.size()) return false;
        // A generous upper bound on what the compressed bytes could cover: 100 bytes of data allow
        // at most 100 * 255 * 255 = 6,502,500 pixels.
        return width * height <= static_cast<int64_t>(data.size() - offset) * 255 * 255;
    }
    if (compression == 0 || compression == 3 || compression == 6) {
        // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which round up
        // to 4 words or 16 bytes.
        int64_t stride = (width * bitsPerPixel + 31) / 32 * 4;
        // The offset is compared first because the subtraction is unsigned and would wrap round
        // for an offset past the end.
        return offset <= data.size() &&
               stride * height <= static_cast<int64_t>(data.size() - offset);
    }
    return true;
}

CBitmap* DecodeBitmap(const std::vector<uint8_t>& data) {
    if (data.empty() || !PlausibleBitmapSize(data)) return nullptr;
    // SDL reads from the vector's own memory, which lives until loading is done. The size fits an
    // int because both sources of data stop at 256 MiB.
    SDL_RWops* rw = SDL_RWFromConstMem(data.data(), static_cast<int>(data.size()));
    if (!rw) return nullptr;
    // The 1 makes SDL close the stream itself, whether or not loading succeeds.
    SDL_Surface* loaded = SDL_LoadBMP_RW(rw, 1);
    if (!loaded) return nullptr;
    // Converting to one 32-bit format lets the copy below ignore the file's depth and palette. The
    // unused top byte is masked off there to keep the 0x00RRGGBB form.
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB888, 0);
    SDL_FreeSurface(loaded);
    if (!rgb) return nullptr;
    CBitmap* bitmap = nullptr;
    // The decoded size is checked again, since it is the one used for the allocation.
    if (rgb->w > 0 && rgb->h > 0 && int64_t{rgb->w} * rgb->h <= (int64_t{1} << 26)) {
        bitmap = Register(std::make_unique<CBitmap>(rgb->w, rgb->h));
        SDL_LockSurface(rgb);
        for (int y = 0; y < rgb->h; ++y) {
            // The pitch is in bytes and may exceed the width, so rows are found through it;
            // dividing by 4 turns it into pixels.
            const auto* row = static_cast<const uint32_t*>(rgb->pixels) +
                              static_cast<size_t>(y) * (rgb->pitch / 4);
            for (int x = 0; x < rgb->w; ++x)
                bitmap->pixels[static_cast<size_t>(y) * rgb->w + x] = row[x] & 0x00FFFFFF;
        }
        SDL_UnlockSurface(rgb);
    }
    SDL_FreeSurface(rgb);
    return bitmap;
}

// Picks the nearest source pixel, without smoothing. Scaling 4 columns to 8, x = 5 takes 5 * 4 / 8
// = 2 and the last, x = 7, takes 3, so the index stays in range. The source is left for the caller
// to delete.
CBitmap* ScaledCopy(CBitmap* source, int width, int height) {
    auto* bitmap = Register(std::make_unique<CBitmap>(width, height));
    for (int y = 0; y < height; ++y) {
        int sy = static_cast<int>(static_cast<int64_t>(y) * source->height / height);
        for (int x = 0; x < width; ++x) {
            int sx = static_cast<int>(static_cast<int64_t>(x) * source->width / width);
            bitmap->pixels[static_cast<size_t>(y) * width + x] =
                source->pixels[static_cast<size_t>(sy) * source->width + sx];
        }
    }
    return bitmap;
}

void Deselect(CGdiObject* object) {
    // The count may already be zero: SelectObject passes default objects here that were in use
    // without having been counted.
    if (object && object->selections > 0) --object->selections;
}

}  // namespace

// The context has no bitmap, and SelectObject refuses to give it one. It has to be ended with
// DestroySurfaceDC, because DeleteDC turns surface contexts down.
HDC CreateSurfaceDC(CSurface* surface) {
    return NewDc(surface, nullptr);
}

void DestroySurfaceDC(HDC handle) {
    CDeviceContextImpl* dc = Dc(handle);
    if (!dc) return;
    // The selections have to be released before the slot is freed, or DeleteObject would go on
    // refusing these objects.
    Deselect(dc->pen);
    Deselect(dc->brush);
    Deselect(dc->font);
    EraseDc(handle);
}

HBITMAP BitmapFromMemory(const void* data, size_t size) {
    // The bytes are copied below, so the caller's memory is not needed after the call.
    if (!data || size == 0 || size > (256u << 20)) return nullptr;
    const auto* bytes = static_cast<const uint8_t*>(data);
    CBitmap* bitmap = DecodeBitmap(std::vector<uint8_t>(bytes, bytes + size));
    return bitmap ? static_cast<HBITMAP>(Handle(bitmap)) : nullptr;
}

}  // namespace Platform

using namespace Platform;

HDC CreateCompatibleDC(HDC) {
    if (CheckFault("CreateCompatibleDC")) return nullptr;
    // The context passed in is ignored: memory contexts have the 32-bit layout of their bitmaps,
    // and blits convert where the layouts differ.
    return NewDc(nullptr, &G().defaultBitmap);
}

BOOL DeleteDC(HDC handle) {
    CDeviceContextImpl* dc = Dc(handle);
    // Surface contexts are refused here and stay alive; DestroySurfaceDC ends them.
    if (!dc || dc->surface) return FALSE;
    Deselect(dc->bitmap);
    Deselect(dc->pen);
    Deselect(dc->brush);
    Deselect(dc->font);
    EraseDc(handle);
    return TRUE;
}

HGDIOBJ SelectObject(HDC handle, HGDIOBJ objectHandle) {
    if (CheckFault("SelectObject")) return nullptr;
    CDeviceContextImpl* dc = Dc(handle);
    CGdiObject* object = Object(objectHandle);
    if (!dc || !object) return nullptr;
    CGdiObject* previous = nullptr;
    switch (object->kind) {
        case Kind::BITMAP: {
            auto* bitmap = static_cast<CBitmap*>(object);
            if (dc->surface) return nullptr;
            // Selecting the bitmap again has to be caught before the next test, which would
            // otherwise refuse it for being selected, if only in this very context.
            if (bitmap == dc->bitmap) return objectHandle;
            if (bitmap->selections > 0 && !bitmap->stock) return nullptr;  // one DC at a time
            previous = dc->bitmap;
            dc->bitmap = bitmap;
            // The new bitmap has its own memory and size, so the cached target and its copy in
            // dcTargets both have to follow, in this order. Pens, brushes and fonts do not affect
            // the target.
            dc->Retarget();
            Publish(SlotOf(handle), *dc);
            break;
        }
        case Kind::PEN:
            // When nothing was selected the default is reported, so a caller can save the result
            // and select it again later to restore the context.
            previous = dc->pen ? dc->pen : &G().blackPen;
            dc->pen = static_cast<CPen*>(object);
            break;
        case Kind::BRUSH:
            previous = dc->brush ? dc->brush : &G().whiteBrush;
            dc->brush = static_cast<CBrush*>(object);
            break;
        case Kind::FONT:
            previous = dc->font ? dc->font : DefaultFont();
            dc->font = static_cast<CFont*>(object);
            break;
    }
    // Raised before the previous object is lowered, so selecting the same pen, brush or font again
    // leaves its count as it was.
    ++object->selections;
    Deselect(previous);
    return Handle(previous);
}

BOOL DeleteObject(HGDIOBJ handle) {
    if (CheckFault("DeleteObject")) return FALSE;
    CGdiObject* object = Object(handle);
    if (!object) return FALSE;
    // Tested before the selection count, so deleting a stock object succeeds even while it is
    // selected, and changes nothing.
    if (object->stock) return TRUE;
    if (object->selections > 0) return FALSE;
    // Erasing the entry destroys the object. Object no longer finds the handle, so deleting it a
    // second time returns FALSE.
    G().objects.erase(handle);
    return TRUE;
}

HGDIOBJ GetStockObject(int which) {
    auto& s = G();
    switch (which) {
        case WHITE_BRUSH:
            return Handle(&s.whiteBrush);
        case BLACK_BRUSH:
            return Handle(&s.blackBrush);
        case NULL_BRUSH:
            return Handle(&s.nullBrush);
        case WHITE_PEN:
            return Handle(&s.whitePen);
        case BLACK_PEN:
            return Handle(&s.blackPen);
        case NULL_PEN:
            return Handle(&s.nullPen);
        case SYSTEM_FONT:
            return Handle(DefaultFont());
        default:
            return nullptr;
    }
}

int GetObjectA(HGDIOBJ handle, int size, LPVOID out) {
    CGdiObject* object = Object(handle);
    if (!object || object->kind != Kind::BITMAP) return 0;
    // A null buffer asks for the size needed, as in the Windows call.
    if (!out) return static_cast<int>(sizeof(BITMAP));
    if (size < static_cast<int>(sizeof(BITMAP))) return 0;
    auto* bitmap = static_cast<CBitmap*>(object);
    BITMAP info{};
    info.bmWidth = bitmap->width;
    info.bmHeight = bitmap->height;
    info.bmWidthBytes = bitmap->width * 4;
    info.bmPlanes = 1;
    info.bmBitsPixel = 32;
    // Points at the live pixels, not at a copy, so it is valid until the bitmap is deleted. Rows
    // are top-down and follow each other without padding.
    info.bmBits = bitmap->pixels.data();
    std::memcpy(out, &info, sizeof(info));
    return static_cast<int>(sizeof(BITMAP));
}

HANDLE LoadImageA(HINSTANCE module, LPCSTR name, UINT type, int width, int height, UINT flags) {
    if (CheckFault("LoadImageA")) return nullptr;
    if (!name || type != IMAGE_BITMAP) return nullptr;
    // The program carries no resources; a file is read whatever the module.
    (void)module;
    if (!(flags & LR_LOADFROMFILE)) return nullptr;
    CBitmap* bitmap = DecodeBitmap(ReadWholeFile(name));
    if (!bitmap) return nullptr;
    // A width or height of zero or less keeps that of the file. Asking for 64 x 0 from a 32 x 32
    // picture gives 64 x 32; the proportions are not preserved.
    if ((width > 0 && width != bitmap->width) || (height > 0 && height != bitmap->height)) {
        int w = width > 0 ? width : bitmap->width;
        int h = height > 0 ? height : bitmap->height;
        // The requested size comes from the caller and was not covered by the check on the file,
        // so the pixel limit is applied again. The decoded bitmap is already registered and must
        // be deleted on this path too.
        if (int64_t{w} * h > (int64_t{1} << 26)) {
            DeleteObject(Handle(bitmap));
            return nullptr;
        }
        CBitmap* scaled = ScaledCopy(bitmap, w, h);
        DeleteObject(Handle(bitmap));
        bitmap = scaled;
    }
    return Handle(bitmap);
}

HBITMAP LoadBitmapA(HINSTANCE, LPCSTR) {
    return nullptr;  // no resources
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
    if (width <= 0 || height <= 0 || int64_t{width} * height > (int64_t{1} << 26)) return nullptr;
    // The bitmap is 32-bit whatever the context given, starts black, and belongs to the object
    // table until DeleteObject.
    return static_cast<HBITMAP>(Handle(Register(std::make_unique<CBitmap>(width, height))));
}

COLORREF Platform::GetPixelOutOfLine(HDC handle, int x, int y) {
    CDeviceContextImpl* dc = Dc(handle);
    if (!dc || !dc->Inside(x, y)) return CLR_INVALID;
    return dc->shifts.GetRef(dc->At(x, y));
}

COLORREF Platform::SetPixelOutOfLine(HDC handle, int x, int y, COLORREF colour) {
    CDeviceContextImpl* dc = Dc(handle);
    if (!dc || !dc->Inside(x, y)) return CLR_INVALID;
    // Returns the colour as stored, which on a 16-bit target can differ from the one asked for.
    return dc->shifts.SetRef(dc->At(x, y), colour);
}

int SetDIBitsToDevice(HDC handle, int x, int y, DWORD width, DWORD height, int sourceX, int sourceY,
                      UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info,
                      UINT colourUse) {
    if (CheckFault("SetDIBitsToDevice")) return 0;
    CDeviceContextImpl* dc = Dc(handle);
    if (!dc || !bits || !info || colourUse != DIB_RGB_COLORS) return 0;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // Accepts uncompressed 24- and 32-bit pictures. The limits on width and height also keep the
    // row arithmetic below small.
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biCompression != BI_RGB ||
        (h.biBitCount != 24 && h.biBitCount != 32) || h.biWidth <= 0 || h.biHeight == 0 ||
        h.biWidth > (1 << 16) || h.biHeight > (1 << 16) || h.biHeight < -(1 << 16))
        return 0;
    int64_t rows = h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight;
    if (sourceX != 0 || sourceY != 0 || startScan != 0 || lines != rows ||
        width > static_cast<DWORD>(h.biWidth) || height > rows)
        return 0;
    int pixelBytes = h.biBitCount / 8;
    // Source rows are padded to four bytes: 5 pixels of 3 bytes are 15, rounded up to 16.
    size_t stride = (static_cast<size_t>(h.biWidth) * pixelBytes + 3) & ~size_t{3};
    const auto* base = static_cast<const uint8_t*>(bits);
    if (!dc->pixels) return static_cast<int>(lines);
    // The part of the rectangle inside the context.
    int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    int64_t x1 = std::min<int64_t>(int64_t{x} + width, dc->width);
    int64_t y1 = std::min<int64_t>(int64_t{y} + height, dc->height);
    for (int64_t py = y0; py < y1; ++py) {
        int64_t row = py - y;  // from the top of the bitmap
        // A positive height means the rows are stored bottom first: in a picture of 4 rows, row 0
        // from the top is stored row 3. With a negative height they are already in order.
        const uint8_t* source =
            base + static_cast<size_t>(h.biHeight < 0 ? row : rows - 1 - row) * stride;
        uint8_t* out = dc->At(static_cast<int>(x0), static_cast<int>(py));
        // Skips the columns cut off at the left edge: x = -3 starts three pixels into the row.
        const uint8_t* in = source + static_cast<size_t>(x0 - x) * pixelBytes;
        if (dc->shifts.kind == CPixelShifts::Kind::RGB565 && pixelBytes == 4) {
            // The common case (textures of the display's format), eight at a time.
            Platform::WriteXrgbAs565(in, static_cast<int>(x1 - x0), out);
            continue;
        }
        if (dc->shifts.kind == CPixelShifts::Kind::RGB565) {
            for (int64_t px = x0; px < x1; ++px, in += pixelBytes, out += 2) {
                // The source bytes are blue, green, red. 33 66 99 in hexadecimal give 0x9800 |
                // 0x0320 | 0x0006 = 0x9B26, as SetRef would store.
                auto pixel = static_cast<uint16_t>(((in[2] & 0xF8) << 8) | ((in[1] & 0xFC) << 3) |
                                                   (in[0] >> 3));
                std::memcpy(out, &pixel, 2);
            }
            continue;
        }
        // Other targets go through SetRef, which picks the path for the format. The fourth byte of
        // 32-bit source pixels is not used.
        for (int64_t px = x0; px < x1; ++px, in += pixelBytes, out += dc->shifts.bytesPerPixel)
            dc->shifts.SetRef(out, RGB(in[2], in[1], in[0]));
    }
    return static_cast<int>(lines);
}

BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sx, int sy,
            DWORD rop) {
    // Equal extents on both sides make the scaling one to one, so there is a single copying loop
    // to maintain. Negative sizes mirror both sides and cancel out.
    return StretchBlt(destination, x, y, width, height, source, sx, sy, width, height, rop);
}

BOOL StretchBlt(HDC destination, int x, int y, int width, int height, HDC source, int sx, int sy,
                int sourceWidth, int sourceHeight, DWORD rop) {
    if (CheckFault("StretchBlt")) return FALSE;
    CDeviceContextImpl* dst = Dc(destination);
    CDeviceContextImpl* src = Dc(source);
    if (!dst || !src || rop != SRCCOPY) return FALSE;
    if (width == 0 || height == 0 || sourceWidth == 0 || sourceHeight == 0) return TRUE;
    if (!dst->pixels || !src->pixels) return TRUE;
    // Negative extents mirror: normalise both rectangles to positive extents
    // and remember whether the image is flipped along each axis.
    bool flipX = false, flipY = false;
    // Each negative extent moves the origin to the other edge and toggles the flip, so two on one
    // axis cancel. x = 10 with width -4 becomes x = 6 with width 4.
    if (width < 0) x += width, width = -width, flipX = !flipX;
    if (height < 0) y += height, height = -height, flipY = !flipY;
    if (sourceWidth < 0) sx += sourceWidth, sourceWidth = -sourceWidth, flipX = !flipX;
    if (sourceHeight < 0) sy += sourceHeight, sourceHeight = -sourceHeight, flipY = !flipY;
    const CPixelLayout& dl = *dst->layout;
    const CPixelLayout& sl = *src->layout;
    // Equal colour masks let the raw pixel be copied, which saves the conversion and keeps its
    // bits as they are. Alpha masks are not compared.
    bool sameLayout =
        dl.bytesPerPixel == sl.bytesPerPixel && std::equal(dl.masks, dl.masks + 3, sl.masks);
    // The contexts' precomputed shifts convert exactly as the layouts do.
    const CPixelShifts& ds = dst->shifts;
    const CPixelShifts& ss = src->shifts;
    for (int j = 0; j < height; ++j) {
        int py = y + j;
        if (py < 0 || py >= dst->height) continue;
        // Maps each destination row to the nearest source row: from 2 rows to 5, j = 4 gives 8 / 5
        // = 1, or row 0 when flipped. Columns work the same way.
        int64_t row = int64_t{j} * sourceHeight / height;
        int qy = sy + static_cast<int>(flipY ? sourceHeight - 1 - row : row);
        // Where the source rectangle reaches outside its context there is nothing to copy, and the
        // destination pixels keep their contents.
        if (qy < 0 || qy >= src->height) continue;
        for (int i = 0; i < width; ++i) {
            int px = x + i;
            if (px < 0 || px >= dst->width) continue;
            int64_t col = int64_t{i} * sourceWidth / width;
            int qx = sx + static_cast<int>(flipX ? sourceWidth - 1 - col : col);
            if (qx < 0 || qx >= src->width) continue;
            uint32_t value = ss.Read(src->At(qx, qy));
            ds.Write(dst->At(px, py), sameLayout ? value : ds.FromRgb(ss.ToRgb(value)));
        }
    }
    return TRUE;
}

HPEN CreatePen(int style, int width, COLORREF colour) {
    if (CheckFault("CreatePen")) return nullptr;
    // Dashed and other styles are drawn as solid lines. The width is kept within 0 ... 4096, so a
    // negative one becomes a one-pixel pen.
    if (style != PS_SOLID && style != PS_NULL) style = PS_SOLID;
    return static_cast<HPEN>(
        Handle(Register(std::make_unique<CPen>(style, std::clamp(width, 0, 4096), colour))));
}

HBRUSH CreateSolidBrush(COLORREF colour) {
    if (CheckFault("CreateSolidBrush")) return nullptr;
    return static_cast<HBRUSH>(
        Handle(Register(std::make_unique<CBrush>(colour & 0xFFFFFF, false))));
}

BOOL MoveToEx(HDC handle, int x, int y, LPPOINT previous) {
    CDeviceContextImpl* dc = Dc(handle);
    if (!dc) return FALSE;
    if (previous) *previous = dc->position;
    dc->position = POINT{x, y};
    return TRUE;
}

BOOL LineTo(HDC handle, int x, int y) {
    CDeviceContextImpl* dc = Dc(handle);
    if (!dc) return FALSE;
    PenLine(dc, dc->position.x, dc->position.y, x, y);
    // The position moves even when nothing was drawn, as with a null pen. The next line starts at
    // the end point this one left out.
    dc->position = POINT{x, y};
    return TRUE;
}

BOOL Polyline(HDC handle, const POINT* points, int count) {
    CDeviceContextImpl* dc = Dc(handle);
    if (!dc || !points || count < 2) return FALSE;
    // Each pair of neighbouring points is a line of its own. The context's current position is
    // neither used nor changed.
    for (int i = 1; i < count; ++i)
        PenLine(dc, points[i - 1].x, points[i - 1].y, points[i].x, points[i].y);
    return TRUE;
}

int FillRect(HDC handle, const RECT* rect, HBRUSH brushHandle) {
    CDeviceContextImpl* dc = Dc(handle);
    CGdiObject* object = Object(brushHandle);
    if (!dc || !rect || !object || object->kind != Kind::BRUSH) return 0;
    auto* brush = static_cast<CBrush*>(object);
    // The right and bottom edges are excluded. The brush comes from the argument and need not be
    // selected; a hollow one draws nothing, yet the call succeeds.
    if (!brush->hollow && dc->pixels)
        dc->FillBox(rect->left, rect->top, rect->right, rect->bottom, RefToRgb(brush->colour));
    return 1;
}

BOOL Rectangle(HDC handle, int left, int top, int right, int bottom) {
    CDeviceContextImpl* dc = Dc(handle);
    if (!dc) return FALSE;
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    if (!dc->pixels) return TRUE;
    CBrush* brush = dc->brush ? dc->brush : &G().whiteBrush;
    CPen* pen = dc->pen ? dc->pen : &G().blackPen;
    bool outline = pen->style != PS_NULL;
    // The border lies inside the rectangle, and a pen of width 0 counts as 1. With left 0, right
    // 10 and a width of 2 the interior spans columns 2 to 7.
    int border = outline ? std::max(pen->width, 1) : 0;
    if (!brush->hollow)
        dc->FillBox(left + border, top + border, right - border, bottom - border,
                    RefToRgb(brush->colour));
    if (outline) {
        uint32_t rgb = RefToRgb(pen->colour);
        dc->FillBox(left, top, right, top + border, rgb);
        dc->FillBox(left, bottom - border, right, bottom, rgb);
        dc->FillBox(left, top, left + border, bottom, rgb);
        dc->FillBox(right - border, top, right, bottom, rgb);
    }
    return TRUE;
}

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
    if (!rect) return FALSE;
    *rect = RECT{left, top, right, bottom};
    return TRUE;
}

COLORREF SetTextColor(HDC handle, COLORREF colour) {
    CDeviceContextImpl* dc = Dc(handle);
    if (!dc) return CLR_INVALID;
    COLORREF old = dc->textColour;
    // Only 24 bits are kept, so the old colour returned here cannot be mistaken for CLR_INVALID.
    // SetBkColor does the same.
    dc->textColour = colour & 0xFFFFFF;
    return old;
}

COLORREF SetBkColor(HDC handle, COLORREF colour) {
    CDeviceContextImpl* dc = Dc(handle);
    if (!dc) return CLR_INVALID;
    COLORREF old = dc->bkColour;
    dc->bkColour = colour & 0xFFFFFF;
    return old;
}

int SetBkMode(HDC handle, int mode) {
    CDeviceContextImpl* dc = Dc(handle);
    // Zero reports failure and is not one of the two modes, so a caller can tell it from a
    // previous mode.
    if (!dc || (mode != OPAQUE && mode != TRANSPARENT)) return 0;
    int old = dc->bkMode;
    dc->bkMode = mode;
    return old;
}

HFONT CreateFontA(int height, int, int, int, int weight, DWORD italic, DWORD, DWORD, DWORD, DWORD,
                  DWORD, DWORD quality, DWORD, LPCSTR faceName) {
    if (CheckFault("CreateFontA")) return nullptr;
    // FW_DONTCARE becomes the normal weight here, so the font reports a real weight in its
    // metrics. The unnamed parameters have no effect.
    auto font = MakeFont(height, weight == FW_DONTCARE ? FW_NORMAL : weight, italic != 0, quality,
                         faceName);
    if (!font) return nullptr;
    return static_cast<HFONT>(Handle(Register(std::move(font))));
}

int DrawTextA(HDC handle, LPCSTR text, int length, LPRECT rect, UINT format) {
    if (CheckFault("DrawTextA")) return 0;
    CDeviceContextImpl* dc = Dc(handle);
    if (!dc || !text || !rect) return 0;
    CFont* font = FontOf(dc);
    if (!font) return 0;
    if (length < 0) length = static_cast<int>(std::strlen(text));
    // Split into lines at line feeds (carriage returns dropped).
    std::vector<std::pair<int, int>> lines;  // start, length
    // On a single line, line feeds and carriage returns are passed on as ordinary characters.
    if (format & DT_SINGLELINE) {
        lines.emplace_back(0, length);
    } else {
        int start = 0;
        // Running up to and including length closes the last line too. "a\r\nb" gives (0, 1) and
        // (3, 1), and an empty text gives one empty line, so its height is one cell.
        for (int i = 0; i <= length; ++i) {
            if (i == length || text[i] == '\n') {
                int end = i;
                if (end > start && text[end - 1] == '\r') --end;
                lines.emplace_back(start, end - start);
                start = i + 1;
            }
        }
    }
    int cell = font->ascent + font->descent;
    int total = cell * static_cast<int>(lines.size());
    // Only measures: the right and bottom edges are moved to fit the text, and nothing is drawn.
    if (format & DT_CALCRECT) {
        int widest = 0;
        for (auto [start, count] : lines)
            widest = std::max(widest, TextWidth(font, text + start, count));
        rect->right = rect->left + widest;
        rect->bottom = rect->top + total;
        return total;
    }
    RECT clip = (format & DT_NOCLIP)
                    ? RECT{INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2}
                    : *rect;
    int y = rect->top;
    if (format & DT_SINGLELINE) {
        // Vertical alignment applies to single lines alone, and centring wins if both flags are
        // set. A 16-pixel cell in a rectangle 30 high starts 7 below its top.
        if (format & DT_VCENTER)
            y = rect->top + (rect->bottom - rect->top - cell) / 2;
        else if (format & DT_BOTTOM)
            y = rect->bottom - cell;
    }
    if (dc->pixels) {
        for (auto [start, count] : lines) {
            // Each line is measured and aligned on its own. A line wider than the rectangle gets
            // an x to the left of it when centred or right-aligned, and the clip cuts off the
            // excess.
            int w = TextWidth(font, text + start, count);
            int x = rect->left;
            if (format & DT_CENTER)
                x = rect->left + (rect->right - rect->left - w) / 2;
            else if (format & DT_RIGHT)
                x = rect->right - w;
            DrawLine(dc, font, x, y, text + start, count, clip);
            y += cell;
        }
    }
    return total;
}

BOOL TextOutA(HDC handle, int x, int y, LPCSTR text, int length) {
    CDeviceContextImpl* dc = Dc(handle);
    if (!dc || !text || length < 0) return FALSE;
    CFont* font = FontOf(dc);
    if (!font) return FALSE;
    // Draws a single line from its top-left corner, clipped only by the target itself.
    if (dc->pixels) DrawLine(dc, font, x, y, text, length, RECT{0, 0, dc->width, dc->height});
    return TRUE;
}

BOOL GetCharABCWidthsA(HDC handle, UINT first, UINT last, ABC* widths) {
    CDeviceContextImpl* dc = Dc(handle);
    if (!dc || !widths || first > last || last > 255) return FALSE;
    CFont* font = FontOf(dc);
    if (!font) return FALSE;
    // widths needs room for last - first + 1 entries. The check above keeps last at 255 or below,
    // so the byte conversion loses nothing.
    for (UINT c = first; c <= last; ++c) {
        const CGlyph& g = Glyph(font, static_cast<unsigned char>(c));
        ABC& abc = widths[c - first];
        // The three widths add up to the advance: left 1, width 6 and advance 8 give 1, 6 and 1. A
        // glyph without pixels, such as a space, has its whole advance in abcC, which can also be
        // negative for an overhanging glyph.
        abc.abcA = g.width ? g.left : 0;
        abc.abcB = static_cast<UINT>(g.width);
        abc.abcC = g.advance - abc.abcA - g.width;
    }
    return TRUE;
}

BOOL GetTextExtentPoint32A(HDC handle, LPCSTR text, int length, SIZE* size) {
    CDeviceContextImpl* dc = Dc(handle);
    if (!dc || !text || !size || length < 0) return FALSE;
    CFont* font = FontOf(dc);
    if (!font) return FALSE;
    // Line feeds are not split here: the text is measured as one line of a single cell's height.
    size->cx = TextWidth(font, text, length);
    size->cy = font->ascent + font->descent;
    return TRUE;
}

BOOL GetTextMetricsA(HDC handle, TEXTMETRICA* metrics) {
    CDeviceContextImpl* dc = Dc(handle);
    if (!dc || !metrics) return FALSE;
    CFont* font = FontOf(dc);
    if (!font) return FALSE;
    *metrics = TEXTMETRICA{};
    metrics->tmAscent = font->ascent;
    metrics->tmDescent = font->descent;
    metrics->tmHeight = font->ascent + font->descent;
    // The average covers the letters a to z and the maximum the bytes 32 to 255. The first call
    // for a font therefore renders all those glyphs; later calls find them cached.
    int widest = 0, sum = 0, count = 0;
    for (int c = 'a'; c <= 'z'; ++c, ++count)
        sum += Glyph(font, static_cast<unsigned char>(c)).advance;
    for (int c = 32; c < 256; ++c)
        widest = std::max(widest, Glyph(font, static_cast<unsigned char>(c)).advance);
    metrics->tmAveCharWidth = count ? sum / count : 0;
    metrics->tmMaxCharWidth = widest;
    metrics->tmWeight = font->weight;
    metrics->tmItalic = font->italic ? 1 : 0;
    metrics->tmFirstChar = 32;
    metrics->tmLastChar = 255;
    metrics->tmDefaultChar = '?';
    metrics->tmBreakChar = ' ';
    metrics->tmPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    metrics->tmCharSet = ANSI_CHARSET;
    return TRUE;
}
