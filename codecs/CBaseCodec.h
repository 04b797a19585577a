#pragma once

#include <string>

#include "codecs/SoundFormat.h"

// One sound file format, read (and for some formats written) through seven operations.
// Codecs fail quietly so that the reader can offer the file to the next one. A codec is only
// used under the process-wide decoder lock (see CAudioFileReader). Paths are UTF-8 byte strings
// as the file system holds them.
class CBaseCodec {
public:
    // Derived destructors call their own Close: a base destructor cannot reach it.
    virtual ~CBaseCodec() = default;
    // Opens `path`; for reading fills `format`, for writing (forWriting non-zero) takes it.
    // Non-zero on success; fails when already open.
    virtual int Open(const std::string& path, SoundFormat& format, int forWriting) = 0;
    // Moves to startFrame unless it is kCurrentFrame, then reads up to `frames` interleaved
    // frames in the codec's container width and byte order. Returns the frames read.
    virtual int Read(void* buffer, int frames, int startFrame) = 0;
    // Appends `frames` interleaved frames; returns the frames written (0 for read-only codecs).
    virtual int Write(const void* buffer, int frames) = 0;
    // 1 when Read delivers big-endian samples.
    virtual int IsBigEndian() = 0;
    // Seconds read or written since Open; 0 when closed.
    virtual float GetPosition() = 0;
    // Completes a written file's header, closes the file and resets the counters. Idempotent.
    virtual void Close() = 0;

    // The class name, for diagnostics.
    [[nodiscard]] virtual const char* Name() const = 0;
    // Whether the codec hands files to a multimedia framework, whose crash on a hostile file
    // would end the process: the reader trusts such a codec with a file only once a helper
    // process has decoded that file with it (see DecoderProbe).
    [[nodiscard]] virtual bool NeedsIsolation() const { return false; }
};
