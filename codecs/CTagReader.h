#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/VorbisComments.h"

// The tags of one song file: title, artist, album, year, track, genre and comment, asked for by
// field number. MP3 tags are read and written through TagLib; Ogg Vorbis comments are read by
// our own parser; the other known audio extensions open with no fields. Nothing here throws.
// One reader is used by one thread at a time.
class CTagReader {
public:
    // How the open file's tags are read.
    enum Kind { kNoTags = 0, kMp3 = 1, kOggVorbis = 2 };

    // Field numbers.
    static constexpr int kTitle = 1;
    static constexpr int kArtist = 2;
    static constexpr int kTempo = 3; // answered empty: the song database keeps tempos
    static constexpr int kTime = 4; // answered empty: the song database keeps durations
    static constexpr int kGenre = 5;
    static constexpr int kComment = 6;
    static constexpr int kAlbum = 7;
    static constexpr int kYear = 8;
    static constexpr int kTrack = 9;
    static constexpr int kFileName = 10; // answered empty

    CTagReader();
    ~CTagReader();
    CTagReader(const CTagReader&) = delete;
    CTagReader& operator=(const CTagReader&) = delete;

    // Opens the regular file at `path` (UTF-8) by its extension, closing any open file first.
    // False for an unknown extension or an unreadable or invalid file.
    bool Open(const std::string& path);
    // Forgets the file, unsaved changes and the caller's title and artist.
    void Close();
    [[nodiscard]] bool IsOpen() const { return open_; }
    [[nodiscard]] Kind GetKind() const { return kind_; }

    // The text of a field; empty for fields the file does not have. False when closed.
    bool GetField(int field, std::wstring& text) const;

    // Makes fields 1 and 2 answer these texts instead of the file's until Close.
    void SetTitleArtist(std::wstring title, std::wstring artist);
    void ClearTitleArtist();

    // MP3 only: changes a field for the next Save. Fields 8 and 9 are taken only when the text
    // is a decimal number; 3, 4 and 10 are ignored. False when the change was not taken.
    bool SetField(int field, const std::wstring& text);
    // MP3 only: writes the changed fields to the file. The file is replaced as a whole (a new
    // copy, then a rename), so a failure leaves it as it was. False on any failure.
    [[nodiscard]] bool Save();

private:
    struct Mp3File;

    bool OpenMp3();
    bool OpenOgg();
    [[nodiscard]] std::wstring Mp3Field(int field) const;
    [[nodiscard]] std::wstring OggField(int field) const;

    bool open_ = false;
    Kind kind_ = kNoTags;
    std::string path_;
    std::unique_ptr<Mp3File> mp3_;
    VorbisCommentHeader oggComments_;
    std::vector<std::pair<int, std::string>> pendingChanges_; // field and UTF-8 text, in order
    bool callerTitleArtist_ = false;
    std::wstring callerTitle_;
    std::wstring callerArtist_;
};

// Removes the machine-written parts that other software leaves in comments: 14 characters from
// ", AG# " and from "CRC : ", then every run of eight hexadecimal digits.
[[nodiscard]] std::wstring CleanComment(std::wstring_view comment);
