#include "library/CSongLists.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/base/AtomicFile.h"
#include "platform/base/DataFile.h"

namespace {

// Beside the list files in the Database folder: the new set while it is written, and the
// previous set's files while the new ones are moved into place.
constexpr const char* kStagingFolder = ".lists-saving";
constexpr const char* kPreviousFolder = ".lists-previous";
// Left in the previous set's folder when there was no index before: the new index's arrival
// then marks the save as complete.
constexpr const char* kNoPreviousIndex = "lists.vyx.none";
// The file whose lock one process holds while it loads or saves the set.
constexpr const char* kLockFileName = ".lists.lock";

struct ListFile {
    std::string name;
    std::string contents;
};

bool Exists(const std::string& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0;
}

// True when nothing stands at `path` or a file or link that a save may move aside.
bool Replaceable(const std::string& path)
{
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT;
    return S_ISREG(info.st_mode) || S_ISLNK(info.st_mode);
}

// Removes a folder of our own with the plain files in it (it never holds folders).
void RemoveFolder(const std::string& folder)
{
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                ::unlink((folder + "/" + entry->d_name).c_str());
        ::closedir(dir);
    }
    ::rmdir(folder.c_str());
}

std::vector<std::string> FileNames(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

void SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Moves a new set of list files into a folder, index last, or leaves the folder as it was.
class ListSetCommit {
public:
    explicit ListSetCommit(std::string folder)
        : folder_(std::move(folder))
        , staging_(folder_ + kStagingFolder)
        , previous_(folder_ + kPreviousFolder)
    { }

    // Writes every file; an empty string on success, else why not (nothing changed then).
    std::string Write(const std::vector<ListFile>& files)
    {
        for (const ListFile& file : files)
            if (!Replaceable(folder_ + file.name))
                return "'" + folder_ + file.name + "' is not a file a save may replace";
        Recover();
        if (::mkdir(staging_.c_str(), 0700) != 0 || ::mkdir(previous_.c_str(), 0700) != 0)
            return Fail("cannot make a folder for saving in '" + folder_ + "': " + std::strerror(errno));
        for (const ListFile& file : files)
            if (std::string error = platform::WriteFileAtomically(staging_ + "/" + file.name, file.contents);
                !error.empty())
                return Fail(error);
        for (const ListFile& file : files)
            if (!MoveIn(file.name))
                return Fail(
                    "cannot move '" + file.name + "' into '" + folder_ + "': " + std::strerror(errno));
        SyncFolder(folder_);
        RemoveFolder(previous_);
        RemoveFolder(staging_);
        return {};
    }

    // Finishes or undoes a save that a crash interrupted: when the new index is in place the new
    // set is complete; otherwise the previous files go back.
    void Recover()
    {
        if (Exists(previous_)) {
            const bool indexArrived = Exists(folder_ + kListIndexFileName)
                && (Exists(previous_ + "/" + kListIndexFileName)
                    || Exists(previous_ + "/" + kNoPreviousIndex));
            bool restored = true;
            if (!indexArrived)
                for (const std::string& name : FileNames(previous_))
                    if (name != kNoPreviousIndex
                        && std::rename((previous_ + "/" + name).c_str(), (folder_ + name).c_str()) != 0)
                        restored = false;
            // A file that could not go back is the only copy: its folder stays.
            if (restored)
                RemoveFolder(previous_);
        }
        RemoveFolder(staging_);
    }

private:
    // Moves the old file (if any) aside and the new one in its place.
    bool MoveIn(const std::string& name)
    {
        const std::string target = folder_ + name;
        const bool hadOld = Exists(target);
        if (name == kListIndexFileName && !hadOld
            && !platform::WriteFileAtomically(previous_ + "/" + kNoPreviousIndex, "").empty())
            return false;
        if (hadOld && std::rename(target.c_str(), (previous_ + "/" + name).c_str()) != 0)
            return false;
        moved_.emplace_back(name, hadOld);
        return std::rename((staging_ + "/" + name).c_str(), target.c_str()) == 0;
    }

    // Puts every moved file back as it was: the new file out, the previous one in.
    std::string Fail(std::string error)
    {
        bool restored = true;
        for (size_t i = moved_.size(); i-- > 0;) {
            const auto& [name, hadOld] = moved_[i];
            const std::string target = folder_ + name;
            if (!Exists(staging_ + "/" + name))
                ::unlink(target.c_str()); // the new file had arrived
            if (hadOld && std::rename((previous_ + "/" + name).c_str(), target.c_str()) != 0)
                restored = false;
        }
        RemoveFolder(staging_);
        if (restored)
            RemoveFolder(previous_); // else it holds the only copy, which the next load puts back
        return error;
    }

    std::string folder_;
    std::string staging_;
    std::string previous_;
    std::vector<std::pair<std::string, bool>> moved_; // name, whether an old file was moved aside
};

// Makes the first free folder of `base`, `base.2` ... `base.999`; its name, or empty when none
// could be made.
std::string NewFolder(const std::string& base)
{
    for (int n = 1; n <= 999; ++n) {
        const std::string name = n == 1 ? base : base + "." + std::to_string(n);
        if (::mkdir(name.c_str(), 0700) == 0)
            return name;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// Whether a name is one of a set's rows files ("list7.vyl").
bool IsRowsFileName(const std::string& name)
{
    if (name.size() < 9 || name.compare(0, 4, "list") != 0 || name.compare(name.size() - 4, 4, ".vyl") != 0)
        return false;
    return std::all_of(name.begin() + 4, name.end() - 4, [](char c) { return c >= '0' && c <= '9'; });
}

std::string WithSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

CSongLists::CSongLists(std::string databaseFolder, SongListHooks hooks)
    : folder_(WithSlash(std::move(databaseFolder)))
    , hooks_(std::move(hooks))
{ }

CSongLists::~CSongLists()
{
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

int CSongLists::CreateList(const std::string& name)
{
    std::string chosen = name;
    if (chosen.empty()) {
        std::optional<std::string> answer = hooks_.askListName ? hooks_.askListName() : std::nullopt;
        if (!answer || answer->empty())
            return kNoSlot;
        chosen = std::move(*answer);
    }
    return PutList(std::make_unique<CSongList>(std::move(chosen)));
}

int CSongLists::PutList(std::unique_ptr<CSongList> list)
{
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!slots_[static_cast<size_t>(slot)]) {
            slots_[static_cast<size_t>(slot)] = std::move(list);
            if (hooks_.listAdded)
                hooks_.listAdded(slot);
            return slot;
        }
    }
    return kNoSlot;
}

bool CSongLists::DeleteList(int slot)
{
    if (!List(slot))
        return false;
    slots_[static_cast<size_t>(slot)].reset();
    if (slot == databaseSlot_)
        databaseSlot_ = kNoSlot;
    if (slot == explorerSlot_)
        explorerSlot_ = kNoSlot;
    return true;
}

CSongList* CSongLists::List(int slot)
{
    return slot >= 0 && slot < kSlots ? slots_[static_cast<size_t>(slot)].get() : nullptr;
}

const CSongList* CSongLists::List(int slot) const
{
    return slot >= 0 && slot < kSlots ? slots_[static_cast<size_t>(slot)].get() : nullptr;
}

ListKind CSongLists::KindOf(int slot) const
{
    return List(slot) ? KindOfSlot(slot) : kPlaylist;
}

ListKind CSongLists::KindOfSlot(int slot) const
{
    if (slot == databaseSlot_)
        return kDatabaseList;
    return slot == explorerSlot_ ? kExplorerList : kPlaylist;
}

int CSongLists::ListCount() const
{
    int count = 0;
    for (const auto& list : slots_)
        count += list ? 1 : 0;
    return count;
}

int CSongLists::DatabaseSlot()
{
    return SpecialSlot(databaseSlot_, "Database");
}

int CSongLists::ExplorerSlot()
{
    return SpecialSlot(explorerSlot_, "Explorer");
}

int CSongLists::SpecialSlot(int& remembered, const char* name)
{
    if (remembered == kNoSlot)
        remembered = PutList(std::make_unique<CSongList>(name));
    return remembered;
}

void CSongLists::StopSearches()
{
    for (const auto& list : slots_)
        if (list)
            list->StopSearch();
}

std::string CSongLists::IndexPath() const
{
    return folder_ + kListIndexFileName;
}

std::string CSongLists::RowsPath(int number) const
{
    return folder_ + ListRowsFileName(number);
}

void CSongLists::ShowMessage(const char* textId) const
{
    if (hooks_.showMessage)
        hooks_.showMessage(textId);
}

// A playlist entry always makes a new list (an empty name is never asked for: it becomes
// "unknown"); the special kinds reuse their slot.
int CSongLists::SlotForEntry(const ListIndexEntry& entry)
{
    if (entry.kind == kDatabaseList)
        return DatabaseSlot();
    if (entry.kind == kExplorerList)
        return ExplorerSlot();
    return PutList(std::make_unique<CSongList>(entry.name.empty() ? "unknown" : entry.name));
}

bool CSongLists::LoadAll()
{
    if (hooks_.leaveShownList)
        hooks_.leaveShownList();
    StopSearches();
    const bool held = HoldFolder();
    ListSetCommit(folder_).Recover();
    const platform::DataFile index = platform::ReadDataFile(IndexPath(), kMaxListIndexBytes);
    std::optional<std::vector<ListIndexEntry>> entries;
    if (index.status == platform::DataFileStatus::Read)
        entries = ParseListIndex(index.bytes);
    if (!entries) {
        if (!index.error.empty())
            std::fprintf(stderr, "song lists: %s\n", index.error.c_str());
        if (index.status != platform::DataFileStatus::Missing)
            KeepSetAside(); // the next save would replace it and its rows files
        if (held)
            ReleaseFolder();
        return false;
    }
    for (const ListIndexEntry& entry : *entries) {
        const int slot = SlotForEntry(entry);
        CSongList* list = List(slot);
        if (!list)
            continue; // no free slot: a list beyond the hundredth is left out
        if (entry.kind == kDatabaseList || entry.kind == kExplorerList)
            list->SetName(entry.name);
        if (!LoadRows(*list, RowsPath(entry.number)) && Exists(RowsPath(entry.number)))
            KeepRowsAside(RowsPath(entry.number));
        ApplyIndexEntry(*list, entry);
    }
    if (held)
        ReleaseFolder();
    if (hooks_.listsLoaded)
        hooks_.listsLoaded();
    return true;
}

// The index and every rows file of the set go into a folder of their own, so that the next save
// replaces none of them.
void CSongLists::KeepSetAside()
{
    const std::string aside = NewFolder(folder_ + "lists.unreadable");
    bool kept = !aside.empty();
    for (const std::string& name : FileNames(folder_))
        if (kept && (name == kListIndexFileName || IsRowsFileName(name)))
            kept = std::rename((folder_ + name).c_str(), (aside + "/" + name).c_str()) == 0;
    if (kept) {
        std::fprintf(stderr, "song lists: '%s' could not be read; the lists were moved to '%s'\n",
            IndexPath().c_str(), aside.c_str());
        return;
    }
    saveRefused_ = true;
    std::fprintf(stderr, "song lists: '%s' could not be read nor moved aside: the lists will not be saved\n",
        IndexPath().c_str());
}

void CSongLists::KeepRowsAside(const std::string& path)
{
    const platform::NewFile aside = platform::MoveToNewName(path, path + ".unreadable");
    if (aside.error.empty()) {
        std::fprintf(stderr, "song lists: '%s' could not be read; kept as '%s'\n", path.c_str(), aside.path.c_str());
        return;
    }
    saveRefused_ = true;
    std::fprintf(stderr, "song lists: '%s' could not be read nor moved aside: the lists will not be saved\n",
        path.c_str());
}

bool CSongLists::HoldFolder()
{
    if (lockDepth_ > 0) {
        ++lockDepth_;
        return true;
    }
    lockFd_ = ::open((folder_ + kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ < 0)
        return false;
    while (::flock(lockFd_, LOCK_EX) != 0 && errno == EINTR) { }
    lockDepth_ = 1;
    return true;
}

void CSongLists::ReleaseFolder()
{
    if (lockDepth_ == 0 || --lockDepth_ > 0)
        return;
    ::close(lockFd_); // lets the lock go
    lockFd_ = -1;
}

bool CSongLists::SaveAll()
{
    if (hooks_.leaveShownList)
        hooks_.leaveShownList();
    StopSearches();
    if (saveRefused_) {
        std::fprintf(stderr, "song lists: not saved: files that could not be read would be replaced\n");
        ShowMessage("txt_cant_save_database");
        return false;
    }
    const bool held = HoldFolder();
    const bool saved = SaveHeld();
    if (held)
        ReleaseFolder();
    return saved;
}

bool CSongLists::SaveHeld()
{
    std::vector<ListFile> files;
    std::vector<ListIndexEntry> entries;
    std::string error;
    for (int slot = 0; slot < kSlots && error.empty(); ++slot) {
        const CSongList* list = List(slot);
        if (!list)
            continue;
        const auto number = static_cast<int32_t>(entries.size() + 1);
        entries.push_back(IndexEntryFor(*list, number, KindOfSlot(slot)));
        size_t leftOut = 0;
        files.push_back({ListRowsFileName(number), FormatListRows(*list, &leftOut)});
        if (leftOut > 0)
            std::fprintf(stderr, "song lists: %zu rows of '%s' left out: their paths cannot be stored\n",
                leftOut, list->Name().c_str());
        if (files.back().contents.size() > kMaxListFileBytes)
            error = "the list '" + list->Name() + "' is too large to be read back";
    }
    files.push_back({kListIndexFileName, FormatListIndex(entries)});
    if (error.empty() && files.back().contents.size() > kMaxListIndexBytes)
        error = "the list index is too large to be read back";
    if (error.empty())
        error = ListSetCommit(folder_).Write(files);
    if (error.empty())
        return true;
    std::fprintf(stderr, "song lists: not saved: %s\n", error.c_str());
    ShowMessage("txt_cant_save_database");
    return false;
}

bool LoadRows(CSongList& list, const std::string& path)
{
    const platform::DataFile file = platform::ReadDataFile(path, kMaxListFileBytes);
    std::optional<std::vector<SongRow>> rows;
    if (file.status == platform::DataFileStatus::Read)
        rows = ParseListRows(file.bytes);
    else if (!file.error.empty())
        std::fprintf(stderr, "song lists: %s\n", file.error.c_str());
    list.ReplaceRows(rows ? std::move(*rows) : std::vector<SongRow>{});
    return rows.has_value();
}

bool SaveRows(const CSongList& list, const std::string& path)
{
    const std::string text = FormatListRows(list);
    if (text.size() > kMaxListFileBytes)
        return false;
    const std::string error = platform::WriteFileAtomically(path, text);
    if (!error.empty())
        std::fprintf(stderr, "song lists: %s\n", error.c_str());
    return error.empty();
}
