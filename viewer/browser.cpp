// The map browser: a full-screen list of the folders and compiled maps of one
// folder of drive C:, drawn with GDI on the back buffer.
#include <cstring>

#include "framework/joystick.h"
#include "platform/gdi.h"
#include "viewer/viewerapp.h"

namespace {

constexpr double FIRST_REPEAT_DELAY = 0.2;  // seconds before the first repeat
constexpr double REPEAT_DELAY = 0.02;       // seconds between later repeats
constexpr DWORD AXIS_LOW = 0x3FFD;          // 16381: below is a deflection
constexpr DWORD AXIS_HIGH = 0xBFFD;         // 49149: above is a deflection

constexpr COLORREF GREEN = 0x0004FF36;  // frame, title, files, scroll bar
constexpr COLORREF BLUE = 0x00FF0436;   // the highlighted entry
constexpr COLORREF GREY = 0x00C8C8C8;   // folders and the path

bool IsFolderName(const char* name, int32_t length) {
    return length > 0 && name[length - 1] == '\\';
}

bool IsMapFileName(const char* name) {
    size_t length = std::strlen(name);
    if (length <= 3) return false;
    const char* extension = name + length - 4;
    return std::strcmp(extension, ".nvm") == 0 || std::strcmp(extension, ".NVM") == 0;
}

// Sum of the A, B and C widths of the characters, in the selected font.
int TextWidth(HDC dc, const char* text, size_t count) {
    int width = 0;
    for (size_t i = 0; i < count; ++i) {
        ABC abc{};
        UINT c = static_cast<unsigned char>(text[i]);
        if (GetCharABCWidthsA(dc, c, c, &abc))
            width += abc.abcA + static_cast<int>(abc.abcB) + abc.abcC;
    }
    return width;
}

}  // namespace

DirEntry** AppendEntry(DirEntry** slot, const char* name) {
    if (!slot) return nullptr;
    while (*slot) slot = &(*slot)->next;
    size_t length = std::strlen(name);
    auto* entry = new DirEntry{new char[length + 1], static_cast<int32_t>(length), nullptr};
    std::memcpy(entry->name, name, length + 1);
    *slot = entry;
    return slot;
}

void FreeEntries(DirEntry** slot) {
    if (!slot) return;
    DirEntry* entry = *slot;
    *slot = nullptr;
    while (entry) {
        DirEntry* next = entry->next;
        delete[] entry->name;
        delete entry;
        entry = next;
    }
}

uint32_t CViewerApp::BrowserInput() {
    CJoystick* joystick = GetJoystickCount() > 0 ? GetJoystick(0) : nullptr;
    if (KeyState(DIK_ESCAPE) == INPUT_RELEASED ||
        (joystick && joystick->ButtonState(0) == INPUT_PRESSED))
        Quit(0);
    if (entryCount == -1) return 0;

    int direction = 0;
    bool enter = false;
    bool back = false;
    if (joystick) {
        // Only a hat and an axis the joystick has can steer: a missing one
        // reads 0, which would otherwise count as held up.
        if (joystick->GetPovCount() > 0) {
            DWORD pov = joystick->PovDirection(0);
            if (pov == (POV_UP | POV_VALID)) direction = -1;
            if (pov == (POV_DOWN | POV_VALID)) direction = +1;
        }
        if (joystick->ButtonState(1) == INPUT_PRESSED) enter = true;
        if (joystick->ButtonState(2) == INPUT_PRESSED) back = true;
        if (joystick->GetAxisCount() > 1) {
            DWORD axis = static_cast<DWORD>(joystick->Axis(1));
            if (axis < AXIS_LOW) direction = -1;
            if (axis > AXIS_HIGH) direction = +1;
        }
    }
    if (KeyState(DIK_UP) != INPUT_UP) direction = -1;
    if (KeyState(DIK_DOWN) != INPUT_UP) direction = +1;
    if (KeyState(DIK_RETURN) == INPUT_PRESSED) enter = true;
    if (KeyState(DIK_BACK) == INPUT_PRESSED) back = true;

    if (direction != 0 && !enter) {
        if (repeatTimer == 0.0) selected += direction;
        repeatTimer += GetFrameTime();
        for (;;) {
            double limit = repeatCount > 1 ? REPEAT_DELAY : FIRST_REPEAT_DELAY;
            if (!(repeatTimer > limit)) break;
            repeatTimer -= limit;
            repeatCount += 1;
            selected += direction;
        }
    } else {
        repeatCount = 0;
        repeatTimer = 0.0;
    }

    if (selected < 0) selected = 0;
    if (selected > entryCount - 1) selected = entryCount - 1;
    if (selected < firstVisible) firstVisible = selected;
    if (selected - firstVisible >= visibleRows) firstVisible = selected - visibleRows + 1;

    if (enter) {
        entryCount = -1;
        DirEntry* entry = entries;
        for (int32_t i = 0; entry && i < selected; ++i) entry = entry->next;
        if (entry && selected >= 0) {
            bool folder = IsFolderName(entry->name, entry->length);
            size_t pathLength = std::strlen(path);
            // path with its last character (the "*") replaced by the entry's
            // name, and "*" again after a folder.
            size_t size = pathLength + static_cast<size_t>(entry->length) + (folder ? 1 : 0);
            char* text = new char[size];
            std::memcpy(text, path, pathLength - 1);
            std::memcpy(text + pathLength - 1, entry->name, static_cast<size_t>(entry->length));
            size_t end = pathLength - 1 + static_cast<size_t>(entry->length);
            if (folder) text[end++] = '*';
            text[end] = '\0';
            if (!folder) state = VIEWER_LOADING;
            delete[] path;
            path = text;
        }
        selected = 0;
        firstVisible = 0;
    } else if (back) {
        entryCount = -1;
        selected = 0;
        firstVisible = 0;
        // The parent's pattern: up to and including the second-to-last
        // backslash, then "*". The top of the drive stays as it is.
        size_t length = std::strlen(path);
        size_t last = std::string::npos;
        size_t secondLast = std::string::npos;
        for (size_t i = 0; i < length; ++i) {
            if (path[i] == '\\') {
                secondLast = last;
                last = i;
            }
        }
        if (secondLast != std::string::npos) {
            path[secondLast + 1] = '*';
            path[secondLast + 2] = '\0';
        }
    }
    return 0;
}

