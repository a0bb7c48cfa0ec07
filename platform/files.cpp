// Files and folder searches over the host file system, with Windows paths
// mapped onto a host folder for drive C:.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/text.h"
#include "platform/internal.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace Platform {
namespace {

DWORD lastError = 0;

struct COpenFile {
    int fd = -1;
    std::string hostPath;
    DWORD access = 0;
    DWORD shareMode = 0;
};

struct CFindState {
    std::vector<WIN32_FIND_DATAA> entries;
    size_t next = 0;
};

// Handles are small integers offset so that they never collide with null or
// INVALID_HANDLE_VALUE.
constexpr intptr_t FILE_HANDLE_BASE = 0x1000;
constexpr intptr_t FIND_HANDLE_BASE = 0x100000;

std::map<intptr_t, COpenFile>& OpenFiles() {
    static std::map<intptr_t, COpenFile> files;
    return files;
}
std::map<intptr_t, std::unique_ptr<CFindState>>& Finds() {
    static std::map<intptr_t, std::unique_ptr<CFindState>> finds;
    return finds;
}
intptr_t nextFileHandle = FILE_HANDLE_BASE;
intptr_t nextFindHandle = FIND_HANDLE_BASE;

bool IsDrivePrefix(const std::string& path) {
    return path.size() >= 2 && (path[0] == 'c' || path[0] == 'C') && path[1] == ':';
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// One folder's names by their lowered spelling, each to the first of its
// spellings in byte order. A listing stands while the folder keeps its
// identity and change times; one read soon after the folder's last change is
// not trusted, since a change within the same clock tick would not show.
struct CFolderListing {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    bool trusted = false;
    std::unordered_map<std::string, std::string> names;
};

constexpr size_t LISTING_CACHE_FOLDERS = 16;
constexpr int64_t LISTING_RACE_NANOSECONDS = 50'000'000;

std::map<std::string, CFolderListing>& Listings() {
    static std::map<std::string, CFolderListing> listings;
    return listings;
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

int64_t Nanoseconds(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The listing of `folder`, read again when the folder has changed; null
// when it cannot be read.
const CFolderListing* FolderListing(const std::string& folder) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    auto& listings = Listings();
    auto it = listings.find(folder);
    if (it != listings.end() && it->second.trusted && it->second.device == st.st_dev &&
        it->second.inode == st.st_ino && SameTime(it->second.modified, st.st_mtim) &&
        SameTime(it->second.changed, st.st_ctim))
        return &it->second;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return nullptr;
    timespec readAt{};
    ::clock_gettime(CLOCK_REALTIME, &readAt);
    CFolderListing listing;
    listing.device = st.st_dev;
    listing.inode = st.st_ino;
    listing.modified = st.st_mtim;
    listing.changed = st.st_ctim;
    listing.trusted = Nanoseconds(readAt) - Nanoseconds(st.st_mtim) > LISTING_RACE_NANOSECONDS;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        auto [slot, added] = listing.names.try_emplace(LowerCase(name), name);
        if (!added && name < slot->second) slot->second = name;
    }
    ::closedir(dir);
    if (it == listings.end() && listings.size() >= LISTING_CACHE_FOLDERS)
        listings.erase(listings.begin());
    CFolderListing& kept = listings[folder];
    kept = std::move(listing);
    return &kept;
}

// Finds `name` in `folder`, first exactly, then without regard to case.
std::string MatchComponent(const std::string& folder, const std::string& name) {
    std::string exact = folder + "/" + name;
    if (Exists(exact)) return name;
    const CFolderListing* listing = FolderListing(folder.empty() ? "/" : folder);
    if (!listing) return name;
    auto found = listing->names.find(LowerCase(name));
    return found == listing->names.end() ? name : found->second;
}

// The real location of `path`, or of its deepest part that exists; empty
// when that part is a link that leads nowhere.
std::string RealLocation(const std::string& path) {
    std::string existing = path;
    std::string rest;
    struct stat st;
    while (::lstat(existing.c_str(), &st) != 0) {
        size_t slash = existing.rfind('/');
        if (slash == std::string::npos || slash == 0) {
            existing = "/";
            break;
        }
        rest = existing.substr(slash) + rest;
        existing.resize(slash);
    }
    char resolved[PATH_MAX];
    if (!::realpath(existing.c_str(), resolved)) return std::string();
    return std::string(resolved) + rest;
}

bool IsInside(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/');
}

// True when `hostPath`, with every link followed, stays in the drive folder.
bool StaysOnDrive(const std::string& hostPath) {
    std::string drive = RealLocation(DriveFolder());
    std::string real = RealLocation(hostPath);
    return !drive.empty() && !real.empty() && IsInside(real, drive);
}

bool WildcardMatch(const char* pattern, const char* name) {
    // '*' any run, '?' one character; case-insensitive as on Windows.
    const char* starP = nullptr;
    const char* starN = nullptr;
    while (*name) {
        if (*pattern == '*') {
            starP = pattern++;
            starN = name;
        } else if (*pattern == '?' ||
                   (*pattern && std::tolower(static_cast<unsigned char>(*pattern)) ==
                                    std::tolower(static_cast<unsigned char>(*name)))) {
            ++pattern;
            ++name;
        } else if (starP) {
            pattern = starP + 1;
            name = ++starN;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == 0;
}

void FillFindData(WIN32_FIND_DATAA* data, const std::string& name, const struct stat& st) {
    std::memset(data, 0, sizeof(*data));
    data->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    if (!S_ISDIR(st.st_mode)) {
        uint64_t size = static_cast<uint64_t>(st.st_size);
        data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
        data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    }
    std::strncpy(data->cFileName, name.c_str(), MAX_PATH - 1);
}

}  // namespace

std::string DriveFolder() {
    const char* drive = std::getenv("NORVIK_DRIVE_C");
    std::string folder;
    if (drive && *drive) {
        folder = drive;
    } else {
        char cwd[PATH_MAX];
        folder = ::getcwd(cwd, sizeof(cwd)) ? cwd : ".";
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string HostPath(const char* windowsPath) {
    if (!windowsPath) return std::string();
    std::string path(windowsPath);
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string base;
    std::string rest;
    bool clampAtBase = false;
    if (IsDrivePrefix(path)) {
        base = DriveFolder();
        rest = path.substr(2);
        clampAtBase = true;
    } else if (!path.empty() && path[0] == '/') {
        base = "";
        rest = path;
        clampAtBase = true;
    } else {
        char cwd[PATH_MAX];
        base = ::getcwd(cwd, sizeof(cwd)) ? cwd : ".";
        rest = path;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos) end = rest.size();
        std::string part = rest.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            else if (!clampAtBase && base.size() > 1)
                base = base.substr(0, std::max<size_t>(1, base.rfind('/')));
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result = base == "/" ? "" : base;
    for (const auto& part : parts) {
        std::string folder = result.empty() ? "/" : result;
        result += "/" + MatchComponent(folder, part);
    }
    if (result.empty()) result = "/";
    // A link below the drive may lead out of it; such a path names nothing.
    if (IsDrivePrefix(path) && !StaysOnDrive(result)) return std::string();
    return result;
}

void ResetFiles() {
    for (auto& [handle, file] : OpenFiles())
        if (file.fd >= 0) ::close(file.fd);
    OpenFiles().clear();
    Finds().clear();
    Listings().clear();
}

}  // namespace Platform

using namespace Platform;

DWORD GetLastError() {
    return lastError;
}
void SetLastError(DWORD error) {
    lastError = error;
}

HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creation, DWORD, HANDLE) {
    if (CheckFault("CreateFileA") || !fileName || !*fileName) {
        lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    std::string host = HostPath(fileName);
    if (host.empty()) {
        lastError = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    // Sharing: an open file refuses a second opening it does not share.
    for (const auto& [handle, file] : OpenFiles()) {
        if (file.hostPath != host) continue;
        bool readOk = !(access & GENERIC_READ) || (file.shareMode & FILE_SHARE_READ);
        bool writeOk = !(access & GENERIC_WRITE) || (file.shareMode & FILE_SHARE_WRITE);
        bool theyRead = !(file.access & GENERIC_READ) || (shareMode & FILE_SHARE_READ);
        bool theyWrite = !(file.access & GENERIC_WRITE) || (shareMode & FILE_SHARE_WRITE);
        if (!readOk || !writeOk || !theyRead || !theyWrite) {
            lastError = ERROR_SHARING_VIOLATION;
            return INVALID_HANDLE_VALUE;
        }
    }
    int flags = 0;
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE))
        flags = O_RDWR;
    else if (access & GENERIC_WRITE)
        flags = O_WRONLY;
    else
        flags = O_RDONLY;
    // Truncation waits until the file is known to be a regular one.
    bool truncate = false;
    switch (creation) {
        case CREATE_NEW:
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            flags |= O_CREAT;
            truncate = true;
            break;
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            truncate = true;
            break;
        case OPEN_EXISTING:
            break;
        default:
            lastError = ERROR_INVALID_PARAMETER;
            return INVALID_HANDLE_VALUE;
    }
    // Only regular files open: a folder, pipe or device is refused, and the
    // open itself never waits (a pipe without a writer would block it).
    struct stat st;
    if (::stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        lastError = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    int fd = ::open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        lastError = errno == ENOENT                                        ? ERROR_FILE_NOT_FOUND
                    : errno == EEXIST                                      ? ERROR_FILE_EXISTS
                    : errno == EACCES || errno == ENXIO || errno == EISDIR ? ERROR_ACCESS_DENIED
                                                                           : ERROR_PATH_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    // The name may have been replaced between the check and the open.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        (truncate && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        lastError = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    intptr_t handle = nextFileHandle++;
    OpenFiles()[handle] = COpenFile{fd, host, access, shareMode};
    lastError = ERROR_SUCCESS;
    return reinterpret_cast<HANDLE>(handle);
}

static COpenFile* LookupFile(HANDLE file) {
    auto it = OpenFiles().find(reinterpret_cast<intptr_t>(file));
    if (it == OpenFiles().end()) {
        lastError = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    return &it->second;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED) {
    if (read) *read = 0;
    COpenFile* open = LookupFile(file);
    if (!open || CheckFault("ReadFile")) return FALSE;
    if (toRead > 0 && !buffer) return FALSE;
    DWORD total = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (total < toRead) {
        ssize_t n = ::read(open->fd, bytes + total, toRead - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FALSE;
        }
        if (n == 0) break;
        total += static_cast<DWORD>(n);
    }
    if (read) *read = total;
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED) {
    if (written) *written = 0;
    COpenFile* open = LookupFile(file);
    if (!open || CheckFault("WriteFile")) return FALSE;
    if (toWrite > 0 && !buffer) return FALSE;
    DWORD total = 0;
    const auto* bytes = static_cast<const char*>(buffer);
    while (total < toWrite) {
        ssize_t n = ::write(open->fd, bytes + total, toWrite - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FALSE;
        }
        total += static_cast<DWORD>(n);
    }
    if (written) *written = total;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LPLONG distanceHigh, DWORD method) {
    COpenFile* open = LookupFile(file);
    if (!open || CheckFault("SetFilePointer")) return INVALID_SET_FILE_POINTER;
    int64_t offset =
        distanceHigh ? (static_cast<int64_t>(*distanceHigh) << 32) | static_cast<uint32_t>(distance)
                     : static_cast<int64_t>(distance);
    int whence = method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : SEEK_SET;
    off_t result = ::lseek(open->fd, static_cast<off_t>(offset), whence);
    if (result < 0) {
        lastError = ERROR_INVALID_PARAMETER;
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(result) >> 32);
    return static_cast<DWORD>(static_cast<uint64_t>(result) & 0xFFFFFFFFu);
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
    COpenFile* open = LookupFile(file);
    if (!open) return INVALID_FILE_SIZE;
    struct stat st;
    if (::fstat(open->fd, &st) != 0) {
        lastError = ERROR_INVALID_HANDLE;
        return INVALID_FILE_SIZE;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
    // A size whose low word is all ones is told from a failure by this.
    lastError = ERROR_SUCCESS;
    return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

BOOL CloseHandle(HANDLE object) {
    auto& files = OpenFiles();
    auto it = files.find(reinterpret_cast<intptr_t>(object));
    if (it == files.end()) {
        lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    ::close(it->second.fd);
    files.erase(it);
    return TRUE;
}

// Standard handles are their numbers as Windows gives them; they are not in
// the table of open files.
HANDLE GetStdHandle(DWORD which) {
    if (which != STD_INPUT_HANDLE && which != STD_OUTPUT_HANDLE && which != STD_ERROR_HANDLE) {
        lastError = ERROR_INVALID_HANDLE;
        return INVALID_HANDLE_VALUE;
    }
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(static_cast<int32_t>(which)));
}

BOOL GetConsoleMode(HANDLE console, LPDWORD mode) {
    const intptr_t value = reinterpret_cast<intptr_t>(console);
    const int fd = value == -10 ? 0 : value == -11 ? 1 : value == -12 ? 2 : -1;
    if (fd < 0 || !isatty(fd)) {
        lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if (mode) *mode = 0;
    return TRUE;
}

BOOL DeleteFileA(LPCSTR fileName) {
    if (!fileName || CheckFault("DeleteFileA")) return FALSE;
    std::string host = HostPath(fileName);
    struct stat st;
    if (host.empty() || ::stat(host.c_str(), &st) != 0) {
        lastError = ERROR_FILE_NOT_FOUND;
        return FALSE;
    }
    if (S_ISDIR(st.st_mode) || ::unlink(host.c_str()) != 0) {
        lastError = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    TraceEvent(std::string("file deleted ") + fileName);
    return TRUE;
}

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
    if (!pattern || !data || CheckFault("FindFirstFileA")) {
        lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    std::string path(pattern);
    std::replace(path.begin(), path.end(), '\\', '/');
    size_t slash = path.rfind('/');
    std::string folderPart = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string namePattern = slash == std::string::npos ? path : path.substr(slash + 1);
    if (folderPart.empty() && IsDrivePrefix(path)) {
        folderPart = path.substr(0, 2) + "/";
        namePattern = path.substr(2);
    }
    std::string folderWin = folderPart.empty() ? "." : folderPart;
    std::string host = HostPath(folderWin.c_str());
    bool atTop = host == DriveFolder() || host == "/";
    bool onDrive = IsDrivePrefix(folderPart);
    DIR* dir = host.empty() ? nullptr : ::opendir(host.c_str());
    if (!dir) {
        lastError = ERROR_PATH_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    auto state = std::make_unique<CFindState>();
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if ((name == "." || name == "..") && atTop) continue;
        if (!WildcardMatch(namePattern.c_str(), name.c_str())) continue;
        std::string entryPath = host + "/" + name;
        struct stat st;
        if (::stat(entryPath.c_str(), &st) != 0) continue;
        // A link on the drive that leads off it is not shown.
        bool link = entry->d_type == DT_LNK;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat own;
            link = ::lstat(entryPath.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
        }
        if (link && onDrive && !StaysOnDrive(entryPath)) continue;
        WIN32_FIND_DATAA found;
        FillFindData(&found, name, st);
        state->entries.push_back(found);
    }
    ::closedir(dir);
    // Windows returns names in order without regard to case.
    std::sort(state->entries.begin(), state->entries.end(),
              [](const WIN32_FIND_DATAA& a, const WIN32_FIND_DATAA& b) {
                  int c = ::strcasecmp(a.cFileName, b.cFileName);
                  return c != 0 ? c < 0 : std::strcmp(a.cFileName, b.cFileName) < 0;
              });
    if (state->entries.empty()) {
        lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    *data = state->entries[0];
    state->next = 1;
    intptr_t handle = nextFindHandle++;
    Finds()[handle] = std::move(state);
    return reinterpret_cast<HANDLE>(handle);
}

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) {
    auto it = Finds().find(reinterpret_cast<intptr_t>(find));
    if (it == Finds().end() || !data) {
        lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    CFindState& state = *it->second;
    if (state.next >= state.entries.size()) {
        lastError = ERROR_NO_MORE_FILES;
        return FALSE;
    }
    *data = state.entries[state.next++];
    return TRUE;
}

BOOL FindClose(HANDLE find) {
    return Finds().erase(reinterpret_cast<intptr_t>(find)) ? TRUE : FALSE;
}
