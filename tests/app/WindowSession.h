#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "WaitUntil.h"

// A picture read from a binary PPM file (what ImageMagick's convert writes for "ppm:").
struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;

    [[nodiscard]] const unsigned char* At(int x, int y) const
    {
        return rgb.data()
            + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    }
};

inline std::optional<Picture> ReadPpm(const std::string& path)
{
    const std::string data = ReadTextFile(path);
    Picture picture;
    int maxValue = 0, used = 0;
    if (std::sscanf(data.c_str(), "P6 %d %d %d%n", &picture.width, &picture.height, &maxValue, &used) != 3
        || maxValue != 255 || picture.width <= 0 || picture.height <= 0)
        return std::nullopt;
    const size_t bytes = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 3;
    const size_t start = static_cast<size_t>(used) + 1; // one white-space byte ends the header
    if (data.size() < start + bytes)
        return std::nullopt;
    picture.rgb.assign(data.begin() + static_cast<std::ptrdiff_t>(start),
        data.begin() + static_cast<std::ptrdiff_t>(start + bytes));
    return picture;
}

// Converts any picture file ImageMagick reads (optionally cropped) to a PPM and reads it.
inline std::optional<Picture> LoadPicture(
    const std::string& path, const std::string& scratch, const std::string& crop = "")
{
    const std::string command = "/usr/bin/convert '" + path + "'"
        + (crop.empty() ? "" : " -crop " + crop + " +repage") + " ppm:'" + scratch + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return std::nullopt;
    return ReadPpm(scratch);
}

// The program started as a user starts it (from the application folder, with a home folder of
// its own) on a virtual display of its own, with the pointer parked in the screen's corner. The
// script reports the display, the program's id, the window's geometry once it is shown, and the
// exit status once it has ended.
class WindowSession {
public:
    WindowSession(const TempFolder& folder, const std::string& home,
        const std::string& screen = "1280x1024x24", const std::string& arguments = "--messages-to-stderr")
        : folder_(folder)
    {
        WriteTextFile(folder / "session.sh",
            "#!/bin/sh\n"
            "dir=\"$1\"\n"
            "echo \"DISPLAY='$DISPLAY' XAUTHORITY='$XAUTHORITY'\" > \"$dir/display.tmp\" && mv "
            "\"$dir/display.tmp\" \"$dir/display\"\n"
            "xdotool mousemove 0 0\n"
            "cd '" MIXORA_SOURCE_DIR "'\n"
            "HOME='"
                + home + "/' XDG_CONFIG_HOME='" + home
                + "/.config' ASAN_OPTIONS=detect_leaks=0 "
                  "JACK_NO_START_SERVER=1 '" MIXORA_APP "' "
                + arguments
                + " > \"$dir/out.txt\" 2> \"$dir/err.txt\" &\n"
                  "pid=$!\n"
                  "echo $pid > \"$dir/pid\"\n"
                  "( wid=$(xdotool search --sync --onlyvisible --name '^Mixora$' | head -n 1)\n"
                  "  xdotool getwindowgeometry --shell \"$wid\" > \"$dir/geometry.tmp\" && mv "
                  "\"$dir/geometry.tmp\" \"$dir/geometry\" ) &\n"
                  "finder=$!\n"
                  "wait $pid\n"
                  "echo $? > \"$dir/rc.tmp\" && mv \"$dir/rc.tmp\" \"$dir/rc\"\n"
                  "kill $finder 2>/dev/null\n");
        const std::string command = "xvfb-run -a -s '-screen 0 " + screen + "' sh '" + (folder / "session.sh")
            + "' '" + folder.Path() + "' > '" + (folder / "xvfb.txt") + "' 2>&1 &";
        std::system(command.c_str());
    }
    ~WindowSession()
    {
        if (!Ended())
            Terminate();
        WaitUntil([this] { return Ended(); }, std::chrono::seconds(30));
    }

    // The window's client geometry, once it is shown.
    [[nodiscard]] bool WaitForWindow()
    {
        return WaitUntil(
            [this] { return std::filesystem::exists(folder_ / "geometry"); }, std::chrono::seconds(30));
    }
    [[nodiscard]] int Value(const std::string& name) const
    {
        const std::string text = ReadTextFile(folder_ / "geometry");
        const size_t at = text.find(name + "=");
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + name.size() + 1);
    }
    // "DISPLAY=... XAUTHORITY=...", to put before a command.
    [[nodiscard]] std::string Display() const
    {
        std::string display = ReadTextFile(folder_ / "display");
        while (!display.empty() && (display.back() == '\n' || display.back() == ' '))
            display.pop_back();
        return display;
    }
    // Runs a command on the session's display.
    int Run(const std::string& command) const { return std::system((Display() + " " + command).c_str()); }
    // What a command run on the session's display prints on standard output.
    [[nodiscard]] std::string Output(const std::string& command) const
    {
        const std::string file = folder_ / "output.txt";
        Run(command + " > '" + file + "' 2>/dev/null");
        return ReadTextFile(file);
    }
    bool Screenshot(const std::string& path) const
    {
        return Run("import -window root '" + path + "' 2>/dev/null") == 0;
    }
    void Terminate() const
    {
        const std::string pid = ReadTextFile(folder_ / "pid");
        if (!pid.empty())
            std::system(("kill -TERM " + pid).c_str());
    }
    [[nodiscard]] bool Ended() const { return std::filesystem::exists(folder_ / "rc"); }
    [[nodiscard]] bool WaitForEnd() const
    {
        return WaitUntil([this] { return Ended(); }, std::chrono::seconds(60));
    }
    [[nodiscard]] int ExitCode() const { return std::atoi(ReadTextFile(folder_ / "rc").c_str()); }
    [[nodiscard]] std::string Errors() const { return ReadTextFile(folder_ / "err.txt"); }

private:
    const TempFolder& folder_;
};