uint32_t CViewerApp::ListFolder() {
    if (entryCount != -1) return 0;
    RECT screen = GetScreenRect();
    visibleRows = (screen.bottom - screen.top - 78) / 32;
    firstVisible = 0;
    FreeEntries(&entries);
    entryCount = 0;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    DirEntry** tail = &entries;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (found.cFileName[0] == '.') continue;
            char name[MAX_PATH + 1];
            size_t length = strnlen(found.cFileName, MAX_PATH - 1);
            std::memcpy(name, found.cFileName, length);
            name[length] = '\\';
            name[length + 1] = '\0';
            tail = AppendEntry(tail, name);
            ++entryCount;
        } else if (IsMapFileName(found.cFileName)) {
            tail = AppendEntry(tail, found.cFileName);
            ++entryCount;
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return 0;
}

uint32_t CViewerApp::BrowserRender() {
    RECT r = GetScreenRect();
    int listHeight = r.bottom - r.top - 78;
    Draw(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, 0);
    IDirectDrawSurface7* backBuffer = GetBackBuffer();
    HDC dc = nullptr;
    if (!backBuffer || FAILED(backBuffer->GetDC(&dc)) || !dc) return 0;

    // Frame around the list area and the divider before the scroll bar.
    HPEN pen = CreatePen(PS_SOLID, 5, GREEN);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    POINT frame[7] = {{r.left + 3, r.top + 64},    {r.right - 3, r.top + 64},
                      {r.right - 3, r.bottom - 3}, {r.left + 3, r.bottom - 3},
                      {r.left + 3, r.top + 64},    {r.right - 37, r.top + 64},
                      {r.right - 37, r.bottom - 3}};
    Polyline(dc, frame, 7);
    SelectObject(dc, oldPen);
    DeleteObject(pen);

    // Title.
    HGDIOBJ oldFont = SelectObject(dc, titleFont);
    SetTextColor(dc, GREEN);
    SetBkMode(dc, TRANSPARENT);
    RECT titleRect = r;
    DrawTextA(dc, "Load Map", 8, &titleRect, 0);
    int titleWidth = TextWidth(dc, "Load Map", 8);

    // The listing.
    SelectObject(dc, listFont);
    DirEntry* entry = entries;
    for (int32_t i = 0; entry && i < firstVisible; ++i) entry = entry->next;
    for (int32_t row = 0; row < visibleRows && entry; ++row, entry = entry->next) {
        COLORREF colour = firstVisible + row == selected             ? BLUE
                          : IsFolderName(entry->name, entry->length) ? GREY
                                                                     : GREEN;
        SetTextColor(dc, colour);
        RECT line{7, 64 + 32 * row, r.right - 42, 95 + 32 * row};
        DrawTextA(dc, entry->name, entry->length, &line, 0);
    }

    // The search pattern beside the title, on two lines when it is too wide.
    SetTextColor(dc, GREY);
    if (path) {
        size_t length = std::strlen(path);
        int sum = 0;
        bool fits = true;
        size_t cut = 0;
        for (size_t i = 0; i < length; ++i) {
            sum += TextWidth(dc, path + i, 1);
            if (titleWidth + sum + 5 > r.right) {
                fits = false;
                cut = i > 0 ? i - 1 : 0;
                break;
            }
        }
        if (fits) {
            RECT line{titleWidth + 5, 16, r.right, 48};
            DrawTextA(dc, path, static_cast<int>(length), &line, 0);
        } else {
            RECT first{titleWidth + 5, 0, r.right, 31};
            DrawTextA(dc, path, static_cast<int>(cut), &first, 0);
            RECT second{titleWidth + 5, 32, r.right, 63};
            DrawTextA(dc, path + cut, static_cast<int>(length - cut), &second, 0);
        }
    }
    SelectObject(dc, oldFont);

    // Scroll bar.
    RECT bar;
    float scale = static_cast<float>(listHeight) / static_cast<float>(entryCount);
    if (visibleRows <= entryCount) {
        SetRect(&bar, r.right - 32, static_cast<int>(firstVisible * scale + 70.0f), r.right - 7,
                static_cast<int>((firstVisible + visibleRows) * scale + 71.0f));
    } else {
        SetRect(&bar, r.right - 32, 70, r.right - 7, listHeight + 71);
    }
    HBRUSH brush = CreateSolidBrush(GREEN);
    FillRect(dc, &bar, brush);
    DeleteObject(brush);
    backBuffer->ReleaseDC(dc);
    return 0;
}
