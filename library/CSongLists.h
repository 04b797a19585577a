#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "library/CSongList.h"
#include "library/SongListFiles.h"

// What the song lists ask of the user interface. Every hook is optional: an absent one does
// nothing (and an absent name prompt answers "cancel"). Called on the thread that calls the
// list set, the user-interface thread.
struct SongListHooks {
    // Asks for a new list's name (message txt_enter_new_playlist_name, caption txt_list_name,
    // default text txt_newplaylist_default_name); nothing or an empty text when cancelled.
    std::function<std::optional<std::string>()> askListName;
    // Shows a message of the text table by its id (txt_cant_save_database).
    std::function<void(const char* textId)> showMessage;
    // A list was put in a slot: the browser adds its node.
    std::function<void(int slot)> listAdded;
    // Before the lists are loaded or saved: the playlist view stores its scroll positions in the
    // list it shows and lets go of it.
    std::function<void()> leaveShownList;
    // After the lists were loaded: the browser shows its current list again.
    std::function<void()> listsLoaded;
};

// The browser's set of up to 100 song lists in numbered slots, two of which are special: the
// database list (the whole library) and the explorer list (the folder chosen in the file
// explorer). All lists are saved to and loaded from the Database folder: the index "lists.vyx"
// and one rows file "listN.vyl" per list, numbered 1, 2, 3 ... in slot order at every save.
//
// Saving replaces the whole set or nothing: every file is made in memory and written to a
// staging folder first; only then are the rows files and last the index moved into place, the
// previous files kept aside until the new set is complete and put back on any failure. A save
// interrupted by a crash is finished or undone at the next load.
//
// Used by the user-interface thread only (the background analysis reaches the lists through
// PostAnalysisUpdate of the library operations).
class CSongLists {
public:
    static constexpr int kSlots = 100;
    static constexpr int kNoSlot = -1;

    // `databaseFolder` is the Database folder of the data folder (with or without a final slash).
    explicit CSongLists(std::string databaseFolder, SongListHooks hooks = {});
    ~CSongLists();
    CSongLists(const CSongLists&) = delete;
    CSongLists& operator=(const CSongLists&) = delete;

    // Puts a new playlist in the first free slot and gives the slot. An empty name asks the user
    // for one; -1 when the user cancels or all 100 slots are taken.
    int CreateList(const std::string& name);
    // Empties a slot (forgetting the special list it held); false when it held none.
    bool DeleteList(int slot);

    // The list in a slot, or null.
    [[nodiscard]] CSongList* List(int slot);
    [[nodiscard]] const CSongList* List(int slot) const;
    [[nodiscard]] ListKind KindOf(int slot) const;
    [[nodiscard]] int ListCount() const;

    // The slot of the database list or the explorer list, made in the first free slot when there
    // is none yet; -1 when there is no free slot.
    int DatabaseSlot();
    int ExplorerSlot();

    // Adds the lists of the index file to the set, each with its rows and view state; false (and
    // the set unchanged) when there is no readable index. Nothing a save would replace is lost:
    // an index that is there but cannot be read is moved aside with every rows file of its set
    // (into the folder "lists.unreadable", ".2" ...), and a rows file that cannot be read into
    // "listN.vyl.unreadable" (its list stays empty). When that cannot be done, saving is refused.
    bool LoadAll();
    // Writes the index and every list's rows; false, with the save error shown and the files
    // of the previous save left whole, when any file could not be written.
    bool SaveAll();
    // Keeps every other process from loading or saving the lists of this folder until
    // ReleaseFolder: a script's load, change and save then cannot interleave with another's.
    // LoadAll and SaveAll hold the folder for their own time anyway. False when the lock file
    // cannot be made (the folder is missing): nothing is held then.
    bool HoldFolder();
    void ReleaseFolder();
    // Ends every list's search, so that all lists show all their rows.
    void StopSearches();

    [[nodiscard]] std::string IndexPath() const;
    [[nodiscard]] std::string RowsPath(int number) const;

private:
    int SpecialSlot(int& remembered, const char* name);
    int PutList(std::unique_ptr<CSongList> list);
    int SlotForEntry(const ListIndexEntry& entry);
    [[nodiscard]] ListKind KindOfSlot(int slot) const;
    void ShowMessage(const char* textId) const;

    // Moves what a save would replace but could not be read out of the way.
    void KeepSetAside();
    void KeepRowsAside(const std::string& path);
    [[nodiscard]] bool SaveHeld();

    std::string folder_; // ends in '/'
    SongListHooks hooks_;
    int lockFd_ = -1;
    int lockDepth_ = 0;
    bool saveRefused_ = false; // files that could not be read could not be kept aside either
    std::array<std::unique_ptr<CSongList>, kSlots> slots_;
    int databaseSlot_ = kNoSlot;
    int explorerSlot_ = kNoSlot;
};

// Replaces a list's rows with those of the rows file at `path` and clears its sort column. A
// missing, unreadable, too large or damaged file leaves the list empty (false).
bool LoadRows(CSongList& list, const std::string& path);
// Writes a list's rows file (through a temporary file); false when it could not be written.
[[nodiscard]] bool SaveRows(const CSongList& list, const std::string& path);
